/*
 * Checks apply_lexicon against tables of text, pairs and expected output; check runs them, except
 * in the last test, which loops over its own table. The rows fix what counts as a whole word,
 * which pattern wins when several fit, which pairs have no effect, and how a replacement takes on
 * the case of the text it replaces.
 */
#include "tts/apply_lexicon.hpp"

#include <gtest/gtest.h>

namespace qlm {
namespace {

struct Case {
  const char* name;
  std::string text;
  LexiconPairs pairs;
  std::string expected;
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the row's name tells which one
// failed.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(apply_lexicon(c.text, c.pairs), c.expected) << c.name;
}

// Apostrophes, straight or curly, and hyphens belong to the word, so Hermione is not found in
// Hermione's, while a comma, a curly quote or an em dash ends a word.
TEST(ApplyLexicon, MatchesWholeWordsOnly) {
  check({
      {"not inside other words", "other bathe the", {{"the", "thuh"}}, "other bathe thuh"},
      {"at the very start and end", "the end of the", {{"the", "thuh"}}, "thuh end of thuh"},
      {"apostrophe after", "Hermione's", {{"Hermione", "her-my-oh-nee"}}, "Hermione's"},
      {"curly apostrophe after", "Hermione\u2019s", {{"Hermione", "her-my-oh-nee"}}, "Hermione\u2019s"},
      {"hyphen after", "Hermione-like", {{"Hermione", "her-my-oh-nee"}}, "Hermione-like"},
      {"pattern with the apostrophe", "Hermione's cat", {{"Hermione's", "hers"}}, "hers cat"},
      {"punctuation is a boundary",
       "Hermione, \u201cHermione\u201d",
       {{"Hermione", "her-my-oh-nee"}},
       "her-my-oh-nee, \u201cher-my-oh-nee\u201d"},
      {"dash other than hyphen is a boundary", "Ana\u2014Ana", {{"ana", "ah-na"}}, "ah-na\u2014ah-na"},
  });
}

// In the first row York is listed first, yet New York is tried before it; otherwise the result
// would be "New yawk and yawk".
TEST(ApplyLexicon, LongerFirstNoOverlapNoSecondPass) {
  check({
      {"longer pattern first", "New York and York", {{"York", "yawk"}, {"New York", "noo yawk"}}, "noo yawk and yawk"},
      {"replacement is never scanned again", "io", {{"io", "ee oh"}, {"ee", "never"}}, "ee oh"},
      // Equal lengths go by lower-cased pattern: "a b" claims its words before "b c" is tried.
      {"equal lengths by lower-cased text", "a b c", {{"b c", "y"}, {"A b", "x"}}, "x c"},
      {"equal after lowering keeps the caller's order", "ann", {{"Ann", "first"}, {"ann", "second"}}, "first"},
  });
}

// Trimming comes before the comparison, so " ANYA " still differs from anya in case alone and Anya
// stays as written.
TEST(ApplyLexicon, PairsThatChangeNothing) {
  check({
      {"ASCII case only", "Anya", {{"anya", "ANYA"}}, "Anya"},
      {"ASCII case only once trimmed", "Anya", {{"anya", " ANYA "}}, "Anya"},
      {"blank replacement", "Anya", {{"anya", "  "}}, "Anya"},
      {"blank pattern", "Anya", {{" ", "x"}}, "Anya"},
      {"empty text", "", {{"a", "b"}}, ""},
      {"no pairs", "nothing", {}, "nothing"},
  });
}

// Case is set for each part between spaces. Shiv-AWN is one part, so Siobhan gives Shiv-awn, while
// Mac Kay is two and MACKAY keeps both capitals.
TEST(ApplyLexicon, ReplacementFollowsTheCaseOfTheReplacedText) {
  check({
      {"capitalised word", "Siobhan smiled", {{"Siobhan", "Shiv-AWN"}}, "Shiv-awn smiled"},
      {"lower-case word", "said siobhan.", {{"Siobhan", "Shiv-AWN"}}, "said shiv-awn."},
      {"replacement without capitals stays", "Siobhan smiled", {{"Siobhan", "shiv-awn"}}, "shiv-awn smiled"},
      {"each part capitalised", "MACKAY", {{"MacKay", "Mac Kay"}}, "Mac Kay"},
      {"each part lowered", "mackay", {{"MacKay", "Mac Kay"}}, "mac kay"},
      {"adjacent spaces keep an empty part", "Ann", {{"ann", "Ann  MARIE"}}, "Ann  Marie"},
      {"non-ASCII replacement as stored", "zoe and Zoe", {{"Zoe", "ZO\u00cb"}}, "ZO\u00cb and ZO\u00cb"},
      {"upper-case non-ASCII start", "\u00c9mile", {{"\u00e9mile", "ay-MEEL"}}, "Ay-meel"},
  });
}

TEST(ApplyLexicon, DottedCapitalIIsMatchedInPlace) {
  // U+0130 lower-cases to two characters in full; matching takes one, so nothing shifts.
  check({
      {"dotted I matches as i", "\u0130zmir and izmir", {{"izmir", "IZ-meer"}}, "Iz-meer and iz-meer"},
      {"text after it keeps its place", "\u0130 Bob", {{"bob", "rob"}}, "\u0130 rob"},
  });
}

// A capitalised ASCII spoken form follows the case of the word it replaces.
TEST(ApplyLexicon, WholeWordsLongestFirstNoReplacementTwice) {
  // Hides the outer Case and has no name, so the input text labels a failure. In the "Stay same"
  // row the pairs fall away for three different reasons: case only, blank replacement, blank
  // pattern.
  struct Case {
    std::string text;
    LexiconPairs lexicon;
    std::string expected;
  } cases[] = {
      {"Anya met ANYA and anya's friend.", {{"anya", "AHN-ya"}}, "Ahn-ya met Ahn-ya and anya's friend."},
      {"New York and York", {{"York", "Yawk"}, {"New York", "Noo Yawk"}}, "Noo Yawk and Yawk"},
      {"cat catalog bobcat cat-like", {{"cat", "kat"}}, "kat catalog bobcat cat-like"},
      {"Ana\u2019s Ana", {{"ana", "AH-na"}}, "Ana\u2019s Ah-na"},
      {"Io io", {{"io", "EE-oh"}, {"EE", "ignored"}}, "Ee-oh ee-oh"},  // a replacement is not matched again
      {"Stay same", {{"stay", "STAY"}, {"same", " "}, {"  ", "x"}}, "Stay same"},
      {"\u00c9mile \u00e9mile", {{"\u00e9mile", "ay-MEEL"}}, "Ay-meel ay-meel"},
      {"", {{"a", "b"}}, ""},
      {"nothing", {}, "nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_lexicon(c.text, c.lexicon), c.expected) << c.text;
}

}  // namespace
}  // namespace qlm

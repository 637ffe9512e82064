/*
 * Checks the word-level steps beneath the report: splitting text into normalized words, the error
 * rate, turning spoken forms back into lexicon words, and finding names despite small mishearings.
 * Tables of cases fix the rules and their limits. The two random tests then compare the fast edit
 * distances with a plain reference version, at lengths where the fast one has to carry results
 * from one block to the next.
 */
#include "faithfulness/words.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/faithfulness_reference.hpp"
#include "util/utf8_text.hpp"

namespace qlm::faithfulness {
namespace {

using Words = std::vector<std::string>;

// Punctuation parts words, but an apostrophe stays inside them and the percent sign becomes a
// word. Figures are merely split at this stage: "1,000" gives "1" and "000". Reading them as one
// number is tested through the error rate further down.
TEST(NormalizeWords, TableOfCases) {
  struct Case {
    std::string text;
    Words words;
  } cases[] = {
      {"It's 50% well-known\u2014\u201cDr. Smith\u201d!", {"it's", "50", "percent", "well", "known", "dr", "smith"}},
      {"", {}},
      {"   \t\n", {}},
      {"%", {"percent"}},
      {"3.5", {"3", "5"}},
      {"1,000", {"1", "000"}},
      {"-5", {"5"}},
      {"don\u2019t don't", {"don\u2019t", "don't"}},  // the two apostrophes stay apart
      {"'quoted'", {"'quoted'"}},
      {"\u0130stanbul", {"istanbul"}},                             // one character for one: no combining dot
      {"\u039f\u0394\u039f\u03a3", {"\u03bf\u03b4\u03bf\u03c3"}},  // capital sigma is always U+03C3
      {"\u00c9T\u00c9 \u216b \u00bd", {"\u00e9t\u00e9", "\u217b", "\u00bd"}},  // letters, letter and other numbers
      {"a_b+c#d", {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_words(c.text), c.words) << c.text;
}

// The rate is edits divided by reference words, so it can pass 1: ten heard against two is 2
// substitutions and 8 insertions, 10 / 2 = 5.0. With no reference words there is nothing to divide
// by, and the result is 0 if nothing was heard and 1 otherwise.
TEST(WordErrorRate, TableOfCases) {
  const LexiconPairs none;
  const LexiconPairs hermione = {{"Hermione", "her-my-oh-nee"}};
  struct Case {
    const char* name;
    std::string reference, hypothesis;
    LexiconPairs lexicon;
    double wer;
  } cases[] = {
      {"one extra word", "The cat sat.", "the cat sat down", none, 1.0 / 3.0},
      {"both without words", "...", "", none, 0.0},
      {"reference without words", "", "hello", none, 1.0},
      {"transcript without words", "The cat sat.", " ", none, 1.0},
      {"ten heard against two", "a b", "c d e f g h i j k l", none, 5.0},
      {"spoken form with spaces", "Hermione smiled", "her my oh nee smiled", hermione, 0.0},
      {"spoken form as written", "Hermione smiled", "her-my-oh-nee smiled", hermione, 0.0},
      {"spoken form squeezed", "Hermione smiled", "hermyohnee smiled", hermione, 0.0},
      {"without the lexicon", "Hermione smiled", "her my oh nee smiled", none, 2.0},
      {"case-only entry changes nothing", "Anna ran", "ANNA ran", {{"anna", "ANNA"}}, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(word_error_rate(c.reference, c.hypothesis, c.lexicon), c.wer) << c.name;
}

// A number read aloud in any usual way, and an American spelling of a British word, count
// as the word the manuscript wrote; what truly differs still counts.
TEST(WordErrorRate, NumbersAndSpellingsCompareAsTheyAreSaid) {
  // Ten words, so each word in error costs 0.1. A wrong 617 costs one word, while "nineteen ninety
  // six" for 1995 costs two, although a single spoken word differs.
  const std::string figures = "In 1995 the harbour held 617 boats and 42 lighthouses.";
  struct Case {
    const char* name;
    std::string reference, hypothesis;
    double wer;
  } cases[] = {
      {"figures read correctly", figures,
       "in nineteen ninety five the harbor held six hundred seventeen boats and forty two lighthouses", 0.0},
      {"figures with \"and\" and digits", figures,
       "in 1995 the harbour held six hundred and seventeen boats and 42 lighthouses", 0.0},
      {"one figure wrong", figures,
       "in nineteen ninety five the harbor held six hundred seventy boats and forty two lighthouses", 0.1},
      {"a year said as another", figures,
       "in nineteen ninety six the harbor held six hundred seventeen boats and forty two lighthouses", 0.2},
      {"a word left out", figures, "in nineteen ninety five the harbor held six hundred seventeen boats and forty two",
       0.1},
      {"a lone number", "617.", "six hundred seventeen", 0.0},
      {"a lone number heard wrong", "617.", "six hundred seven", 1.0},
      {"thousands separator", "It cost 1,200 crowns.", "it cost one thousand two hundred crowns", 0.0},
      {"twelve hundred", "It cost 1,200 crowns.", "it cost twelve hundred crowns", 0.0},
      {"ordinal in digits", "The 3rd of May.", "the third of may", 0.0},
      {"ordinal against a cardinal", "The 3rd of May.", "the three of may", 0.25},
      {"decimal", "It was 3.14 metres long.", "it was three point one four meters long", 0.0},
      {"decimal's leading zero", "Add 2.05 litres.", "add two point zero five liters", 0.0},
      {"twenty twenty four", "In 2024 we left.", "in twenty twenty four we left", 0.0},
      {"two thousand and five", "In 2005 we left.", "in two thousand and five we left", 0.0},
      {"percent", "Only 42% came.", "only forty two percent came", 0.0},
      {"british passage",
       "The grey harbour was the colour of the travelled road; I realise the centre of the catalogue is there.",
       "the gray harbor was the color of the traveled road i realize the center of the catalog is there", 0.0},
      {"american manuscript, british transcript", "The neighbors traveled to the theater.",
       "the neighbours travelled to the theatre", 0.0},
      {"different words stay different", "Our four hours.", "or for ours", 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(word_error_rate(c.reference, c.hypothesis, {}), c.wer) << c.name;
}

// The restored word follows the case of the text it replaces: "her" gives "hermione" and "Her"
// gives "Hermione". A spoken form with its hyphens removed needs at least 3 bytes, so "a-b" does
// not touch "ab" while "a-b-c" turns "abc" into "xy". An entry with a blank word is skipped;
// applying it would delete text.
TEST(PrepareManuscriptWords, SpokenFormsTurnBackIntoWords) {
  struct Case {
    const char* name;
    std::string text;
    LexiconPairs lexicon;
    std::string expected;
  } cases[] = {
      {"as stored, cased like the text", "her-my-oh-nee came", {{"Hermione", "her-my-oh-nee"}}, "hermione came"},
      {"hyphens as spaces", "then Her my oh nee came", {{"Hermione", "her-my-oh-nee"}}, "then Hermione came"},
      {"squeezed, word trimmed", "Hermyohnee", {{" Hermione ", "her-my-oh-nee"}}, "Hermione"},
      {"squeezed form of 2 bytes is left out", "ab", {{"Xy", "a-b"}}, "ab"},
      {"squeezed form of 3 bytes", "abc", {{"Xy", "a-b-c"}}, "xy"},
      {"case-only entry", "ANNA", {{"Anna", "anna"}}, "ANNA"},
      {"blank word", "x", {{"  ", "x"}}, "x"},
      {"empty lexicon", "as is", {}, "as is"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_manuscript_words(c.text, c.lexicon), c.expected) << c.name;
}

// An entry is listed when the reference contains it, and its flag says whether it was heard. A
// name heard but not written gives no hit. "kira" is one edit from "kiera" and counts as heard,
// while "keira" is two away and does not.
TEST(FindLexiconHits, PresentEntriesInLexiconOrderWithHowTheyWereHeard) {
  const LexiconPairs lexicon = {{"Kiera", "KEER-uh"}, {"Annabelle", "AN-uh-bel"}, {"Zed", "zed"}, {"Quill", "KWIL"}};
  struct Case {
    const char* name;
    std::string reference, hypothesis;
    std::vector<LexiconHit> hits;
  } cases[] = {
      {"word heard",
       "Kiera and Annabelle",
       "kiera and annabelle",
       {{"Kiera", "KEER-uh", true}, {"Annabelle", "AN-uh-bel", true}}},
      {"spoken form heard", "Kiera left", "keer uh left", {{"Kiera", "KEER-uh", true}}},
      {"near miss of the word", "Kiera left", "kira left", {{"Kiera", "KEER-uh", true}}},
      {"two edits is too far", "Kiera left", "keira left", {{"Kiera", "KEER-uh", false}}},
      {"collapsed doubles", "Annabelle", "anabele", {{"Annabelle", "AN-uh-bel", true}}},
      {"not in the reference", "nobody here", "kiera", {}},
      {"three letters must be exact", "Zed", "zad", {{"Zed", "zed", false}}},
      {"split over two words", "Quill", "kw il", {{"Quill", "KWIL", true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_lexicon_hits(c.reference, c.hypothesis, lexicon), c.hits) << c.name;
}

// The cases allow no edit at 3 bytes, one at 5 and two at 7. Up to three neighbouring heard words
// are joined before comparing, so a name split by the recogniser is still found. An empty target,
// or heard words with no letters or digits, must never match, however small the distance.
TEST(NearMatchInWords, AllowedDistanceGrowsWithTheName) {
  struct Case {
    std::string target;
    Words heard;
    bool near;
  } cases[] = {
      {"kiera", {"kira"}, true},     // 5 bytes: one edit
      {"kiera", {"keira"}, false},   // two substitutions
      {"ann", {"anne"}, false},      // 3 bytes: exact only
      {"ann", {"x", "Ann!"}, true},  // words reduced to lower-case letters and digits
      {"annmarie", {"ann", "marie"}, true},
      {"abcdefghi", {"abc", "def", "ghi"}, true},             // three joined
      {"abcdefghijkl", {"abc", "def", "ghi", "jkl"}, false},  // four is too many
      {"", {"anything"}, false},
      {"name", {"--", "!!"}, false},
      {"mariana", {"mariaan"}, true},  // 7 bytes: two edits
  };
  for (const auto& c : cases) EXPECT_EQ(near_match_in_words(c.target, c.heard), c.near) << c.target;
  // Collapsing doubled letters ("anabele") brings a name within reach.
  EXPECT_FALSE(near_match_in_words("annabelle", {"anabel"}));
  // "anabel" is three edits from "annabelle", too far as written. With doubled letters collapsed
  // the name is "anabele", one edit away. Collapsing does nothing for "zed", which still has to
  // match exactly.
  EXPECT_TRUE(heard_fuzzily("annabelle", {"anabel"}));
  EXPECT_FALSE(heard_fuzzily("zed", {"zad"}));
}

// Characters are counted, not bytes: the accented e takes two bytes in UTF-8 but is one edit away
// from a plain one. The 70-character pair differs at its last character, beyond the first 64.
TEST(CharEditDistance, CountsUnicodeCharacters) {
  struct Case {
    std::string a, b;
    size_t d;
  } cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"\u00e9t\u00e9", "", 3},
      {"kitten", "sitting", 3},
      {"caf\u00e9", "cafe", 1},
      {"flaw", "lawn", 2},
      {std::string(70, 'a'), std::string(69, 'a') + "b", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(char_edit_distance(c.a, c.b), c.d) << c.a << " / " << c.b;
    // The distance must not depend on which text comes first, so each pair is measured both ways.
    EXPECT_EQ(char_edit_distance(c.b, c.a), c.d) << c.b << " / " << c.a;
  }
}

// Random word lists with random edits, across the 64-word block edges of the bit-vector
// distance: the fast distance and word error rate equal the plain table's exactly.
TEST(WordErrorRate, EqualsThePlainTableOnRandomEdits) {
  // A fixed seed makes a failing round come up again on the next run, and the round number in the
  // message says which one it was.
  std::mt19937 rng(20240611);
  const Words vocab = {"the", "a", "cat", "sat", "on", "mat", "dog", "ran", "far", "away", "it's", "50", "percent"};
  // Gives an index from 0 to n - 1, so n must be at least 1. At 0 the upper bound would wrap round
  // to the largest size_t.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 400; ++round) {
    // The first 200 rounds have up to 139 words, enough to cross the edges at 64 and 128, and the
    // rest have up to 399. Zero is possible too, which covers the empty reference.
    const size_t n = pick(round < 200 ? 140 : 400);
    Words ref;
    for (size_t i = 0; i < n; ++i) ref.push_back(vocab[pick(vocab.size())]);
    Words hyp = ref;
    // The + 2 keeps the argument above zero for an empty list and still allows an edit there.
    // Otherwise fewer than about a third of the words are edited.
    const size_t edits = pick(n / 3 + 2);
    for (size_t e = 0; e < edits; ++e) {
      // Deletions can empty the list. Then no position is drawn and the edit is forced to be an
      // insertion, since there is nothing to erase or replace.
      const size_t kind = pick(3), at = hyp.empty() ? 0 : pick(hyp.size());
      if (kind == 0 || hyp.empty())
        hyp.insert(hyp.begin() + static_cast<long>(std::min(at, hyp.size())), vocab[pick(vocab.size())]);
      else if (kind == 1) hyp.erase(hyp.begin() + static_cast<long>(at));
      else hyp[at] = vocab[pick(vocab.size())];
    }
    ASSERT_EQ(word_edit_distance(ref, hyp), reference::word_distance(ref, hyp)) << "round " << round;
    std::string rt, ht;
    for (const auto& w : ref) rt += w + " ";
    // The two texts are joined with different separators, so the rates agree only if punctuation
    // is dropped on the way. Both sides should divide the same whole numbers, which is why the
    // comparison is exact.
    for (const auto& w : hyp) ht += w + ", ";
    ASSERT_EQ(word_error_rate(rt, ht, {}), reference::word_error_rate(rt, ht, {})) << "round " << round;
  }
}

TEST(CharEditDistance, EqualsThePlainTableOnRandomText) {
  std::mt19937 rng(7);
  // Few letters make many chance matches, so the best alignment is seldom obvious. Two of the five
  // take two bytes in UTF-8, so counting bytes would give other distances.
  const std::u32string alphabet = U"ab\u00e9\u03c3z";
  for (int round = 0; round < 300; ++round) {
    auto random_text = [&] {
      std::u32string s(std::uniform_int_distribution<size_t>(0, 150)(rng), U'a');
      for (auto& c : s) c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
      return s;
    };
    const std::u32string a = random_text(), b = random_text();
    Words wa, wb;
    // The reference works on lists of words, so each character becomes a word, its code point in
    // decimal. Equal characters give equal words, and the word distance is then the character
    // distance.
    for (char32_t c : a) wa.push_back(std::to_string(static_cast<uint32_t>(c)));
    for (char32_t c : b) wb.push_back(std::to_string(static_cast<uint32_t>(c)));
    ASSERT_EQ(char_edit_distance(encode_utf8(a), encode_utf8(b)), reference::word_distance(wa, wb)) << round;
  }
}

}  // namespace
}  // namespace qlm::faithfulness

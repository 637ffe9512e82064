/*
 * Checks how manuscript text becomes words that a voice can read. rewrite_speakable spells out
 * addresses, paths and joined words within a string; speakable_text works on whole lines, where it
 * drops decoration, splits at bullets and closes headings with a stop. Its flag says whether the
 * text is in Latin script, a question is_latin_script_text answers from the share of Latin
 * letters. Rows whose input comes back unchanged guard ordinary prose against too eager a rule.
 */
#include "manuscript/speakable.hpp"

#include <gtest/gtest.h>

namespace qlm::manuscript {
namespace {

using Lines = std::vector<std::string>;

TEST(Speakable, RewritesAddressesPathsAndJoinedWords) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Two slashed words are joined by "or" and three by commas, while "and/or" just loses its slash.
  // Short parts in capitals, as in TCP/IP, stay; HTTPS has five letters, so that pair is spoken. A
  // file name needs a slash to count as a path, which is why "config.yaml" alone is untouched. An
  // e-mail address leaves the sentence's stop in place, unlike a link.
  const std::vector<Case> cases = {
      // e-mail
      {"Write to jane.doe@example.com.", "Write to jane.doe at example dot com."},
      {"ann+news@mail.example.co.uk", "ann+news at mail dot example dot co dot uk"},
      // links: the host only; a sentence's final stop goes with the link
      {"See https://www.example.com/path/page?q=1 today.", "See example dot com today."},
      {"See https://example.com/a.", "See example dot com"},
      {"(www.example.org)", "(example dot org)"},
      {"Visit www.www.site.net now", "Visit site dot net now"},
      // paths
      {"Open /usr/local/bin now", "Open usr slash local slash bin now"},
      {"Edit docs/notes.txt", "Edit docs slash notes dot txt"},
      {"settings/config.yaml", "settings slash config dot yaml"},
      {".config/app", "dot config slash app"},
      {"(src/main_file.cpp)", "(src slash main file dot cpp)"},
      {"config.yaml", "config.yaml"},
      // slashed words
      {"and/or", "and or"},
      {"he/she", "he or she"},
      {"either/or", "either or or"},
      {"read/write/execute", "read, write, execute"},
      {"TCP/IP and I/O and A/B/C", "TCP/IP and I/O and A/B/C"},
      {"Input/Output", "Input or Output"},
      {"HTTPS/HTTP", "HTTPS or HTTP"},  // a part longer than 4 letters is spoken
      // underscores
      {"snake_case_name", "snake case name"},
      {"a_b_c", "a b c"},
      {"__init__", "__init__"},
      {"x__y", "x y"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_speakable(c.in), c.out) << c.in;
}

TEST(Speakable, SpeakUrlAndPathPieces) {
  EXPECT_EQ(speak_url("www.a.b.c."), "a dot b dot c");
  // The empty piece between two dots is skipped, so "dot" is not said twice.
  EXPECT_EQ(speak_url("a..b"), "a dot b");
  EXPECT_EQ(speak_path_component(".hidden_file-name.tar.gz"), "dot hidden file name dot tar dot gz");
}

TEST(Speakable, NarrationLines) {
  struct Case {
    const char* label;
    Lines in;
    // Passed on as the script flag: the same emoji line appears with both values and loses the
    // emoji and the double space only when it is true.
    bool latin;
    Lines out;
  };
  // One input line can give no line, one or several. The split at the bullet leaves "pears are
  // green" without a stop, since it begins with a small letter. In a shouted headline common short
  // words and longer words are lowered; other short ones stay because they may be abbreviations,
  // so API is kept, and SAW with it. Two words are too few to count as a headline.
  const std::vector<Case> cases = {
      {"empty and blank lines give nothing", {"", "   ", "\u2500\u2500\u2500\u2550\u2550"}, true, {}},
      {"a title framed by box drawing", {"\u2554\u2550\u2550 The  Title \u2550\u2550\u2557"}, true, {"The Title."}},
      {"an emoji in Latin text goes, spaces collapse", {"Great  news \U0001F389 everyone."}, true,
       {"Great news everyone."}},
      {"an emoji in other text stays", {"Great  news \U0001F389 everyone."}, false,
       {"Great  news \U0001F389 everyone."}},
      {"one letter between box drawing is dropped", {"\u2502 A \u2502"}, true, {}},
      {"one capital alone stays and gets a stop", {"A"}, true, {"A."}},
      {"a bullet in the middle splits the line", {"Apples are red \u2022 pears are green"}, true,
       {"Apples are red.", "pears are green"}},
      {"leading bullets go", {"\u25CF\u25AA  Buy milk"}, true, {"Buy milk."}},
      {"a hash line without letters goes", {"### 123", "# Part One"}, true, {"# Part One."}},
      {"braces go", {"call {name} now."}, true, {"call name now."}},
      {"a shouted headline becomes sentence case", {"THE NEW API OF THE CITY: A STORY"}, true,
       {"The new API of the city: A story."}},
      {"a short shouted line stays", {"BIG DOG"}, true, {"BIG DOG."}},
      {"I stays I", {"WHAT I FOUND THERE"}, true, {"What I found there."}},
      {"short words outside the common list stay", {"WHAT I SAW THERE"}, true, {"What I SAW there."}},
      {"an ordinary sentence is unchanged", {"It was a dark night."}, true, {"It was a dark night."}},
      {"Greek stays for Latin text", {"Alpha \u03B1\u03B2\u03B3 beta."}, true, {"Alpha \u03B1\u03B2\u03B3 beta."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(speakable_text(c.in, c.latin), c.out);
  }
}

TEST(Speakable, LatinScriptText) {
  EXPECT_TRUE(is_latin_script_text("Plain English text, with café."));
  EXPECT_FALSE(is_latin_script_text("Привет, мир, hello"));
  EXPECT_FALSE(is_latin_script_text("12345 !!!"));
  EXPECT_TRUE(is_latin_script_text("abcdefghi \u03B1"));  // 9 of 10 letters
  // Eight of ten letters fail where nine of ten pass, so the limit lies above 80 and at or below
  // 90 percent.
  EXPECT_FALSE(is_latin_script_text("abcdefgh \u03B1\u03B2"));
}

}  // namespace
}  // namespace qlm::manuscript

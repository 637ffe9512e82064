// The name database file, which must read whole or be refused, and the names found in text.
#include "pronunciation/name_scan.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qlm {
namespace {

TEST(NameDatabaseFile, OneBadEntrySpoilsTheWholeFile) {
  struct Case {
    const char* text;
    size_t entries;
  };
  const Case cases[] = {
      {R"({"Anna":{"phonetic":"AH-na","origin":"Latin","note":1},"ÉRIC":["ay-REEK"]})", 2},
      {R"({"Anna":{"phonetic":"AH-na"},"Bo":{"origin":"x"}})", 0},
      {R"({"Anna":{"phonetic":3}})", 0},
      {R"({"Anna":["a","b","c"]})", 0},
      {R"({"Anna":{"phonetic":"a"}} trailing)", 0},
      {R"([])", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_name_database(c.text).size(), c.entries) << c.text;
  auto db = parse_name_database(R"({"Anna":{"phonetic":"AH-na","origin":""},"ÉRIC":["ay-REEK","French"]})");
  EXPECT_EQ(db.at("anna").origin, "Unknown");
  EXPECT_EQ(db.at("éric").origin, "French");
}

TEST(NameScanText, PossessivesAndCurlyApostrophes) {
  NameDatabase names{{"ava’s", {"AY-vuz", "Unknown"}}};
  auto scan = scan_names("Ava’s hat. Then Ava's coat. a rose, Rose. Then Bo-Jo.", {}, names);
  ASSERT_EQ(scan.known.size(), 1u);
  EXPECT_EQ(scan.known[0].word, "Ava’s");
  std::vector<std::string> unknown;
  for (const auto& c : scan.unknown) unknown.push_back(c.word);
  EXPECT_EQ(unknown, (std::vector<std::string>{"Ava's", "Bo-Jo"}));
}

TEST(NameScanText, WordsTheBookAlsoWritesInLowerCaseOrOnlyAtSentenceStartsAreNoNames) {
  const std::string text =
      "Someone knocked. The Storm came in March, and Mara ran to the Keeper's door.\n"
      "Far out, the storm broke. Only then did Mara say: \"You'll stay, Keeper's friend Tobin.\"\n"
      "All went quiet. Mr. Quill nodded; the march home was long! Far from home? Yes. You'll see.";
  std::vector<std::string> unknown;
  for (const auto& c : scan_names(text, {}, NameDatabase{}).unknown) unknown.push_back(c.word);
  // Storm and March are written in lower case too; Someone, Far, Only, All, Yes and You'll
  // only open sentences (a quotation opens one); "Mr." ends none.
  EXPECT_EQ(unknown, (std::vector<std::string>{"Mara", "Keeper's", "Tobin", "Quill"}));
}

std::vector<std::string> unknown_names(std::string_view text, const WordList* english) {
  std::vector<std::string> out;
  for (const auto& c : scan_names(text, {}, NameDatabase{}, english).unknown) out.push_back(c.word);
  return out;
}

// With a word list, a capitalised word the book never writes in lower case is a name
// wherever it stands, unless the list has it as an ordinary word; without one, a word only
// ever seen at a sentence's start is left out as before.
TEST(NameScanText, SentenceInitialNamesAreFoundWithAWordList) {
  const WordList english = {"looked", "up",    "said",   "nothing", "then",  "suddenly", "storm", "rose",
                            "Rose",   "quill", "keeper", "smith",   "Smith", "jones",    "well",  "known",
                            "one",    "I'm",   "march",  "March",   "far",   "away",     "came"};
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> with_list, without_list;
  } cases[] = {
      {"a name only at sentence starts", "Mira looked up. Then nothing. Mira said nothing.", {"Mira"}, {}},
      {"ordinary sentence openers", "Nothing came. Suddenly the storm. Then far away.", {}, {}},
      {"after a quotation mark", "He said: \"Tobin, come.\" Tobin came.", {"Tobin"}, {}},
      {"an ordinary word capitalised inside", "It was the Storm that came.", {}, {"Storm"}},
      {"a word the list has both ways", "Rose came. Rose said nothing.", {}, {}},
      {"both ways, capitalised inside", "Then came Rose, far away.", {"Rose"}, {"Rose"}},
      {"an ordinary word after a title", "Then Mr. Quill came.", {"Quill"}, {"Quill"}},
      {"hyphenated parts", "Dr Smith-Jones came. Well-Known came.", {"Smith-Jones"}, {"Smith-Jones"}},
      {"possessive", "Mira's keeper came. Keeper's rose.", {"Mira's"}, {}},
      {"written in lower case too", "Far away. Then far away the Far came.", {}, {}},
      {"I'm", "Then I'm far away.", {}, {"I'm"}},
      {"a word the list has both ways, only at sentence starts", "March came. March left.", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unknown_names(c.text, &english), c.with_list) << c.name;
    EXPECT_EQ(unknown_names(c.text, nullptr), c.without_list) << c.name;
  }
}

TEST(NameScanText, WordListFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("qlm-words-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream(dir / "list") << "rose\nRose\n  \nMira\r\n";
    std::ofstream(dir / "blank") << "\n\n";
  }
  auto list = read_word_list(dir / "list");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (WordList{"rose", "Rose", "Mira"}));
  EXPECT_FALSE(read_word_list(dir / "blank"));
  EXPECT_FALSE(read_word_list(dir / "missing"));
  std::filesystem::remove_all(dir);
}

// Debian's list (the wamerican package, which install-deps brings): a book's names at the
// start of its sentences are found, its ordinary sentence openers are not.
TEST(NameScanText, TheSystemWordList) {
  const WordList* english = system_word_list();
  if (!english) GTEST_SKIP() << "no system word list (/usr/share/dict/american-english)";
  const std::string text =
      "Mira looked up. The harbour was grey. Nothing moved. Then Kesh laughed, and Mira said nothing.\n"
      "Suddenly the lamps went out. Kesh's brother Oruno waited. Someone called. Afterwards it rained.\n"
      "Everything was quiet. I'm here, said Rose. Then Mr. Baker came with Annabelle.";
  EXPECT_EQ(unknown_names(text, english),
            (std::vector<std::string>{"Mira", "Kesh", "Kesh's", "Oruno", "Rose", "Baker", "Annabelle"}));
}

TEST(NameScanText, EachNameCarriesHowOftenTheTextWritesIt) {
  NameDatabase names{{"anna", {"AH-na", "Latin"}}};
  const std::string text =
      "Then Mara waved. Anna saw Tobin, and Tobin saw Mara.\nSo Tobin left; Anna stayed with Mara and Tobin.";
  const auto scan = scan_names(text, {}, names);
  std::vector<std::pair<std::string, uint32_t>> unknown;
  for (const auto& c : scan.unknown) unknown.emplace_back(c.word, c.count);
  // Still in book order: the count is for the page to sort by.
  EXPECT_EQ(unknown, (std::vector<std::pair<std::string, uint32_t>>{{"Mara", 3}, {"Tobin", 4}}));
  ASSERT_EQ(scan.known.size(), 1u);
  EXPECT_EQ(scan.known[0].count, 2u);
  const Json j = serialize_name_scan(scan);
  EXPECT_EQ(j["unknown"][1]["count"], 4);
  EXPECT_EQ(j["unknown"][1]["word"], "Tobin");
}

TEST(NameSamplePath, NamesTooLongForAFileAreShortenedAndStayApart) {
  const std::filesystem::path data = "/data";
  const std::string a200(200, 'a');
  std::string accented;
  for (int i = 0; i < 120; ++i) accented += "\xC3\xA9";  // é, two bytes each
  struct Case {
    std::string word;
    std::string spoken;
    std::string name;  // empty: shortened
  } cases[] = {
      {"Anna", "AH na / x", "Anna-AH_na___x.wav"},
      {std::string(97, 'w'), std::string(98, 's'), std::string(97, 'w') + "-" + std::string(98, 's') + ".wav"},
      {a200, "x", ""},
      {a200, a200, ""},
      {accented, accented, ""},
  };
  std::vector<std::string> names;
  for (const auto& c : cases) {
    auto p = name_sample_path(data, c.word, c.spoken);
    EXPECT_EQ(p.parent_path(), data / "name-samples");
    const std::string name = p.filename().string();
    EXPECT_LE(name.size(), 255u) << c.word;
    EXPECT_TRUE(name.ends_with(".wav"));
    if (!c.name.empty()) {
      EXPECT_EQ(name, c.name);
    } else {
      EXPECT_TRUE(name.starts_with(c.word.substr(0, 96))) << name;
      // Cut between characters, never inside one.
      EXPECT_EQ(name.find("\xC3-"), std::string::npos) << name;
    }
    names.push_back(name);
  }
  // Two long names sharing their first 96 bytes are still two files.
  EXPECT_NE(name_sample_path(data, a200, "x"), name_sample_path(data, a200 + "b", "x"));
  EXPECT_NE(names[2], names[3]);
}

}  // namespace
}  // namespace qlm

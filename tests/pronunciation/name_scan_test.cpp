// The name database file, which must read whole or be refused, and the names found in text.
#include "pronunciation/name_scan.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qlm

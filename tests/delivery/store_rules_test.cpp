#include "delivery/store_rules.hpp"

#include <gtest/gtest.h>

namespace qlm::delivery {
namespace {

TEST(StoreRules, OnlyAnExactYesTakesThePack) {
  EXPECT_EQ(store_rules_document().size(), 4045u);
  EXPECT_EQ(load_store_rules().size(), 8u);
  struct Case {
    PackKind kind;
    bool ai_taken;
  } cases[] = {{PackKind::GooglePlay, true}, {PackKind::Kobo, true}, {PackKind::Direct, true}, {PackKind::Acx, false},
               {PackKind::Inaudio, false},   {PackKind::D2d, false}, {PackKind::Apple, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(!pack_exclusion_note(c.kind, false).has_value(), c.ai_taken) << pack_folder_name(c.kind);
    EXPECT_FALSE(pack_exclusion_note(c.kind, true)) << pack_folder_name(c.kind);
  }
  EXPECT_FALSE(find_store_rule("inaudio-findaway"));
  EXPECT_EQ(find_store_rule("inaudio")->store, "Voices by INaudio (formerly Findaway)");
  // A row that is not exactly "yes", a repeated key or a missing key: the document is refused whole.
  EXPECT_TRUE(parse_store_rules(R"({"stores":[{"id":"a","store":"A","ai_narration":"Yes","human_narration":"x",
      "rule":"r","source_url":"","checked":"c","id":"b"}]})").empty());
  EXPECT_TRUE(parse_store_rules(R"({"stores":[{"id":"a"}]})").empty());
  EXPECT_EQ(parse_store_rules(R"({"stores":[{"id":"a","store":"A","ai_narration":"Yes","human_narration":"x",
      "rule":"r","source_url":"","checked":"c","extra":1}]})").size(), 1u);
}

}  // namespace
}  // namespace qlm::delivery

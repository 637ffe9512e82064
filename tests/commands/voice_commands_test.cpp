#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/store.hpp"
#include "db/voice.hpp"
#include "test_support.hpp"

namespace qlm {
namespace {

TEST(VoiceCommands, StockFirstThenUserVoicesByName) {
  test::TempDir tmp;
  auto st = open_database(tmp.path());
  ASSERT_TRUE(st);
  {
    std::lock_guard lk((*st)->db_lock);
    ASSERT_TRUE((*st)->db.exec_batch(
        "INSERT INTO voices (id, name, source, engine, sample_path, is_stock, created_at, consent_confirmed_at) VALUES "
        "('u2', 'bella', 'user-cloned', 'chatterbox', '/v/u2.wav', 0, 't', 'c'),"
        "('u1', 'Zed', 'user-cloned', 'chatterbox', '/v/u1.wav', 0, 't', NULL)"));
  }
  auto voices = list_voices_rows(**st);
  ASSERT_TRUE(voices);
  std::vector<std::string> names;
  for (const auto& v : *voices) names.push_back(v.name);
  // Byte order within each group: upper-case names before lower-case ones.
  EXPECT_EQ(names, (std::vector<std::string>{"Character Bright", "Character Deep", "Narrator Neutral", "Narrator Warm",
                                             "Zed", "bella"}));
  EXPECT_FALSE(voices->at(4).is_stock);
  EXPECT_EQ(json_dump(voice_to_json(voices->back())),
            R"({"id":"u2","name":"bella","source":"user-cloned","engine":"chatterbox","sample_path":"/v/u2.wav","is_stock":false,"created_at":"t","consent_confirmed_at":"c"})");
  commands::register_all_commands();
  auto answer = invoke_and_wait(st->get(), "list_voices", nlohmann::json::object());
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(nlohmann::json::parse(answer.json).size(), 6u);
}

}  // namespace
}  // namespace qlm

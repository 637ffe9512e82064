#include <gtest/gtest.h>

#include "test_support.hpp"
#include "util/json.hpp"

namespace qlm {
namespace {

using test::run_invoke;
using test::TempDir;

TEST(SettingsCommands, UpdateThenGetThroughTheProgram) {
  TempDir home;
  auto first = run_invoke(home.path(), "get_settings");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto settings = nlohmann::json::parse(first.out);
  EXPECT_EQ(settings["output_dir"], (test::data_dir_for(home.path()) / "exports").string());
  EXPECT_EQ(settings["target_rms_db"].dump(), "-20.0");
  settings["target_rms_db"] = -23;
  settings["tts_model"] = "turbo";
  auto upd = run_invoke(home.path(), "update_settings", nlohmann::json{{"settings", settings}}.dump());
  ASSERT_EQ(upd.exit_code, 0) << upd.err;
  EXPECT_NE(upd.out.find("\"target_rms_db\":-23.0"), std::string::npos) << upd.out;
  auto again = run_invoke(home.path(), "get_settings");
  EXPECT_EQ(again.out, upd.out);
}

TEST(SettingsCommands, RefusalsNameTheArgument) {
  TempDir home;
  struct Case {
    std::string args;
    std::string err;
  } cases[] = {
      {"{}", "invalid args `settings` for command `update_settings`: command update_settings missing required key settings\n"},
      {R"({"settings":null})", "invalid args `settings` for command `update_settings`: invalid type: null, expected struct AppSettings\n"},
      {R"({"settings":{"output_dir":"/o"}})", "invalid args `settings` for command `update_settings`: missing field `default_channels`\n"},
  };
  for (const auto& c : cases) {
    auto r = run_invoke(home.path(), "update_settings", c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
  }
  auto unknown = run_invoke(home.path(), "Get_Settings");
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "Command Get_Settings not found\n");
}

}  // namespace
}  // namespace qlm

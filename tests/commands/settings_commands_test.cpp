#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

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

namespace qlm {
namespace {

// A machine without a Secret Service can still save its settings while no gateway key is
// set; a key to keep is refused rather than written anywhere in the clear.
TEST(SettingsCommands, NoCredentialStoreBlocksOnlyAKey) {
  test::TempDir home;
  auto run = [&](const std::string& name, const std::string& json) {
    ProcessSpec spec;
    spec.argv = {QLM_BINARY, "invoke", name, json};
    spec.env_set = {{"HOME", home.path().string()},
                    {"XDG_DATA_HOME", (home / "data").string()},
                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()}};
    spec.env_unset = {"QLM_CREDENTIAL_STORE", "DISPLAY", "WAYLAND_DISPLAY"};
    spec.timeout = std::chrono::seconds(60);
    return *run_process(spec);
  };
  auto first = run("get_settings", "{}");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  auto settings = nlohmann::json::parse(first.out);
  settings["tts_model"] = "turbo";
  auto saved = run("update_settings", nlohmann::json{{"settings", settings}}.dump());
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(nlohmann::json::parse(run("get_settings", "{}").out)["tts_model"], "turbo");
  settings["helvaner_api_key"] = "sk-secret";
  auto refused = run("update_settings", nlohmann::json{{"settings", settings}}.dump());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(nlohmann::json::parse(run("get_settings", "{}").out)["helvaner_api_key"], nullptr);
  // Read as raw bytes: the program's own reader refuses the store's files.
  std::ifstream in(test::data_dir_for(home.path()) / "studio.db", std::ios::binary);
  ASSERT_TRUE(in);
  std::string db((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(db.find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace qlm

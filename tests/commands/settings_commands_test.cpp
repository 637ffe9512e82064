/*
 * Exercises reading and saving settings by running the built program against a temporary home
 * folder, so a later get_settings shows what an earlier update_settings really stored. An update
 * carries a whole settings object: most tests take the one get_settings printed, change single
 * keys and send it back. Refusals are judged by exit code 1, by the error text or by what a later
 * read returns. The last test sets up its process by hand because it needs control over the
 * environment.
 */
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
  // The number is compared as text: as a JSON number -20 would equal -20.0, and a lost decimal
  // point would go unnoticed.
  EXPECT_EQ(settings["target_rms_db"].dump(), "-20.0");
  // Sent as the integer -23 and expected back as -23.0, so the stored field stays floating point
  // whatever form the caller used.
  settings["target_rms_db"] = -23;
  settings["tts_model"] = "turbo";
  auto upd = run_invoke(home.path(), "update_settings", nlohmann::json{{"settings", settings}}.dump());
  ASSERT_EQ(upd.exit_code, 0) << upd.err;
  EXPECT_NE(upd.out.find("\"target_rms_db\":-23.0"), std::string::npos) << upd.out;
  auto again = run_invoke(home.path(), "get_settings");
  // Byte equality means the update answers with the complete settings as stored, in the key order
  // and number format a fresh read gives.
  EXPECT_EQ(again.out, upd.out);
}

// The output folder must be a full path that can be made; a cloud endpoint an http(s) address.
TEST(SettingsCommands, FoldersAndEndpointsThatCannotWorkAreRefusedAtSave) {
  TempDir home;
  auto start = run_invoke(home.path(), "get_settings");
  ASSERT_EQ(start.exit_code, 0) << start.err;
  const nlohmann::json stored = nlohmann::json::parse(start.out);
  const std::string not_full = "Output folder: Choose a folder by its full path (starting with / or ~/).\n";
  const std::string not_web =
      "Cloud endpoint: enter an http:// or https:// address, such as https://gateway.example.com/v1.\n";
  struct Case {
    const char* key;
    std::string value;
    std::string err;    // empty: saved
    std::string saved;  // what is stored, when saved
  } cases[] = {
      {"output_dir", "", not_full, ""},
      {"output_dir", "relative/out", not_full, ""},
      {"output_dir", "~exports", not_full, ""},
      {"output_dir", "~/exports", "", (home.path() / "exports").string()},
      {"output_dir", "~", "", home.path().string()},
      {"output_dir", (home.path() / "new" / "deep").string(), "", (home.path() / "new" / "deep").string()},
      {"output_dir", "/proc/quillmere-out", "Output folder /proc/quillmere-out cannot be created: ", ""},
      {"helvaner_base_url", "ftp://gateway.example", not_web, ""},
      {"helvaner_base_url", "gateway.example/v1", not_web, ""},
      {"helvaner_base_url", "https://", not_web, ""},
      {"helvaner_base_url", "https://gateway.example/v1", "", "https://gateway.example/v1"},
      {"helvaner_base_url", "http://127.0.0.1:8080/v1?tenant=a", "", "http://127.0.0.1:8080/v1?tenant=a"},
  };
  for (const auto& c : cases) {
    // Each case starts from the first read, so only the key under test differs and a value saved
    // by an earlier case is not sent along.
    nlohmann::json settings = stored;
    settings[c.key] = c.value;
    auto r = run_invoke(home.path(), "update_settings", nlohmann::json{{"settings", settings}}.dump());
    if (c.err.empty()) {
      ASSERT_EQ(r.exit_code, 0) << c.value << ": " << r.err;
      EXPECT_EQ(nlohmann::json::parse(r.out)[c.key], c.saved);
      // Saving an output folder also creates it, missing parents included, as the "new/deep" case
      // shows.
      if (std::string(c.key) == "output_dir") {
        EXPECT_TRUE(std::filesystem::is_directory(c.saved)) << c.saved;
      }
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.value;
      // Only the start is compared, because the /proc case ends with a reason that the table
      // leaves open.
      EXPECT_TRUE(r.err.starts_with(c.err)) << c.value << ": " << r.err;
    }
    // What was stored before stays when a save is refused.
    auto now = nlohmann::json::parse(run_invoke(home.path(), "get_settings").out);
    if (!c.err.empty()) {
      EXPECT_NE(now[c.key], c.value) << c.value;
    }
  }
  // The refused "relative/out" must not have left a folder in the test's own working directory.
  EXPECT_FALSE(std::filesystem::exists("relative"));
}

TEST(SettingsCommands, RefusalsNameTheArgument) {
  TempDir home;
  // The cases fail at successive depths: no settings key, a null in its place, then an object that
  // lacks a field. The messages are compared whole, down to the closing newline.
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
  // Command names are case-sensitive: this one differs from get_settings only in its capitals.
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
    // The bus address names a socket that does not exist under the temporary home, so a session
    // bus on the test machine is not reached.
    spec.env_set = {{"HOME", home.path().string()},
                    {"XDG_DATA_HOME", (home / "data").string()},
                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()}};
    // Removed so that values inherited from the machine running the tests cannot choose another
    // credential store or offer a desktop session.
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
  // The object still holds everything the previous save accepted, so the key is the one difference
  // that can cause the refusal.
  settings["helvaner_api_key"] = "sk-secret";
  auto refused = run("update_settings", nlohmann::json{{"settings", settings}}.dump());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(nlohmann::json::parse(run("get_settings", "{}").out)["helvaner_api_key"], nullptr);
  // Read as raw bytes: the program's own reader refuses the store's files.
  std::ifstream in(test::data_dir_for(home.path()) / "studio.db", std::ios::binary);
  // Without this stop, a file that failed to open would read as empty and the search for the key
  // would succeed for the wrong reason.
  ASSERT_TRUE(in);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string db((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(db.find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace qlm

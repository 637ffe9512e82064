// Every registered command against its declaration (src/app/commands.json): run once with a
// payload of the declared keys, each handler must ask for every key it declares and for no
// other. The values are of the declared types but name nothing that exists, so no command
// reaches long work; the voice engine's port refuses, and a started engine fails the test.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "commands/registry.hpp"
#include "free_port.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"

namespace qlm {
namespace {

// Commands the test does not run, and why. None of them may declare a key another way
// could not check, so keep this list to commands whose every run starts outside work.
const std::map<std::string_view, const char*> kNotRun = {
    {"wake_voice_engine", "starts the voice engine (declares no argument)"},
    {"check_for_updates", "asks the update feed over the network (declares no argument)"},
    // Its two keys are read first thing, before the recording; any device index records.
    {"record_voice_sample", "records from the microphone for at least five seconds"},
};

// Values that keep a command from outside work where the dummy would not: a name too long
// for a sample is refused before the voice engine is asked.
const std::map<std::string_view, std::map<std::string, nlohmann::json>> kHarmless = {
    {"preview_name_sample", {{"word", std::string(200, 'w')}}},
};

// Each command's declared argument types: name -> key -> TypeScript type.
std::map<std::string, std::map<std::string, std::string>> declared_types() {
  auto text = read_file(std::filesystem::path(QLM_SOURCE_DIR) / "src" / "app" / "commands.json", 1 << 20);
  EXPECT_TRUE(text);
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const auto& entry : nlohmann::json::parse(text ? *text : "[]"))
    out[entry["name"]] = entry["args"].get<std::map<std::string, std::string>>();
  return out;
}

// A value of the declared TypeScript type that names nothing in the store.
nlohmann::json dummy_of(std::string_view type) {
  if (type.ends_with("[]")) return nlohmann::json::array({"no-such-id"});
  if (type.starts_with("string")) return "no-such-id";
  if (type.starts_with("number")) return 7;
  if (type.starts_with("boolean")) return false;
  return nlohmann::json::object();  // a record of ui/src/types.ts
}

TEST(EveryCommand, ReadsExactlyTheArgumentsItDeclares) {
  commands::register_all_commands();
  test::TempDir home;
  Config config = read_config();
  config.home = home.path().string();
  config.xdg_data_home = (home / "data").string();
  config.xdg_config_home = (home / "config").string();
  config.xdg_cache_home = (home / "cache").string();
  config.xdg_state_home = (home / "state").string();
  // No hosted model, no engine to install.
  config.gateway_api_key.reset();
  config.gateway_api_key_other.reset();
  config.ignore_host_python = true;
  config.portable_python_sha256.reset();
  auto opened = open_app_state(home / "studio", config);
  ASSERT_TRUE(opened) << opened.error().what();
  std::unique_ptr<AppState> state = std::move(*opened);
  const test::RefusingPort nobody;
  state->engine->port = nobody.port();

  auto types = declared_types();
  std::set<std::string> ran;
  for (const CommandInfo& c : command_table()) {
    const std::string name(c.name);
    if (kNotRun.contains(c.name) || !registered_mode(c.name)) continue;
    nlohmann::json payload = nlohmann::json::object();
    for (std::string_view key : c.args) payload[std::string(key)] = dummy_of(types[name][std::string(key)]);
    if (auto it = kHarmless.find(c.name); it != kHarmless.end())
      for (const auto& [key, value] : it->second) payload[key] = value;
    const Answer answer = invoke_and_wait(state.get(), name, payload);
    ran.insert(name);
    EXPECT_EQ(answer.json.find("internal error"), std::string::npos) << name << " answered " << answer.json;
    EXPECT_EQ(state->engine->live_pid.load(), -1) << name << " started the voice engine";

    const ArgumentReads reads = argument_reads(c.name);
    std::set<std::string> unread;
    for (std::string_view key : c.args)
      if (!reads.declared.contains(std::string(key))) unread.insert(std::string(key));
    EXPECT_TRUE(unread.empty()) << name << " never read its declared argument(s): " << testing::PrintToString(unread)
                                << " (answer " << answer.json << ")";
    EXPECT_TRUE(reads.undeclared.empty())
        << name << " read undeclared argument(s): " << testing::PrintToString(reads.undeclared);
  }
  EXPECT_GT(ran.size(), command_table().size() - kNotRun.size() - 1) << "most commands ran";
}

}  // namespace
}  // namespace qlm

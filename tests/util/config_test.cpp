// The configuration record: each variable lands in its own field, set values are kept as
// they were set (the empty text included), switches read as their users read them.
#include "util/config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "env_guard.hpp"

namespace qlm {
namespace {

using Text = std::optional<std::string>;

// The field is returned by value, so the answer stays valid after the temporary Config that
// read_config() returns is gone.
struct TextCase {
  const char* variable;
  std::function<Text(const Config&)> field;
};

TEST(ReadConfig, EachVariableLandsInItsOwnFieldAsSet) {
  const std::vector<TextCase> cases = {
      {"HOME", [](const Config& c) { return c.home; }},
      {"XDG_DATA_HOME", [](const Config& c) { return c.xdg_data_home; }},
      {"XDG_CONFIG_HOME", [](const Config& c) { return c.xdg_config_home; }},
      {"XDG_CACHE_HOME", [](const Config& c) { return c.xdg_cache_home; }},
      {"XDG_STATE_HOME", [](const Config& c) { return c.xdg_state_home; }},
      {"TMPDIR", [](const Config& c) { return c.tmpdir; }},
      {"PATH", [](const Config& c) { return c.path; }},
      {"SPDLOG_LEVEL", [](const Config& c) { return c.log_filter; }},
      {"NO_COLOR", [](const Config& c) { return c.no_color; }},
      {"QLM_REPAIR_TAKES", [](const Config& c) { return c.repair_takes; }},
      {"QLM_UPDATE_FEED_URL", [](const Config& c) { return c.update_feed_url; }},
      {"HELVANER_API_KEY", [](const Config& c) { return c.gateway_api_key; }},
      {"HELVANE_API_KEY", [](const Config& c) { return c.gateway_api_key_other; }},
      {"HELVANER_BASE_URL", [](const Config& c) { return c.gateway_base_url; }},
      {"HELVANER_MODEL", [](const Config& c) { return c.gateway_model; }},
      {"QLM_LLM_MODEL_URL", [](const Config& c) { return c.llm_model_url; }},
      {"QLM_WHISPER_MODEL_URL", [](const Config& c) { return c.whisper_model_url; }},
      {"QLM_TTS_ENGINE", [](const Config& c) { return c.tts_engine; }},
      {"QLM_PIP_INDEX_URL", [](const Config& c) { return c.pip_index_url; }},
      {"QLM_MODEL_HUB_URL", [](const Config& c) { return c.model_hub_url; }},
      {"QLM_SPACY_MODEL_URL", [](const Config& c) { return c.spacy_model_url; }},
      {"QLM_PORTABLE_PYTHON_URL", [](const Config& c) { return c.portable_python_url; }},
      {"QLM_PORTABLE_PYTHON_SHA256", [](const Config& c) { return c.portable_python_sha256; }},
  };
  // Three states are told apart for each variable: unset gives no value, set to nothing gives an
  // empty text, and surrounding spaces survive. Code that treats empty as unset therefore has to
  // do so itself; the record does not.
  for (const auto& c : cases) {
    test::EnvGuard guard(c.variable);
    guard.unset();
    EXPECT_EQ(c.field(read_config()), std::nullopt) << c.variable << " unset";
    guard.set("");
    EXPECT_EQ(c.field(read_config()), Text("")) << c.variable << " empty";
    guard.set(" a value ");
    EXPECT_EQ(c.field(read_config()), Text(" a value ")) << c.variable;
  }
}

// One setting of one switch and the boolean it must produce. A null value and an empty one are
// different cases, as some switches turn on by mere presence.
struct SwitchCase {
  const char* variable;
  const char* value;  // nullptr: unset
  bool on;
};

// The switches follow different rules. QLM_ALLOW_MOCK_TTS accepts Yes but not on;
// QLM_CREDENTIAL_STORE needs memory in exactly that case; QLM_DEBUG_DROPS and
// QLM_IGNORE_HOST_PYTHON are on even when set to an empty text.
TEST(ReadConfig, SwitchesReadAsTheirUsersReadThem) {
  const std::vector<SwitchCase> cases = {
      {"QLM_ALLOW_MOCK_TTS", nullptr, false},
      {"QLM_ALLOW_MOCK_TTS", "Yes", true},
      {"QLM_ALLOW_MOCK_TTS", "on", false},
      {"QLM_ALLOW_MOCK_TTS", "", false},
      {"QLM_CREDENTIAL_STORE", nullptr, false},
      {"QLM_CREDENTIAL_STORE", "memory", true},
      {"QLM_CREDENTIAL_STORE", "Memory", false},
      {"QLM_DEBUG_DROPS", nullptr, false},
      {"QLM_DEBUG_DROPS", "", true},
      {"QLM_IGNORE_HOST_PYTHON", nullptr, false},
      {"QLM_IGNORE_HOST_PYTHON", "", true},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env(c.variable, c.value);
    const Config config = read_config();
    // Made a std::string so that == below compares the text and not two pointers.
    const std::string variable = c.variable;
    // The last arm takes whatever name is left over, so a new switch in the table needs its own
    // arm here or it is checked against ignore_host_python.
    const bool got = variable == "QLM_ALLOW_MOCK_TTS"     ? config.test_tone
                     : variable == "QLM_CREDENTIAL_STORE" ? config.memory_credentials
                     : variable == "QLM_DEBUG_DROPS"      ? config.debug_drops
                                                          : config.ignore_host_python;
    // The null test is needed because streaming a null char pointer is undefined.
    EXPECT_EQ(got, c.on) << c.variable << "=" << (c.value ? c.value : "(unset)");
  }
}

// The value holds an equals sign to show that an entry is split at the first one:
// QLM_QLMTOOL=/opt/tool=1 must keep /opt/tool=1 whole. Ending in QLMTOOL is not enough for a
// variable to be taken in.
TEST(ReadConfig, ToolOverridesHoldTheProgramsOwnVariablesOnly) {
  test::ScopedEnv env(test::EnvVars{{"QLM_QLMTOOL", "/opt/tool=1"}, {"OTHER_QLMTOOL", "/opt/other"}});
  const Config config = read_config();
  // A fatal check, because at() on the next line would throw for a missing key.
  ASSERT_TRUE(config.tool_overrides.contains("QLM_QLMTOOL"));
  EXPECT_EQ(config.tool_overrides.at("QLM_QLMTOOL"), "/opt/tool=1");
  EXPECT_FALSE(config.tool_overrides.contains("OTHER_QLMTOOL"));
}

}  // namespace
}  // namespace qlm

/*
 * Copies the process environment into a Config that owns its text, so later changes to the
 * environment do not reach it. Named variables are looked up one by one, then a pass over environ
 * gathers the QLM_ entries into a map. Texts are stored unparsed.
 */
#include "util/config.hpp"

#include <cstdlib>
#include <string_view>

#include "util/unicode_text.hpp"

extern char** environ;

namespace qlm {
namespace {

// Keeps unset apart from empty: a variable set to nothing gives an empty string, an unset one
// nullopt.
std::optional<std::string> variable(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

bool switch_is_on(const char* value) {
  if (!value) return false;
  const std::string lower = ascii_lower(value);
  // The whole value must match: "YES" is on, while "on" and " true" with its leading space are
  // off.
  return lower == "true" || lower == "yes" || lower == "1";
}

Config read_config() {
  Config c;
  c.home = variable("HOME");
  c.xdg_data_home = variable("XDG_DATA_HOME");
  c.xdg_config_home = variable("XDG_CONFIG_HOME");
  c.xdg_cache_home = variable("XDG_CACHE_HOME");
  c.xdg_state_home = variable("XDG_STATE_HOME");
  c.tmpdir = variable("TMPDIR");
  c.path = variable("PATH");
  c.log_filter = variable("SPDLOG_LEVEL");
  c.no_color = variable("NO_COLOR");
  c.test_tone = switch_is_on(std::getenv("QLM_ALLOW_MOCK_TTS"));
  c.repair_takes = variable("QLM_REPAIR_TAKES");
  const char* store = std::getenv("QLM_CREDENTIAL_STORE");
  // Case counts here, unlike in switch_is_on: "Memory" leaves this false.
  c.memory_credentials = store && std::string_view(store) == "memory";
  c.update_feed_url = variable("QLM_UPDATE_FEED_URL");
  // Presence alone decides, so even QLM_DEBUG_DROPS=0 turns it on.
  c.debug_drops = std::getenv("QLM_DEBUG_DROPS") != nullptr;
  c.tool_timeout_seconds = variable("QLM_TOOL_TIMEOUT_SECONDS");
  c.gateway_api_key = variable("HELVANER_API_KEY");
  c.gateway_api_key_other = variable("HELVANE_API_KEY");
  c.gateway_base_url = variable("HELVANER_BASE_URL");
  c.gateway_model = variable("HELVANER_MODEL");
  c.llm_model_url = variable("QLM_LLM_MODEL_URL");
  c.whisper_model_url = variable("QLM_WHISPER_MODEL_URL");
  c.tts_engine = variable("QLM_TTS_ENGINE");
  c.pip_index_url = variable("QLM_PIP_INDEX_URL");
  c.model_hub_url = variable("QLM_MODEL_HUB_URL");
  c.spacy_model_url = variable("QLM_SPACY_MODEL_URL");
  c.portable_python_url = variable("QLM_PORTABLE_PYTHON_URL");
  c.portable_python_sha256 = variable("QLM_PORTABLE_PYTHON_SHA256");
  c.ignore_host_python = std::getenv("QLM_IGNORE_HOST_PYTHON") != nullptr;
  // The array ends with a null pointer, and environ itself can be null once the environment has
  // been cleared.
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || !entry.starts_with("QLM_")) continue;
    // Splitting at the first '=' keeps later ones in the value: QLM_X=a=b stores "a=b". If a name
    // occurs twice, emplace keeps the first.
    c.tool_overrides.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return c;
}

}  // namespace qlm

#pragma once
// The program's configuration from its environment, read once at start-up into one record
// (read_config) and handed down: to the application state for handlers and use cases, as a
// parameter to the functions that need one of its values. Nothing else in src/ reads the
// environment.
#include <map>
#include <optional>
#include <string>

namespace qlm {

struct Config {
  // Each text is the variable's value as set, even the empty text, and absent when the
  // variable is unset: the code that uses a value applies its own rule to an empty one.
  // The process's surroundings.
  std::optional<std::string> home;             // HOME
  std::optional<std::string> xdg_data_home;    // XDG_DATA_HOME
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> xdg_cache_home;   // XDG_CACHE_HOME
  std::optional<std::string> xdg_state_home;   // XDG_STATE_HOME
  std::optional<std::string> tmpdir;           // TMPDIR
  std::optional<std::string> path;             // PATH

  // Logging: the filter (SPDLOG_LEVEL) and NO_COLOR.
  std::optional<std::string> log_filter;
  std::optional<std::string> no_color;

  // The test tone may stand in for speech (QLM_ALLOW_MOCK_TTS, by switch_is_on).
  bool test_tone = false;
  // Keep-best repair's number of takes (QLM_REPAIR_TAKES; read by repair_take_count).
  std::optional<std::string> repair_takes;
  // The credential store is kept in memory (QLM_CREDENTIAL_STORE=memory).
  bool memory_credentials = false;
  // The update feed's address (QLM_UPDATE_FEED_URL).
  std::optional<std::string> update_feed_url;
  // Every dropped PDF code block is traced to standard error (QLM_DEBUG_DROPS set, even empty).
  bool debug_drops = false;
  // The longest one ffmpeg or ffprobe run over audio may take, in whole seconds
  // (QLM_TOOL_TIMEOUT_SECONDS; read by util/media_probe's set_audio_tool_timeout_limit).
  std::optional<std::string> tool_timeout_seconds;

  // The hosted gateway: its key (HELVANER_API_KEY, else HELVANE_API_KEY), address
  // (HELVANER_BASE_URL) and model (HELVANER_MODEL).
  std::optional<std::string> gateway_api_key;
  std::optional<std::string> gateway_api_key_other;
  std::optional<std::string> gateway_base_url;
  std::optional<std::string> gateway_model;
  // Model downloads' addresses (QLM_LLM_MODEL_URL, QLM_WHISPER_MODEL_URL).
  std::optional<std::string> llm_model_url;
  std::optional<std::string> whisper_model_url;

  // The voice-engine installer: engine choice (QLM_TTS_ENGINE), package and model mirrors
  // (QLM_PIP_INDEX_URL, QLM_MODEL_HUB_URL, QLM_SPACY_MODEL_URL), the portable Python
  // (QLM_PORTABLE_PYTHON_URL, QLM_PORTABLE_PYTHON_SHA256), and whether the host's Python is
  // passed over (QLM_IGNORE_HOST_PYTHON set, even empty).
  std::optional<std::string> tts_engine;
  std::optional<std::string> pip_index_url;
  std::optional<std::string> model_hub_url;
  std::optional<std::string> spacy_model_url;
  std::optional<std::string> portable_python_url;
  std::optional<std::string> portable_python_sha256;
  bool ignore_host_python = false;

  // Every QLM_ variable by name, for the lookups of a program by its override variable
  // (QLM_FFMPEG, QLM_FFPROBE, QLM_WHISPER, QLM_LLAMA_CLI, QLM_SIDECAR_PYTHON: util/tools).
  std::map<std::string, std::string> tool_overrides;
};

// True only for a set value that, lower-cased, is exactly "true", "yes" or "1": the one
// reading of an on/off switch such as the test tone's.
bool switch_is_on(const char* value);

// Reads the configuration from this process's environment. Start-up calls it once, after
// the development .env is loaded; the application state keeps what it read.
Config read_config();

}  // namespace qlm

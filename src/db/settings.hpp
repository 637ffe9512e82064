#pragma once
// The sixteen user settings, stored as one compact JSON object in the settings row 'app'
// (the gateway key lives in the credential store and is written as null there).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/json.hpp"

namespace qlm {

struct AppSettings {
  std::string output_dir;
  std::string default_channels;
  double target_rms_db = -20.0;
  double peak_ceiling_db = -3.0;
  double noise_floor_db = -60.0;
  std::optional<std::string> llm_model_path;
  std::string tts_model;
  bool use_gpu = true;
  uint16_t sidecar_port = 18765;
  std::optional<std::string> helvaner_base_url;
  std::optional<std::string> helvaner_api_key;
  std::optional<std::string> helvaner_model;
  std::optional<std::string> feed_media_base_url;
  std::optional<std::string> feed_disclosure;
  std::optional<std::string> last_project_id;
  bool normalize_text = true;

  bool operator==(const AppSettings&) const = default;
};

inline constexpr const char* kDefaultGatewayBaseUrl = "https://api.helvaner.com";

// The defaults; the output folder is the data folder's `exports` folder.
AppSettings default_settings(const std::filesystem::path& data_dir);

// Reads the object or array form. The error text is the reader's own message,
// e.g. "missing field `output_dir`" or "invalid value: integer `65536`, expected u16".
Result<AppSettings> settings_from_json(const nlohmann::json& value);
Result<AppSettings> settings_from_text(const std::string& text);

// The JSON object in declaration order, the key in its place.
Json settings_to_json(const AppSettings& s);

// A deep copy; readers take it under the settings lock and work on the copy.
inline AppSettings clone_app_settings(const AppSettings& s) { return s; }

}  // namespace qlm

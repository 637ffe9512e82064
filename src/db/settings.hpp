#pragma once
// The sixteen user settings, stored as one compact JSON object in the settings row 'app'
// (the gateway key lives in the credential store and is written as null there).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/record_fields.hpp"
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

// The record's one field list, in declaration order (db/record_fields.hpp). Only
// normalize_text may be left out of an object (it reads as true); the optional texts
// may be left out or null.
inline constexpr auto kSettingsFields = std::tuple{
    fields::field("output_dir", &AppSettings::output_dir),
    fields::field("default_channels", &AppSettings::default_channels),
    fields::field("target_rms_db", &AppSettings::target_rms_db),
    fields::field("peak_ceiling_db", &AppSettings::peak_ceiling_db),
    fields::field("noise_floor_db", &AppSettings::noise_floor_db),
    fields::field("llm_model_path", &AppSettings::llm_model_path),
    fields::field("tts_model", &AppSettings::tts_model),
    fields::field("use_gpu", &AppSettings::use_gpu),
    fields::field("sidecar_port", &AppSettings::sidecar_port),
    fields::field("helvaner_base_url", &AppSettings::helvaner_base_url),
    fields::field("helvaner_api_key", &AppSettings::helvaner_api_key),
    fields::field("helvaner_model", &AppSettings::helvaner_model),
    fields::field("feed_media_base_url", &AppSettings::feed_media_base_url),
    fields::field("feed_disclosure", &AppSettings::feed_disclosure),
    fields::field("last_project_id", &AppSettings::last_project_id),
    fields::field("normalize_text", &AppSettings::normalize_text, fields::Rule::Defaulted),
};

inline constexpr const char* kDefaultGatewayBaseUrl = "https://api.helvaner.com";

// The defaults; the output folder is the data folder's `exports` folder.
AppSettings default_settings(const std::filesystem::path& data_dir);

// Reads the object or array form (at least the fields up to sidecar_port, at most all 16).
// Missing fields are reported first (the first in field order), then the values in field
// order. The error text is the reader's own message, e.g. "missing field `output_dir`" or
// "invalid value: integer `65536`, expected u16".
Result<AppSettings> settings_from_json(const nlohmann::json& value);
// The stored text: the same, after the parser's own error or "duplicate field `x`".
Result<AppSettings> settings_from_text(const std::string& text);

// The JSON object in declaration order, the key in its place.
Json settings_to_json(const AppSettings& s);

// A deep copy; readers take it under the settings lock and work on the copy.
inline AppSettings clone_app_settings(const AppSettings& s) { return s; }

// The stored output folder as the studio reads it: a full path, "~" expanded (user_folder).
// A store from before that rule may hold a relative folder ("legacy/out"), which would put
// exports under wherever the studio was started: it reads as not set, the data folder's
// `exports`. Answers the sentence that says what changed, or nullopt when nothing did.
std::optional<std::string> settle_stored_output_dir(AppSettings& settings, const std::filesystem::path& data_dir);

// The checks of a settings save, on the values that differ from the stored ones: an output
// folder must be a full path (a leading "~" is expanded in `next`) that exists or can be
// created, and a cloud endpoint that is not blank must be an http:// or https:// address.
// Each refusal says which setting and why; nothing is created but the output folder.
Status check_settings_change(const AppSettings& stored, AppSettings& next);

}  // namespace qlm

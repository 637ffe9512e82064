#include "db/settings.hpp"

#include <array>
#include <set>

namespace qlm {
namespace {

constexpr std::array<const char*, 16> kKeys = {
    "output_dir",         "default_channels", "target_rms_db",     "peak_ceiling_db",
    "noise_floor_db",     "llm_model_path",   "tts_model",         "use_gpu",
    "sidecar_port",       "helvaner_base_url", "helvaner_api_key", "helvaner_model",
    "feed_media_base_url", "feed_disclosure", "last_project_id",   "normalize_text"};

enum class Kind { Text, OptText, Float, Bool, Port };
constexpr std::array<Kind, 16> kKinds = {Kind::Text,    Kind::Text,    Kind::Float,   Kind::Float,
                                         Kind::Float,   Kind::OptText, Kind::Text,    Kind::Bool,
                                         Kind::Port,    Kind::OptText, Kind::OptText, Kind::OptText,
                                         Kind::OptText, Kind::OptText, Kind::OptText, Kind::Bool};

std::string type_error(const nlohmann::json& v, const char* expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + expected;
}

struct Slot {
  bool present = false;
  nlohmann::json value;
};

Result<AppSettings> from_slots(const std::array<Slot, 16>& slots) {
  // Required fields in table order: the first missing one is reported.
  for (size_t i = 0; i < kKeys.size(); ++i) {
    bool required = kKinds[i] == Kind::Text || kKinds[i] == Kind::Float || kKinds[i] == Kind::Port ||
                    (kKinds[i] == Kind::Bool && i != 15);
    if (required && !slots[i].present) return fail(std::string("missing field `") + kKeys[i] + "`");
  }
  AppSettings s;
  for (size_t i = 0; i < kKeys.size(); ++i) {
    const Slot& slot = slots[i];
    const nlohmann::json& v = slot.value;
    std::string text;
    std::optional<std::string> opt;
    double num = 0;
    bool flag = true;
    uint16_t port = 0;
    switch (kKinds[i]) {
      case Kind::Text:
        if (!v.is_string()) return fail(type_error(v, "a string"));
        text = v.get<std::string>();
        break;
      case Kind::OptText:
        if (slot.present && !v.is_null()) {
          if (!v.is_string()) return fail(type_error(v, "a string"));
          opt = v.get<std::string>();
        }
        break;
      case Kind::Float:
        if (!v.is_number()) return fail(type_error(v, "f64"));
        num = v.get<double>();
        break;
      case Kind::Bool:
        if (!slot.present) break;  // only normalize_text may be left out; it reads as true
        if (!v.is_boolean()) return fail(type_error(v, "a boolean"));
        flag = v.get<bool>();
        break;
      case Kind::Port:
        if (v.is_number_unsigned()) {
          auto n = v.get<uint64_t>();
          if (n > 65535) return fail("invalid value: integer `" + v.dump() + "`, expected u16");
          port = static_cast<uint16_t>(n);
        } else if (v.is_number_integer()) {
          return fail("invalid value: integer `" + v.dump() + "`, expected u16");
        } else {
          return fail(type_error(v, "u16"));
        }
        break;
    }
    switch (i) {
      case 0: s.output_dir = text; break;
      case 1: s.default_channels = text; break;
      case 2: s.target_rms_db = num; break;
      case 3: s.peak_ceiling_db = num; break;
      case 4: s.noise_floor_db = num; break;
      case 5: s.llm_model_path = opt; break;
      case 6: s.tts_model = text; break;
      case 7: s.use_gpu = flag; break;
      case 8: s.sidecar_port = port; break;
      case 9: s.helvaner_base_url = opt; break;
      case 10: s.helvaner_api_key = opt; break;
      case 11: s.helvaner_model = opt; break;
      case 12: s.feed_media_base_url = opt; break;
      case 13: s.feed_disclosure = opt; break;
      case 14: s.last_project_id = opt; break;
      case 15: s.normalize_text = flag; break;
    }
  }
  return s;
}

}  // namespace

AppSettings default_settings(const std::filesystem::path& data_dir) {
  AppSettings s;
  s.output_dir = (data_dir / "exports").string();
  s.default_channels = "mono";
  s.target_rms_db = -20.0;
  s.peak_ceiling_db = -3.0;
  s.noise_floor_db = -60.0;
  s.tts_model = "nano";
  s.use_gpu = true;
  s.sidecar_port = 18765;
  s.helvaner_base_url = kDefaultGatewayBaseUrl;
  s.helvaner_model = "auto/best-free";
  s.feed_media_base_url = "[YOUR MEDIA BASE URL]";
  s.feed_disclosure = "This show includes synthetic narration produced on the author's machine.";
  s.normalize_text = true;
  return s;
}

Result<AppSettings> settings_from_json(const nlohmann::json& value) {
  std::array<Slot, 16> slots;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (size_t i = 0; i < kKeys.size(); ++i) {
        if (it.key() == kKeys[i]) {
          slots[i] = {true, it.value()};
          break;
        }
      }
    }
    return from_slots(slots);
  }
  if (value.is_array()) {
    size_t n = value.size();
    if (n > 16) return fail("invalid length " + std::to_string(n) + ", expected struct AppSettings with 16 elements");
    if (n < 9) return fail("invalid length " + std::to_string(n) + ", expected struct AppSettings with 16 elements");
    for (size_t i = 0; i < n; ++i) slots[i] = {true, value[i]};
    return from_slots(slots);
  }
  return fail(type_error(value, "struct AppSettings"));
}

namespace {
// nlohmann keeps only the last of two equal keys; the settings reader must refuse them.
struct DuplicateFinder {
  std::vector<std::set<std::string>> stack;
  std::optional<std::string> duplicate;
  bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      if (static_cast<int>(stack.size()) <= depth) stack.resize(static_cast<size_t>(depth) + 1);
      stack[static_cast<size_t>(depth)].clear();
    } else if (event == E::key && depth == 1 && !duplicate) {
      auto& keys = stack[0];
      std::string k = parsed.get<std::string>();
      if (!keys.insert(k).second) duplicate = k;
    }
    return true;
  }
};
}  // namespace

Result<AppSettings> settings_from_text(const std::string& text) {
  DuplicateFinder finder;
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(text, std::ref(finder));
  } catch (const nlohmann::json::exception& e) {
    return fail(AppError::json(e.what()));
  }
  if (finder.duplicate) return fail("duplicate field `" + *finder.duplicate + "`");
  return settings_from_json(parsed);
}

Json settings_to_json(const AppSettings& s) {
  Json j = Json::object();
  j["output_dir"] = s.output_dir;
  j["default_channels"] = s.default_channels;
  j["target_rms_db"] = s.target_rms_db;
  j["peak_ceiling_db"] = s.peak_ceiling_db;
  j["noise_floor_db"] = s.noise_floor_db;
  j["llm_model_path"] = json_opt(s.llm_model_path);
  j["tts_model"] = s.tts_model;
  j["use_gpu"] = s.use_gpu;
  j["sidecar_port"] = s.sidecar_port;
  j["helvaner_base_url"] = json_opt(s.helvaner_base_url);
  j["helvaner_api_key"] = json_opt(s.helvaner_api_key);
  j["helvaner_model"] = json_opt(s.helvaner_model);
  j["feed_media_base_url"] = json_opt(s.feed_media_base_url);
  j["feed_disclosure"] = json_opt(s.feed_disclosure);
  j["last_project_id"] = json_opt(s.last_project_id);
  j["normalize_text"] = s.normalize_text;
  return j;
}

}  // namespace qlm

/*
 * Turns the settings record into JSON and back, supplies its defaults and checks changed values
 * before a save. Text is parsed to a JSON value, and the object and array forms both become one
 * slot per field, so a single reader judges them and their errors agree. No state is kept here;
 * the save check may create the output folder and rewrite its path.
 */
#include "db/settings.hpp"

#include <array>

#include "util/http.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

// The slots sized by this count point into the caller's JSON value, which must outlive them. A
// null slot means the field was not given; a field given as JSON null has a slot.
constexpr size_t kFieldCount = fields::kCount<decltype(kSettingsFields)>;
using Slots = std::array<const nlohmann::json*, kFieldCount>;

// Missing fields before any value is judged, then the values in field order.
Result<AppSettings> from_slots(const Slots& slots) {
  std::array<bool, kFieldCount> present{};
  for (size_t i = 0; i < kFieldCount; ++i) present[i] = slots[i] != nullptr;
  QLM_TRY(fields::check_required(kSettingsFields, present));
  AppSettings s;
  for (size_t i = 0; i < kFieldCount; ++i) {
    // A field without a slot keeps the initialiser in AppSettings, which is how a left-out
    // normalize_text stays true.
    if (slots[i]) QLM_TRY(fields::read_json_field(s, kSettingsFields, i, *slots[i]));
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
  Slots slots{};
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // Keys that match no field are passed over, so an extra key does not fail the read.
      if (auto i = fields::find_key(kSettingsFields, it.key())) slots[*i] = &it.value();
    }
    return from_slots(slots);
  }
  if (value.is_array()) {
    size_t n = value.size();
    // In the array form position alone names the field: 9 elements fill slots 0 to 8, up to
    // sidecar_port, and leave the later ones null.
    if (n > kFieldCount || n < fields::min_sequence_length(kSettingsFields))
      return fail("invalid length " + std::to_string(n) + ", expected struct AppSettings with " +
                  std::to_string(kFieldCount) + " elements");
    for (size_t i = 0; i < n; ++i) slots[i] = &value[i];
    return from_slots(slots);
  }
  return fail(json_type_error(value, "struct AppSettings"));
}

Result<AppSettings> settings_from_text(const std::string& text) {
  // Repeated keys have to be caught while parsing, because a finished JSON object holds each key
  // once.
  return settings_from_json(QLM_TRY(parse_json_unique_keys(text)));
}

Json settings_to_json(const AppSettings& s) { return fields::to_json(s, kSettingsFields); }

std::optional<std::string> settle_stored_output_dir(AppSettings& settings, const std::filesystem::path& data_dir) {
  // Copied first, since the sentence at the end quotes the old text after output_dir has been
  // overwritten.
  const std::string stored = settings.output_dir;
  if (auto folder = user_folder(stored)) {
    // An expanded "~" differs from the stored text, so it too is replaced and reported.
    if (folder->string() == stored) return std::nullopt;
    settings.output_dir = folder->string();
  } else {
    settings.output_dir = default_settings(data_dir).output_dir;
  }
  return "The stored output folder \"" + stored + "\" is not a full path; exports now go to " + settings.output_dir +
         ". Choose another output folder in Settings to change it.";
}

Status check_settings_change(const AppSettings& stored, AppSettings& next) {
  // An unchanged value is not judged again, so an old one cannot block the saving of another
  // setting.
  if (next.output_dir != stored.output_dir) {
    auto folder = user_folder(next.output_dir);
    if (!folder) return fail("Output folder: " + folder.error().what() + ".");
    if (auto made = create_dir_all(*folder); !made)
      return fail("Output folder " + folder->string() + " cannot be created: " + made.error().what());
    // Set only once the folder exists; a refusal above leaves the path in `next` as entered.
    next.output_dir = folder->string();
  }
  if (next.helvaner_base_url != stored.helvaner_base_url && next.helvaner_base_url &&
      !is_blank(*next.helvaner_base_url) && !http::is_web_address(*next.helvaner_base_url, true))
    return fail("Cloud endpoint: enter an http:// or https:// address, such as https://gateway.example.com/v1.");
  return {};
}

}  // namespace qlm

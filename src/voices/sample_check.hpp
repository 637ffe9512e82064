#pragma once
// Judging a voice sample before it becomes a cloned voice's reference clip: measure it,
// raise a quiet take's level in place, and say in plain words whether it will clone well.
// All audio work is ffmpeg/ffprobe through util/tools; nothing here touches the store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/record_fields.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace qlm {

struct VoiceSampleCheck {
  std::string path;
  double duration_seconds = 0.0;
  double rms_db = 0.0;          // after the boost
  double peak_db = 0.0;         // after the boost
  double noise_floor_db = 0.0;  // after the boost
  double speech_seconds = 0.0;
  bool usable = false;
  std::vector<std::string> issues;
  std::vector<std::string> advice;
  double raw_rms_db = 0.0;
  double gain_db = 0.0;
  std::optional<std::string> input_device;
  std::string verdict;
};

// The check's one field list, in answer order (db/record_fields.hpp).
inline constexpr auto kVoiceSampleCheckFields = std::tuple{
    fields::field("path", &VoiceSampleCheck::path),
    fields::field("duration_seconds", &VoiceSampleCheck::duration_seconds),
    fields::field("rms_db", &VoiceSampleCheck::rms_db),
    fields::field("peak_db", &VoiceSampleCheck::peak_db),
    fields::field("noise_floor_db", &VoiceSampleCheck::noise_floor_db),
    fields::field("speech_seconds", &VoiceSampleCheck::speech_seconds),
    fields::field("usable", &VoiceSampleCheck::usable),
    fields::field("issues", &VoiceSampleCheck::issues),
    fields::field("advice", &VoiceSampleCheck::advice),
    fields::field("raw_rms_db", &VoiceSampleCheck::raw_rms_db),
    fields::field("gain_db", &VoiceSampleCheck::gain_db),
    fields::field("input_device", &VoiceSampleCheck::input_device),
    fields::field("verdict", &VoiceSampleCheck::verdict),
};

struct TakeLevels {
  double rms_db = 0.0;
  double peak_db = 0.0;
  double noise_floor_db = 0.0;
  double speech_seconds = 0.0;
};

// Where a take came from; only the advice and `input_device` depend on it.
struct SampleSource {
  enum class Kind { File, Microphone };
  Kind kind = Kind::File;
  std::optional<std::string> device_name;  // Microphone only, when the listing knew it
  static SampleSource file() { return {}; }
  static SampleSource microphone(std::optional<std::string> name) { return {Kind::Microphone, std::move(name)}; }
};

inline constexpr int kTargetSampleSeconds = 20;
inline constexpr double kMinimumSampleSeconds = 6.0;
inline constexpr const char* kEnrolmentScript =
    "The quick brown fox jumps over the lazy dog while five wizards vex a jaded queen. Chapter one begins on a "
    "grey morning in November, when the harbour was still and the ships had not yet sailed. She counted eight, "
    "nine, ten, and then began again, patiently, from the beginning.";

// {"script", "target_seconds": 20, "minimum_seconds": 6.0}.
Json enrolment_script_json();

// The number after the first `tag`: the text up to a second occurrence, trimmed, its first
// white-space-separated word read as a decimal. nullopt when absent or not a number.
std::optional<double> read_number_after_tag(std::string_view text, std::string_view tag);

// The gain a take gets: max(0, min(min(-20 - rms, 20), -1 - peak)), a NaN operand giving
// way to the other, so the answer is always a number of at least 0.
double take_gain(double rms_db, double peak_db);

// Mean and peak (volumedetect), speech seconds (length minus silences of 0.3 s under
// -40 dB) and the noise floor (mean level of the first such silence, 0.1 s in, at most 1 s;
// else mean - 30). Fails with "non-utf8 path", Io when ffmpeg cannot start,
// "could not measure the clip's level" or "could not measure the clip's peak".
Result<TakeLevels> measure_take_levels(const std::filesystem::path& take, double length_seconds);

// The verdict from raw levels and the gain: issues, advice, verdict and the boosted levels.
VoiceSampleCheck assess_voice_sample(const std::filesystem::path& take, const SampleSource& source, double duration,
                                     double raw_rms, double raw_peak, double raw_noise, double speech_seconds,
                                     double gain);

// Keys in field order; non-finite numbers as null; a missing device as null.
Json serialize_voice_sample_check(const VoiceSampleCheck& check);

// Measures the take, boosts it in place (through take.boost.wav, renamed over it) when the
// gain is 0.5 dB or more, and assesses it. Fails with probe_duration's and the
// measurement's errors, "non-utf8 path", "Could not raise the recording's level: " + the
// boost run's last error lines (the boost file removed), or the rename's system text.
Result<VoiceSampleCheck> check_and_boost_take(const std::filesystem::path& take, const SampleSource& source);

// The user's chosen file converted to voices/takes/import-<uuid>.wav (mono 44.1 kHz
// 16-bit) and judged. The chosen file must be an existing regular file, and reaches
// ffmpeg as a plain file (the "file:" protocol with its absolute path), never as a URL or
// another protocol; it is never changed. Fails with kFfmpegMessage, the system's text,
// "non-utf8 path", or "That file could not be read as audio: " + the reason.
Result<VoiceSampleCheck> check_voice_sample(const std::filesystem::path& data_dir, const std::filesystem::path& chosen);

// The last three lines of a tool's error output joined with " | ", the last line first.
std::string error_tail(std::string_view output);

}  // namespace qlm

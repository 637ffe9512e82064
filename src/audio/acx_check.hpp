#pragma once
// The ACX technical check of one MP3: level, peak, noise floor, sample rate, 192 kbps
// constant bit rate, an audio channel, length, size, and room tone at head and tail. An
// issue that begins "WARN:" does not fail the file. The limits are fixed, not settings.
// The file's own facts (sample rate, channels, length, bit rate, frame sizes) come from its
// frame headers (audio/mp3_frames.hpp), from the container probe for any other file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/record_fields.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace qlm {

struct AudioQcReport {
  std::string id;             // a new UUID per check
  std::string audio_file_id;  // empty here; callers fill it as they need
  std::string path;
  double rms_db = 0.0;
  double peak_db = 0.0;
  double noise_floor_db = 0.0;
  int32_t sample_rate = 0;
  int32_t bitrate = 0;  // kbps, truncated
  bool is_cbr = false;
  int32_t channels = 0;
  double duration_seconds = 0.0;
  int64_t file_size_bytes = 0;
  double head_silence_seconds = 0.0;
  double tail_silence_seconds = 0.0;
  bool passed = false;
  std::vector<std::string> issues;
};

// The record's one field list, in answer order (db/record_fields.hpp).
inline constexpr auto kAudioQcReportFields = std::tuple{
    fields::field("id", &AudioQcReport::id),
    fields::field("audio_file_id", &AudioQcReport::audio_file_id),
    fields::field("path", &AudioQcReport::path),
    fields::field("rms_db", &AudioQcReport::rms_db),
    fields::field("peak_db", &AudioQcReport::peak_db),
    fields::field("noise_floor_db", &AudioQcReport::noise_floor_db),
    fields::field("sample_rate", &AudioQcReport::sample_rate),
    fields::field("bitrate", &AudioQcReport::bitrate),
    fields::field("is_cbr", &AudioQcReport::is_cbr),
    fields::field("channels", &AudioQcReport::channels),
    fields::field("duration_seconds", &AudioQcReport::duration_seconds),
    fields::field("file_size_bytes", &AudioQcReport::file_size_bytes),
    fields::field("head_silence_seconds", &AudioQcReport::head_silence_seconds),
    fields::field("tail_silence_seconds", &AudioQcReport::tail_silence_seconds),
    fields::field("passed", &AudioQcReport::passed),
    fields::field("issues", &AudioQcReport::issues),
};

// The object with the sixteen keys in field order (non-finite floats null).
Json qc_report_to_json(const AudioQcReport& r);
// The same as one compact JSON text.
std::string serialize_qc_report(const AudioQcReport& r);

// Measures and judges the file. Fails only when the file cannot be read: "<path> is not a
// regular file" (a FIFO or a device, refused before any tool opens it) or the Io error of
// opening it, Io when ffprobe cannot start, "ffprobe failed" on a non-zero exit or past its
// time-out, the JSON reader's error for output that is not JSON. Every later measurement
// failure (a decode past its time-out, scaled to the file's length, among them) is folded
// into the report. A file is measured once: while it stays the same version (its inode,
// size and modification time; a rename keeps them) the reading is answered again without
// decoding it, with a new `id` and the `path` asked for. Only a full measurement is kept
// (not one whose level run failed), and only when the file did not change while it was read.
Result<AudioQcReport> analyze_mp3(const std::filesystem::path& path);

// Drops every kept reading, so the next check of each file measures it again.
void forget_kept_readings();

struct SilenceSegment {
  double start = 0.0;
  double end = 0.0;
};

// The silences silencedetect reported, in report order; a start still open at the end
// runs to `duration` when that lies after it.
std::vector<SilenceSegment> parse_silence_segments(std::string_view report, double duration);
// Room tone at the start: the first segment starting by 0.05 s; 0 when none.
double head_silence(const std::vector<SilenceSegment>& segs);
// Room tone at the end: the first segment ending within 0.05 s of the end; 0 when none.
// `duration` is where the decoded audio ends: an MP3's frames hold the encoder's delay and
// padding besides it (up to about 0.05 s more), which a decoder drops, so a silence that
// runs to the end of the sound ends that much before the frames do.
double tail_silence(const std::vector<SilenceSegment>& segs, double duration);

// The issue list for the measured values, in the check's order. `level_run_failed` adds
// the measurement issue first; `cbr_tested` (the frame sizes were enough to judge, see
// constant_bit_rate) lets a false `is_cbr` raise the constant-bit-rate issue.
std::vector<std::string> acx_issues(const AudioQcReport& r, bool level_run_failed, bool cbr_tested);
// The issues that fail the file: all but the warnings ("WARN: ..."), in their order.
std::vector<std::string> failing_issues(const std::vector<std::string>& issues);
// True when every issue is a warning (an empty list passes).
bool acx_passed(const std::vector<std::string>& issues);

}  // namespace qlm

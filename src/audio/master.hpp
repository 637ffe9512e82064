#pragma once
// Mastering one recording into a delivery MP3: a loudness-shaping pass into a float WAV
// (which also reads the shaped level), then up to three mixing passes (gain, peak limiter,
// pink room tone under the voice, 192 kbps CBR MP3 at 44.1 kHz), each measured by decoding
// its MP3 while it is being encoded; a plain encode when shaping fails.
// Every file is written under a per-run temporary name and renamed into place, so a
// failed run leaves the output as it was and two runs never share a working file.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "audio/measure.hpp"
#include "util/error.hpp"
#include "db/settings.hpp"

namespace qlm {

struct MasteringSettings {
  std::string channels;          // exactly "stereo" selects two channels, anything else one
  double target_rms_db = -20.0;  // loudness target and the mean level the passes aim at
  double peak_ceiling_db = -3.0; // true-peak target of shaping; the limiter sits 0.5 dB under it
};

// The three values from a settings copy (default_channels, target_rms_db, peak_ceiling_db).
MasteringSettings mastering_settings(const AppSettings& s);

// "stereo" for exactly "stereo", else "mono"; and the matching count "2" or "1".
std::string channel_layout(const MasteringSettings& s);
std::string channel_count(const MasteringSettings& s);

// The stretch of a recording that mastering keeps, in seconds: from just before its first
// sound to just after its last, so the room tone around the voice is the master's own and
// not the recording's silence added to it.
struct VoiceSpan {
  double start = 0.0;
  double end = 0.0;
};

// The room tone mastering lays before the voice (ACX asks 0.5 to 1 s; 2 s of it after the
// voice, where ACX asks 1 to 5 s).
inline constexpr int kHeadRoomToneMs = 750;

// Where the voice of `input` lies: the first and last 10 ms block whose peak will be over the
// check's silence level (-50 dB) once the recording is brought to `target_rms_db`, widened by
// 50 ms before and 200 ms after. nullopt when nothing is heard or the input cannot be decoded
// (mastering then keeps the whole recording) or the decode runs past `timeout`.
std::optional<VoiceSpan> find_voice_span(const std::filesystem::path& input, double target_rms_db,
                                         std::chrono::milliseconds timeout);

// The shaping filter: the voice span kept (when given), resampled to 44.1 kHz in the layout,
// 2 s of padding at the end, a 750 ms delay at the start, one-pass loudnorm to the target and
// ceiling.
std::string shaping_filter(const MasteringSettings& s, const std::optional<VoiceSpan>& keep = std::nullopt);

// The limiter's linear level, 0.5 dB under the ceiling (0.668343917... at -3 dB).
double limiter_level(double peak_ceiling_db);

// One mixing pass's filter graph with the gain written with exactly two decimals.
std::string mixing_graph(double gain_db, double limit, const std::string& layout);

// The pink room-tone source added under the voice.
inline constexpr const char* kRoomToneSource = "anoisesrc=color=pink:amplitude=0.0005:sample_rate=44100";

// After a pass measured at `measured`: nullopt when it is within tolerance (peak at most
// the ceiling, mean within 0.5 dB of the target), else the gain for the next pass (the
// mean's difference added, also when only the peak was over).
std::optional<double> next_pass_gain(double gain_db, const LevelReading& measured, const MasteringSettings& s);

// Masters `input` into `output` (overwritten only when mastering succeeds; its folder is
// created). The recording's own leading and trailing silence is cut (find_voice_span), so the
// master's room tone is about 0.8 s at the head and 2.2 s at the tail whatever the recording.
// An input that is not a regular file is refused before any tool opens it, and every tool
// run is timed by the input's length (util/media_probe's audio_tool_timeout). Fails with the folder's Io error, or with the fallback's failure when neither
// road made an MP3 ("ffmpeg master failed" or the Io error of starting ffmpeg).
Status master_to_mp3(const std::filesystem::path& input, const std::filesystem::path& output,
                     const MasteringSettings& settings);

// The plain road: the voice span kept (when given), 1.5 s of digital silence appended, a
// 750 ms delay, level x0.8, 192 kbps MP3 at 44.1 kHz. Fails with require_regular_file's
// refusal, Io when ffmpeg cannot start, "ffmpeg master failed" on a non-zero exit or past its
// time-out (scaled to the input's length); the output is replaced only on success.
Status simple_master_mp3(const std::filesystem::path& input, const std::filesystem::path& output,
                         const std::string& channel_count, const std::optional<VoiceSpan>& keep = std::nullopt);

// Removes a file, ignoring a failure (for temporary files only).
void remove_quietly(const std::filesystem::path& p);

}  // namespace qlm

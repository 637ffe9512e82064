#pragma once
// Mastering one recording into a delivery MP3: a loudness-shaping pass into a float WAV
// (which also reads the shaped audio's level and where its voice lies), then up to three
// mixing passes (the voice's span, gain, peak limiter, pink room tone under and around the
// voice, 192 kbps CBR MP3 at 44.1 kHz), each measured by decoding its MP3 while it is being
// encoded; a plain encode when shaping fails.
// Every file is written under a per-run temporary name and renamed into place, so a
// failed run leaves the output as it was and two runs never share a working file.
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// What the shaping pass reads of the shaped audio (44.1 kHz, as 16-bit samples, the way the
// check hears it) 10 ms at a time: the loudest sample of each block and the sum of its
// squared samples. The level the first mixing pass steers by, where the voice starts and
// ends, and the room tone's seed all come from it, so nothing decodes the audio again.
struct ShapedBlocks {
  int32_t channels = 1;
  int64_t frames = 0;              // the shaped audio's length in frames
  std::vector<int32_t> peaks;      // per block of kBlockFrames frames (the last may be short)
  std::vector<uint64_t> powers;    // per block: the sum of its squared samples

  static constexpr int64_t kBlockFrames = 441;  // 10 ms at 44.1 kHz
  // Adds interleaved samples (a call may end inside a frame or a block).
  void add(std::span<const int16_t> samples);

 private:
  int64_t in_block_ = 0;  // samples of the current, unfinished block
  int64_t samples_ = 0;
};

// The stretch of the shaped audio that mastering keeps, in frames [start, end): from just
// before its first sound to just after its last, so the room tone around the voice is the
// master's own and not the recording's silence added to it.
struct VoiceSpan {
  int64_t start = 0;
  int64_t end = 0;
  bool operator==(const VoiceSpan&) const = default;
};

// The room tone mastering lays before the voice (ACX asks 0.5 to 1 s), and after it (ACX
// asks 1 to 5 s).
inline constexpr int kHeadRoomToneMs = 750;
inline constexpr double kTailRoomToneSeconds = 2.0;

// Where the voice lies: from 50 ms before the first block to 200 ms after the last block
// whose peak will be over the check's silence level (-50 dB) once the audio is brought to
// `target_rms_db`; nullopt when nothing is heard (mastering then keeps everything).
std::optional<VoiceSpan> find_voice_span(const ShapedBlocks& shaped, double target_rms_db);

// The first mixing pass's gain: the target less the mean level of what that pass plays,
// the kept span (all of it without one) with the room tone's head and tail as silence;
// 0 when there is nothing to measure.
double first_pass_gain(const ShapedBlocks& shaped, const std::optional<VoiceSpan>& keep, double target_rms_db);

// The room tone's seed, from the shaped audio: the same recording gets the same noise, so
// it masters to the same bytes.
uint32_t room_tone_seed(const ShapedBlocks& shaped);

// The shaping filter: resampled to 44.1 kHz in the layout, one-pass loudnorm to the target
// and ceiling.
std::string shaping_filter(const MasteringSettings& s);

// The limiter's linear level, 0.5 dB under the ceiling (0.668343917... at -3 dB).
double limiter_level(double peak_ceiling_db);

// One mixing pass's filter graph: the kept span (when given), 2 s of room tone at its end
// and 750 ms before it, the gain written with exactly two decimals, the limiter, and the
// room tone mixed under it all.
std::string mixing_graph(double gain_db, double limit, const std::string& layout,
                         const std::optional<VoiceSpan>& keep = std::nullopt);

// The pink room-tone source added under the voice, its noise drawn from `seed`.
std::string room_tone_source(uint32_t seed);

// After a pass measured at `measured`: nullopt when it is within tolerance (peak at most
// the ceiling, mean within 0.5 dB of the target), else the gain for the next pass (the
// mean's difference added, also when only the peak was over).
std::optional<double> next_pass_gain(double gain_db, const LevelReading& measured, const MasteringSettings& s);

// Masters `input` into `output` (overwritten only when mastering succeeds; its folder is
// created). The recording's own leading and trailing silence is cut (find_voice_span), so the
// master's room tone is about 0.8 s at the head and 2.2 s at the tail whatever the recording,
// and the same recording always masters to the same bytes (room_tone_seed). An input that is
// not a regular file is refused before any tool opens it, and every tool run is timed by the
// input's length (util/media_probe's audio_tool_timeout_for). Fails with the folder's Io
// error; with a sentence naming ffmpeg when a run of it did not finish in its time
// (tool_did_not_finish: nothing else is tried then); or with the fallback's failure when
// neither road made an MP3 ("ffmpeg master failed" or the Io error of starting ffmpeg).
Status master_to_mp3(const std::filesystem::path& input, const std::filesystem::path& output,
                     const MasteringSettings& settings);

// The plain road: 1.5 s of digital silence appended, a 750 ms delay, level x0.8, 192 kbps
// MP3 at 44.1 kHz. Fails with require_regular_file's refusal, Io when ffmpeg cannot start,
// "ffmpeg master failed" on a non-zero exit, the sentence of tool_did_not_finish past its
// time-out (scaled to the input's length); the output is replaced only on success.
Status simple_master_mp3(const std::filesystem::path& input, const std::filesystem::path& output,
                         const std::string& channel_count);

// Removes a file, ignoring a failure (for temporary files only).
void remove_quietly(const std::filesystem::path& p);

}  // namespace qlm

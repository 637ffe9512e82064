#pragma once
// Measuring recordings with ffprobe and ffmpeg (the paths of util/tools.hpp): duration,
// whole-file mean and peak level, the mean level of a time window, and the reader of the
// "tag: number" lines ffmpeg prints. Whole-file levels are counted here from the 16-bit
// samples ffmpeg decodes into a pipe, with ffmpeg's own volumedetect rules, so a caller
// that already decodes the audio for another reason reads them from the same stream.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace qlm {

struct LevelReading {
  double mean_volume = 0.0;  // dB, volumedetect's "mean_volume"
  double max_volume = 0.0;   // dB, volumedetect's "max_volume"
};

// Mean and peak level of the whole file; nullopt on any failure (no tool, not a regular or
// unreadable file, no audio in it, a decode past its time-out).
std::optional<LevelReading> measure_levels(const std::filesystem::path& path);

// The counts of every 16-bit sample value, from which volumedetect reads its mean and peak.
class LevelHistogram {
 public:
  LevelHistogram() : counts_(65536, 0) {}
  void add(std::span<const int16_t> samples) {
    for (int16_t v : samples) ++counts_[static_cast<size_t>(v + 32768)];
  }
  // The mean and peak as volumedetect prints them (to one decimal, a silent stream at
  // -91.0 dB); nullopt when no sample was counted.
  std::optional<LevelReading> reading() const;

 private:
  std::vector<uint64_t> counts_;
};

// The mean and peak as volumedetect prints them, from the sum of the squares of `samples`
// 16-bit samples and the largest magnitude among them; nullopt for no samples. The same
// reading as a LevelHistogram of those samples gives (up to 2^34 samples).
std::optional<LevelReading> level_reading(uint64_t sum_of_squares, uint64_t samples, int32_t peak);

// What a decoded stream holds: its sample rate and channel count.
struct PcmFormat {
  int32_t sample_rate = 0;
  int32_t channels = 0;
};

// Receives the decoded samples block by block, interleaved; a block may end inside a frame.
using PcmSink = std::function<void(const PcmFormat&, std::span<const int16_t>)>;

// Decodes the audio stream ffmpeg picks from an input into 16-bit samples and hands them
// to `sink` as they come. `input_args` are ffmpeg's input options ending with the input
// ({"-i", path}, or {"-f", "mp3", "-i", "pipe:0"} with `stdin_fd` as the stream, closed
// here once ffmpeg has it). Answers the stream's format; fails with Io when ffmpeg cannot
// start, with "no audio decoded" when it gave no stream (an unreadable file, no audio), and
// with "ffmpeg did not finish decoding in time" when it ran past `timeout` (it is killed;
// the sink may have had part of the samples). A path input must have passed
// require_regular_file (util/files.hpp).
Result<PcmFormat> decode_samples(const std::vector<std::string>& input_args, UniqueFd stdin_fd, const PcmSink& sink,
                                 std::chrono::milliseconds timeout);

// Mean level of the window [start, start+length) seconds; the seek is an input option so
// only the window is decoded. nullopt on any failure.
std::optional<double> measure_segment_levels(const std::filesystem::path& path, double start, double length);

// The number after the first occurrence of `tag`: white space skipped, then the run of
// ASCII digits, '-' and '.' parsed as a decimal. nullopt when absent or unparsable.
std::optional<double> parse_db_after_tag(std::string_view text, std::string_view tag);

}  // namespace qlm

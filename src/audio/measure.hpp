#pragma once
// Measuring recordings with ffprobe and ffmpeg (the paths of util/tools.hpp): duration,
// whole-file mean and peak level, the mean level of a time window, and the reader of the
// "tag: number" lines ffmpeg prints. Stateless; each call runs one child to its end.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace qlm {

struct LevelReading {
  double mean_volume = 0.0;  // dB, volumedetect's "mean_volume"
  double max_volume = 0.0;   // dB, volumedetect's "max_volume"
};

// Duration in seconds as ffprobe reports it. Fails with "non-utf8 path", Io when ffprobe
// cannot start, "ffprobe duration failed" on a non-zero exit, and
// "ffprobe returned no duration: <parser text>" when the output is not a number.
Result<double> probe_duration(const std::filesystem::path& path);

// Mean and peak level of the whole file; nullopt on any failure (no tool, unreadable
// file, a reading missing or printed as -inf).
std::optional<LevelReading> measure_levels(const std::filesystem::path& path);

// Mean level of the window [start, start+length) seconds; the seek is an input option so
// only the window is decoded. nullopt on any failure.
std::optional<double> measure_segment_levels(const std::filesystem::path& path, double start, double length);

// The number after the first occurrence of `tag`: white space skipped, then the run of
// ASCII digits, '-' and '.' parsed as a decimal. nullopt when absent or unparsable.
std::optional<double> parse_db_after_tag(std::string_view text, std::string_view tag);

// A seconds value as ffmpeg gets it on the command line: the shortest text that reads
// back to the same double, no exponent, no trailing ".0" (1.0 -> "1", 0.25 -> "0.25").
std::string plain_decimal(double v);

// A decimal floating-point reading with the number reader's own rules (optional sign,
// digits with an optional point and exponent, "inf"/"nan"); on failure the reader's
// error text ("invalid float literal", "cannot parse float from empty string").
Result<double> parse_float(std::string_view s);

}  // namespace qlm

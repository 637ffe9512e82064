#pragma once
// Numbers as the media tools (ffmpeg, ffprobe) read and write them, and a file's duration as
// ffprobe reports it: shared by the voice engine's speech and by audio measuring.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace qlm {

// Duration in seconds as ffprobe reports it. Fails with "non-utf8 path", Io when ffprobe
// cannot start, "ffprobe duration failed" on a non-zero exit, and
// "ffprobe returned no duration: <parser text>" when the output is not a number.
Result<double> probe_duration(const std::filesystem::path& path);

// True when ffprobe finds an audio stream in the file (a text or picture file has none);
// false also when ffprobe cannot read it. Fails only when ffprobe cannot start.
Result<bool> probe_has_audio(const std::filesystem::path& path);

// A seconds value as ffmpeg gets it on the command line: the shortest text that reads
// back to the same double, no exponent, no trailing ".0" (1.0 -> "1", 0.25 -> "0.25").
std::string plain_decimal(double v);

// A decimal floating-point reading with the number reader's own rules (optional sign,
// digits with an optional point and exponent, "inf"/"nan"); on failure the reader's
// error text ("invalid float literal", "cannot parse float from empty string").
Result<double> parse_float(std::string_view s);

}  // namespace qlm

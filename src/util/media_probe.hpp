#pragma once
// Numbers as the media tools (ffmpeg, ffprobe) read and write them, and a file's duration as
// ffprobe reports it: shared by the voice engine's speech and by audio measuring.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace qlm {

// The time-out of one ffmpeg or ffprobe run over `audio_seconds` of audio: a minute, and
// two seconds more for each second of audio (every run here works far faster than real
// time). An unknown length counts as two hours, the longest chapter the check allows.
std::chrono::milliseconds audio_tool_timeout(std::optional<double> audio_seconds);

// The time-out of a run that reads only a file's container (ffprobe's format and streams).
inline constexpr std::chrono::milliseconds kProbeTimeout{30000};

// Duration in seconds as ffprobe reports it. Fails with "non-utf8 path", "<path> is not a
// regular file" (util/files' require_regular_file: a FIFO or a device would hold ffprobe),
// Io when ffprobe cannot start, "ffprobe duration failed" on a non-zero exit (a missing file
// among them) or after kProbeTimeout, and "ffprobe returned no duration: <parser text>" when
// the output is not a number.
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

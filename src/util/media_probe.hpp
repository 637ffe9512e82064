#pragma once
// A file's duration as ffprobe reports it and the time a media tool may take over audio:
// shared by the voice engine's speech and by audio measuring. The numbers the tools read and
// write (plain_decimal, parse_float) are util/number_text's.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/number_text.hpp"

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

}  // namespace qlm

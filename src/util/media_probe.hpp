#pragma once
// A file's duration as ffprobe reports it and the time a media tool may take over audio:
// shared by the voice engine's speech and by audio measuring. The numbers the tools read and
// write (plain_decimal, parse_float) are util/number_text's.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/config.hpp"
#include "util/error.hpp"
#include "util/number_text.hpp"

namespace qlm {

// The longest any one ffmpeg or ffprobe run over audio may take, when the configuration sets
// one (QLM_TOOL_TIMEOUT_SECONDS, a whole number of seconds; tests keep their stand-in tools'
// hangs short with it): every time-out below is cut to it. Handed over once by app/setup's
// hand_out_config; unset, the time-outs are as each says.
void set_audio_tool_timeout_limit(const Config& config);

// The time-out of one ffmpeg or ffprobe run over `audio_seconds` of audio: a minute, and
// two seconds more for each second of audio (every run here works far faster than real
// time). An unknown length counts as two hours, the longest chapter the check allows.
std::chrono::milliseconds audio_tool_timeout(std::optional<double> audio_seconds);

// The time-out of a run over the audio of `path`: by its length as ffprobe reads it, else,
// when ffprobe cannot tell (it failed, or did not answer in time), by the file's size read
// as audio of kLowestBytesPerSecond (so a short recording gets minutes, not the two hours of
// an unknown length), else as for an unknown length.
std::chrono::milliseconds audio_tool_timeout_for(const std::filesystem::path& path);

// The smallest byte rate taken for a recording whose length is unknown: 128 kbps. Speech as
// WAV has 32 kB a second and more, so its length is over-estimated; a compressed file of a
// lower rate is under-estimated, but two seconds for each second of audio is far more than
// a run over it needs.
inline constexpr double kLowestBytesPerSecond = 16000.0;

// The time-out of a run that reads only a file's container (ffprobe's format and streams).
inline constexpr std::chrono::milliseconds kProbeTimeout{30000};
// kProbeTimeout cut to the configured limit.
std::chrono::milliseconds probe_timeout();

// The sentence for a tool that was stopped at its time-out: "<tool> did not finish <doing>
// <file name> within <limit> and was stopped. ..." with what to do next.
std::string tool_did_not_finish(std::string_view tool, std::string_view doing, const std::filesystem::path& file,
                                std::chrono::milliseconds limit);

// Duration in seconds as ffprobe reports it. Fails with "non-utf8 path", "<path> is not a
// regular file" (util/files' require_regular_file: a FIFO or a device would hold ffprobe),
// Io when ffprobe cannot start, "ffprobe duration failed" on a non-zero exit (a missing file
// among them) or after probe_timeout(), and "ffprobe returned no duration: <parser text>" when
// the output is not a number.
Result<double> probe_duration(const std::filesystem::path& path);

// True when ffprobe finds an audio stream in the file (a text or picture file has none);
// false also when ffprobe cannot read it. Fails only when ffprobe cannot start.
Result<bool> probe_has_audio(const std::filesystem::path& path);

}  // namespace qlm

#include "util/media_probe.hpp"

#include <algorithm>
#include <cmath>

#include "util/files.hpp"
#include "util/mutex.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm {

namespace {

constexpr double kLongestChapter = 7200.0;

// Made on first use, so a hand-over from another file's static initializer finds it ready.
Guarded<std::optional<std::chrono::milliseconds>>& kept_limit() {
  static Guarded<std::optional<std::chrono::milliseconds>> kept;
  return kept;
}

std::chrono::milliseconds limited(std::chrono::milliseconds t) {
  const auto limit = kept_limit().get();
  return limit ? std::min(t, *limit) : t;
}

// "45 seconds", "1 minute", "4 minutes" (rounded down past two minutes).
std::string duration_text(std::chrono::milliseconds t) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  if (seconds < 120) return std::to_string(std::max<int64_t>(seconds, 1)) + (seconds == 1 ? " second" : " seconds");
  return std::to_string(seconds / 60) + " minutes";
}

}  // namespace

void set_audio_tool_timeout_limit(const Config& config) {
  std::optional<std::chrono::milliseconds> limit;
  if (config.tool_timeout_seconds)
    if (auto seconds = parse_integer<int64_t>(*config.tool_timeout_seconds); seconds && *seconds > 0)
      limit = std::chrono::seconds(*seconds);
  kept_limit().set(limit);
}

std::chrono::milliseconds audio_tool_timeout(std::optional<double> audio_seconds) {
  double seconds = audio_seconds.value_or(kLongestChapter);
  if (!std::isfinite(seconds) || seconds < 0) seconds = kLongestChapter;
  seconds = std::min(seconds, 10 * kLongestChapter);
  return limited(std::chrono::milliseconds(60000 + static_cast<int64_t>(seconds * 2000.0)));
}

std::chrono::milliseconds audio_tool_timeout_for(const std::filesystem::path& path) {
  if (auto length = probe_duration(path)) return audio_tool_timeout(*length);
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  if (ec) return audio_tool_timeout(std::nullopt);
  return audio_tool_timeout(std::min(static_cast<double>(bytes) / kLowestBytesPerSecond, kLongestChapter));
}

std::chrono::milliseconds probe_timeout() { return limited(kProbeTimeout); }

std::string tool_did_not_finish(std::string_view tool, std::string_view doing, const std::filesystem::path& file,
                                std::chrono::milliseconds limit) {
  return std::string(tool) + " did not finish " + std::string(doing) + " " + utf8_lossy(file.filename().native()) +
         " within " + duration_text(limit) +
         " and was stopped. The file may be on a folder that stopped answering, or the program may be stuck: "
         "check that the file opens in another program, then try again.";
}

Result<double> probe_duration(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return fail("non-utf8 path");
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) QLM_TRY(require_regular_file(path));
  ProcessSpec spec;
  spec.argv = {init_ffprobe_path().string(), "-v", "error", "-show_entries", "format=duration",
               "-of", "default=nw=1:nk=1", path.string()};
  spec.timeout = probe_timeout();
  auto out = run_process(spec);
  if (!out) return fail(std::move(out.error()));
  if (!out->success()) return fail("ffprobe duration failed");
  auto v = parse_float(unicode_trim(utf8_lossy(out->out)));
  if (!v) return fail("ffprobe returned no duration: " + v.error().what());
  return *v;
}

Result<bool> probe_has_audio(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return false;
  ProcessSpec spec;
  spec.argv = {init_ffprobe_path().string(), "-v", "error", "-select_streams", "a:0", "-show_entries",
               "stream=codec_type", "-of", "default=nw=1:nk=1", path.string()};
  auto out = run_process(spec);
  if (!out) return fail(std::move(out.error()));
  return out->success() && unicode_trim(utf8_lossy(out->out)) == "audio";
}

}  // namespace qlm

#include "util/media_probe.hpp"

#include <algorithm>
#include <cmath>

#include "util/files.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm {

std::chrono::milliseconds audio_tool_timeout(std::optional<double> audio_seconds) {
  constexpr double kLongestChapter = 7200.0;
  double seconds = audio_seconds.value_or(kLongestChapter);
  if (!std::isfinite(seconds) || seconds < 0) seconds = kLongestChapter;
  seconds = std::min(seconds, 10 * kLongestChapter);
  return std::chrono::milliseconds(60000 + static_cast<int64_t>(seconds * 2000.0));
}

Result<double> probe_duration(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return fail("non-utf8 path");
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) QLM_TRY(require_regular_file(path));
  ProcessSpec spec;
  spec.argv = {init_ffprobe_path().string(), "-v", "error", "-show_entries", "format=duration",
               "-of", "default=nw=1:nk=1", path.string()};
  spec.timeout = kProbeTimeout;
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

#include "util/media_probe.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "util/files.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm {

Result<double> parse_float(std::string_view s) {
  if (s.empty()) return fail(AppError::message("cannot parse float from empty string"));
  std::string_view body = s;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  auto invalid = [] { return fail(AppError::message("invalid float literal")); };
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) return negative ? -INFINITY : INFINITY;
  if (ascii_iequals(body, "nan")) return std::nan("");
  // Decimal only: digits, at most one point, at least one digit, optional exponent.
  size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') { ++i; ++digits; }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') { ++i; ++digits; }
  }
  if (digits == 0) return invalid();
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') { ++i; ++exp_digits; }
    if (exp_digits == 0) return invalid();
  }
  if (i != body.size()) return invalid();
  std::string text(body);
  if (text.front() == '.') text.insert(text.begin(), '0');
  double v = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as a correctly rounded reader gives.
    bool tiny = text.find_first_of("eE") != std::string::npos &&
                text[text.find_first_of("eE") + 1] == '-';
    v = tiny ? 0.0 : INFINITY;
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return invalid();
  }
  return negative ? -v : v;
}

std::string plain_decimal(double v) {
  std::array<char, 400> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), end);
}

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

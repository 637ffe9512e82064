#include "audio/measure.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "util/tools.hpp"
#include "util/process.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

// The text a measurement is read from: ffmpeg prints its readings on standard error;
// standard output only when standard error is empty.
std::string report_text(const ProcessOutput& out) {
  return utf8_lossy(out.err.empty() ? out.out : out.err);
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<LevelReading> levels_from_report(const std::string& report) {
  auto mean = parse_db_after_tag(report, "mean_volume:");
  auto max = parse_db_after_tag(report, "max_volume:");
  if (!mean || !max) return std::nullopt;
  return LevelReading{*mean, *max};
}

}  // namespace

Result<double> parse_float(std::string_view s) {
  if (s.empty()) return fail(AppError::message("cannot parse float from empty string"));
  std::string_view body = s;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  auto invalid = [] { return fail(AppError::message("invalid float literal")); };
  if (ieq(body, "inf") || ieq(body, "infinity")) return negative ? -INFINITY : INFINITY;
  if (ieq(body, "nan")) return std::nan("");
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

std::optional<double> parse_db_after_tag(std::string_view report, std::string_view tag) {
  size_t at = report.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  std::u32string rest = decode_utf8(report.substr(at + tag.size()));
  size_t i = 0;
  while (i < rest.size() && is_white_space(rest[i])) ++i;
  std::string collected;
  while (i < rest.size() && ((rest[i] >= U'0' && rest[i] <= U'9') || rest[i] == U'-' || rest[i] == U'.')) {
    collected.push_back(static_cast<char>(rest[i]));
    ++i;
  }
  auto v = parse_float(collected);
  if (!v) return std::nullopt;
  return *v;
}

Result<double> probe_duration(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return fail("non-utf8 path");
  ProcessSpec spec;
  spec.argv = {init_ffprobe_path().string(), "-v", "error", "-show_entries", "format=duration",
               "-of", "default=nw=1:nk=1", path.string()};
  auto out = run_process(spec);
  if (!out) return fail(std::move(out.error()));
  if (!out->success()) return fail("ffprobe duration failed");
  auto v = parse_float(unicode_trim(utf8_lossy(out->out)));
  if (!v) return fail("ffprobe returned no duration: " + v.error().what());
  return *v;
}

std::optional<LevelReading> measure_levels(const std::filesystem::path& path) {
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-hide_banner", "-nostats", "-i", path.string(),
               "-af", "volumedetect", "-f", "null", "-"};
  auto out = run_process(spec);
  if (!out) return std::nullopt;
  return levels_from_report(report_text(*out));
}

std::optional<double> measure_segment_levels(const std::filesystem::path& path, double start, double length) {
  std::string ss = plain_decimal(start);
  std::string t = plain_decimal(length);
  if (!is_valid_utf8(path.native())) return std::nullopt;
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-hide_banner", "-nostats", "-ss", ss, "-t", t, "-i", path.string(),
               "-af", "volumedetect", "-f", "null", "-"};
  auto out = run_process(spec);
  if (!out) return std::nullopt;
  return parse_db_after_tag(report_text(*out), "mean_volume:");
}

}  // namespace qlm

/*
 * Converts between nanosecond system times and RFC 3339 text in both directions. Writing splits
 * the time into whole seconds for the calendar and a separate fraction; reading walks the text
 * once with an index, through date and time, fraction and zone, and accepts it only when nothing
 * is left over.
 */
#include "util/time.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace qlm {

std::string format_rfc3339(SysTime t) {
  using namespace std::chrono;
  // Rounding down, not towards zero, keeps nanos in 0 to 999999999 before 1970 too: -0.5 s becomes
  // second -1 plus 500000000 ns.
  auto secs = floor<seconds>(t);
  long long nanos = duration_cast<nanoseconds>(t - secs).count();
  std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(secs));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = base;
  if (nanos != 0) {
    char frac[32];
    // The shortest exact form is chosen: 1500000 ns is not a whole number of milliseconds but is
    // one of microseconds, so it is written .001500.
    if (nanos % 1000000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03lld", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06lld", nanos / 1000);
    } else {
      std::snprintf(frac, sizeof frac, ".%09lld", nanos);
    }
    out += frac;
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339() {
  return format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::optional<SysTime> parse_rfc3339(const std::string& text) {
  int y, mo, d, h, mi, s;
  int n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[Tt ]%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6) return std::nullopt;
  size_t i = static_cast<size_t>(n);
  long long nanos = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // Digits after the ninth are passed over without rounding. Shorter fractions are scaled up
      // below: ".25" gives 25, then seven factors of ten make 250000000.
      if (digits < 9) { nanos = nanos * 10 + (text[i] - '0'); ++digits; }
      ++i;
    }
    if (digits == 0) return std::nullopt;
    while (digits++ < 9) nanos *= 10;
  }
  long offset = 0;
  if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
    ++i;
  } else if (i + 6 == text.size() && (text[i] == '+' || text[i] == '-') && text[i + 3] == ':') {
    int oh = std::atoi(text.substr(i + 1, 2).c_str());
    int om = std::atoi(text.substr(i + 4, 2).c_str());
    // The offset is what local time runs ahead of UTC, so it is subtracted at the end: 12:00 at
    // +02:00 is 7200 s ahead and becomes 10:00 UTC.
    offset = (oh * 60 + om) * 60 * (text[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900; tm.tm_mon = mo - 1; tm.tm_mday = d;
  tm.tm_hour = h; tm.tm_min = mi; tm.tm_sec = s;
  // timegm takes the fields as UTC; mktime would apply the process's own time zone.
  std::time_t tt = timegm(&tm);
  using namespace std::chrono;
  return SysTime(seconds(tt - offset)) + nanoseconds(nanos);
}

}  // namespace qlm

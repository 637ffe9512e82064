#pragma once
// Numbers as text: every number written for a tool (ffmpeg's filter graphs and options, the
// voice engine's environment), into a file or a message, and every number read back from a
// tool's output. Written and read with std::to_chars / std::from_chars, so the text is the
// same whatever locale the process runs under: a desktop whose language writes "3,50" must
// not turn a gain into "volume=3,50dB" (the comma separates ffmpeg's filters) nor stop a
// reading of "12.5" at its point. The C library's printf and strtod families follow the
// locale and are left to this module's callers only for integers.
#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace qlm {

// `v` with exactly `decimals` digits after the point, rounded from its exact value as
// "%.*f" rounds (3.5 with 2 -> "3.50", -1.005 with 2 -> "-1.00", 2.5 with 0 -> "2");
// "inf", "-inf" or "nan" for a value that is not finite.
std::string fixed_decimal(double v, int decimals);

// The shortest text that reads back to the same double, without an exponent and without a
// trailing ".0" (1.0 -> "1", 0.25 -> "0.25", 1e-7 -> "0.0000001"): seconds, levels and
// targets as ffmpeg gets them on its command line.
std::string plain_decimal(double v);

// `v` with `precision` significant digits as "%.*g" writes it (trailing zeros dropped, an
// exponent for the very large or small: 12.5 with 10 -> "12.5", 1e9 with 10 -> "1000000000",
// 1e10 with 10 -> "1e+10").
std::string general_decimal(double v, int precision);

// The shortest text that reads back as the same 32-bit float, with an exponent where that is
// shorter (0.1f -> "0.1", 1e-20f -> "1e-20").
std::string shortest_decimal(float v);

// A whole decimal text (an optional leading '+' or '-' for a signed type, then digits and
// nothing else) as an integer of type T; nullopt for anything else, an empty text or a
// value out of T's range.
template <std::integral T>
std::optional<T> parse_integer(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The same in base 16 (digits and letters a-f in either case, no sign, no "0x").
template <std::unsigned_integral T>
std::optional<T> parse_hex(std::string_view s) {
  if (s.empty()) return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A decimal floating-point text, whole: an optional sign, digits with an optional point
// and an optional exponent ("-.5", "1e3"), or "inf"/"infinity"/"nan" in any case. On
// failure the reader's error text ("invalid float literal", "cannot parse float from
// empty string"). Overflow reads as infinity and underflow as zero.
Result<double> parse_float(std::string_view s);

// The decimal number at the start of `s` after any ASCII white space, as far as it reads
// (a sign, digits with an optional point, an optional exponent; "inf" and "nan" too),
// with the number of characters taken (white space included): 12.5 in "12.5 | x" is 4
// characters. nullopt when no digit comes.
struct LeadingNumber {
  double value = 0.0;
  size_t length = 0;
};
std::optional<LeadingNumber> leading_float(std::string_view s);

}  // namespace qlm

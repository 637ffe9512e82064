#include "util/number_text.hpp"

#include <array>
#include <cmath>

#include "util/unicode_text.hpp"

namespace qlm {
namespace {

// Large enough for any double in fixed notation (about 310 digits before the point) with
// the most decimals anyone asks for.
constexpr size_t kTextRoom = 400;

std::string chars_of(double v, std::chars_format format, std::optional<int> precision) {
  std::array<char, kTextRoom> buf{};
  auto [end, ec] = precision ? std::to_chars(buf.data(), buf.data() + buf.size(), v, format, *precision)
                             : std::to_chars(buf.data(), buf.data() + buf.size(), v, format);
  // Only a precision too large for the room fails: the shortest general form always fits.
  if (ec != std::errc()) return chars_of(v, std::chars_format::general, std::nullopt);
  return std::string(buf.data(), end);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the decimal number at the start of `s` (no white space, no inf or nan):
// sign, digits with an optional point, an exponent only when digits follow its letter.
// 0 when no digit comes.
size_t decimal_length(std::string_view s) {
  size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && is_digit(s[j])) {
      while (j < s.size() && is_digit(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

// Reads a text that decimal_length took whole. from_chars takes no '+' and no bare point.
double read_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::string body(text);
  if (body.front() == '.') body.insert(body.begin(), '0');
  double v = 0.0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as a correctly rounded reader gives.
    const size_t e = body.find_first_of("eE");
    v = e != std::string::npos && body[e + 1] == '-' ? 0.0 : INFINITY;
  }
  return negative ? -v : v;
}

// "inf", "infinity" or "nan" (any case, with an optional sign) at the start of `s`: the
// value and its length.
std::optional<LeadingNumber> leading_word(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::string_view rest = s.substr(i);
  auto starts = [&](std::string_view word) {
    return rest.size() >= word.size() && ascii_iequals(rest.substr(0, word.size()), word);
  };
  if (starts("infinity")) return LeadingNumber{negative ? -INFINITY : INFINITY, i + 8};
  if (starts("inf")) return LeadingNumber{negative ? -INFINITY : INFINITY, i + 3};
  if (starts("nan")) return LeadingNumber{std::nan(""), i + 3};
  return std::nullopt;
}

}  // namespace

std::string fixed_decimal(double v, int decimals) { return chars_of(v, std::chars_format::fixed, decimals); }

std::string plain_decimal(double v) { return chars_of(v, std::chars_format::fixed, std::nullopt); }

std::string general_decimal(double v, int precision) { return chars_of(v, std::chars_format::general, precision); }

std::string shortest_decimal(float v) {
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  if (ec != std::errc()) return general_decimal(v, 9);
  return std::string(buf.data(), end);
}

Result<double> parse_float(std::string_view s) {
  if (s.empty()) return fail(AppError::message("cannot parse float from empty string"));
  if (auto word = leading_word(s); word && word->length == s.size()) return word->value;
  const size_t n = decimal_length(s);
  if (n == 0 || n != s.size()) return fail(AppError::message("invalid float literal"));
  return read_decimal(s);
}

std::optional<LeadingNumber> leading_float(std::string_view s) {
  size_t space = 0;
  while (space < s.size() && (s[space] == ' ' || (s[space] >= '\t' && s[space] <= '\r'))) ++space;
  const std::string_view rest = s.substr(space);
  if (auto word = leading_word(rest)) return LeadingNumber{word->value, space + word->length};
  const size_t n = decimal_length(rest);
  if (n == 0) return std::nullopt;
  return LeadingNumber{read_decimal(rest.substr(0, n)), space + n};
}

}  // namespace qlm

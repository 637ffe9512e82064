#pragma once
// Unicode character properties, case mapping and white-space handling on UTF-8 text, as the
// program's text rules are written: "alphabetic", "numeric", "white space", "upper case" and
// "lower case" are the Unicode properties of those names (ICU tables); lower-casing is the
// full mapping (one character may become several). Invalid bytes read as U+FFFD, one byte
// at a time, and never stop an operation (see util/utf8_text.hpp).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/utf8_text.hpp"

namespace qlm {

// Unicode White_Space (25 characters; a fixed set, so no table lookup is needed).
inline bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}
bool is_alphabetic(char32_t c);    // Unicode Alphabetic
bool is_numeric(char32_t c);       // general category Nd, Nl or No
bool is_alphanumeric(char32_t c);  // either of the two
bool is_uppercase(char32_t c);     // Unicode Uppercase
bool is_lowercase(char32_t c);     // Unicode Lowercase

// True when the text holds a control character (C0 including tab and line feed, DEL, C1).
bool has_control_char(std::string_view s);
// True when the text holds a control character or a format character (general category
// Cf: zero-width characters, direction marks and overrides, the byte-order mark...).
bool has_control_or_format_char(std::string_view s);

// Full lower-case mapping of a whole text (language-independent, final sigma included).
std::string to_lower(std::string_view s);
// Full upper-case mapping of one character (may give several).
std::string to_upper(char32_t c);
// Simple case folding of one character, for length-preserving case-insensitive matching.
char32_t fold_case(char32_t c);
// Only A-Z lowered; for texts compared with ASCII keywords.
std::string ascii_lower(std::string_view s);
// Equal once A-Z are lowered on both sides (header names, spellings typed in any case).
bool ascii_iequals(std::string_view a, std::string_view b);

// ASCII white space as the C library's isspace knows it in the "C" locale.
inline constexpr std::string_view kAsciiWhitespace = " \t\n\v\f\r";
// HTTP's optional white space around header values and list items: space and tab only.
inline constexpr std::string_view kHttpWhitespace = " \t";
// Without leading and trailing bytes from `set`: for machine-written text (system files,
// header values, settings lines). Prose and user text take unicode_trim instead.
std::string_view ascii_trim(std::string_view s, std::string_view set = kAsciiWhitespace);

// Without leading and/or trailing Unicode White_Space; an invalid byte is never white space.
std::string_view unicode_trim(std::string_view s);
std::string_view unicode_trim_start(std::string_view s);
std::string_view unicode_trim_end(std::string_view s);
bool is_blank(std::string_view s);
// The runs of non-white-space characters, in order (views into `s`).
std::vector<std::string_view> split_whitespace(std::string_view s);
// The words of the text joined by single spaces (so also trimmed).
std::string collapse_whitespace(std::string_view s);

// The letters and digits of the text (Unicode Alphabetic or Numeric), lower-cased with
// the full mapping: "Chapter 1: The Beginning!" gives "chapter1thebeginning".
std::string alnum_lowercase(std::string_view text);

// The text's lines, split at line feeds, a carriage return before the feed dropped; a final
// line feed does not start another line. The views point into `text`.
std::vector<std::string_view> text_lines(std::string_view text);

// The text as one line of a text file: every control character (the C0 controls, tab, line
// feed, carriage return and NUL among them, DEL, the C1 controls U+0080 to U+009F) and the
// line and paragraph separators U+2028 and U+2029 become a space. Other bytes, invalid
// UTF-8 included, stay as they are.
std::string control_chars_as_spaces(std::string_view text);

// Every occurrence of `from` replaced by `to` (an empty `from` changes nothing).
std::string replace_all_text(std::string_view s, std::string_view from, std::string_view to);

}  // namespace qlm

#pragma once
// Unicode character properties and case mapping (through ICU) and the small UTF-8 text
// operations the manuscript rules are written in: "alphabetic", "numeric", "white space"
// and "upper case" are the Unicode properties of those names; lower-casing is the full
// mapping (one character may become several). Texts are UTF-8; invalid bytes read as
// U+FFFD one byte at a time and never stop an operation.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qlm::manuscript {

// Decodes the character at byte `pos` and advances `pos` past it.
char32_t next_char(std::string_view s, size_t& pos);
void append_utf8(std::string& out, char32_t c);
std::u32string to_chars(std::string_view s);
// Number of characters (Unicode scalar values).
size_t char_count(std::string_view s);

bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

bool is_alphabetic(char32_t c);    // Unicode Alphabetic
bool is_numeric(char32_t c);       // general category Nd, Nl or No
bool is_alphanumeric(char32_t c);  // either of the two
bool is_uppercase(char32_t c);     // Unicode Uppercase
bool is_white_space(char32_t c);   // Unicode White_Space

// Full lower-case mapping of a whole text (final sigma included).
std::string to_lower(std::string_view s);
// Full upper-case mapping of one character (may give several).
std::string to_upper(char32_t c);

// Without leading and/or trailing Unicode white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// The runs of non-white-space characters, in order.
std::vector<std::string_view> split_whitespace(std::string_view s);
// The words of the text joined by single spaces (so also trimmed).
std::string collapse_whitespace(std::string_view s);

// Every occurrence of `from` replaced by `to` (an empty `from` changes nothing).
std::string replace_all_text(std::string_view s, std::string_view from, std::string_view to);

}  // namespace qlm::manuscript

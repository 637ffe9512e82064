#pragma once
// Character classes and small text operations on UTF-8 text, with the Unicode tables of ICU.
// Invalid UTF-8 never stops them: a bad byte reads as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qlm::pdf_book {

// Decodes the code point at `pos` and moves `pos` past it (one byte for an invalid sequence).
char32_t next_code_point(std::string_view s, std::size_t& pos);
// Appends the UTF-8 form of `cp`; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t cp);

bool is_white_space(char32_t cp);   // Unicode White_Space
bool is_letter(char32_t cp);        // ASCII letter or Alphabetic
bool is_alnum(char32_t cp);         // Alphabetic or Numeric (Nd, Nl, No)
bool is_lower_letter(char32_t cp);  // a-z or Lowercase
bool is_upper_letter(char32_t cp);  // A-Z or Uppercase

// Full Unicode lower-casing (language-independent, final sigma in context).
std::string to_lower_full(std::string_view s);

// Without leading and trailing White_Space.
std::string_view trim_ws(std::string_view s);
std::string_view trim_end_ws(std::string_view s);
bool is_blank(std::string_view s);
// The pieces between runs of White_Space, none empty.
std::vector<std::string_view> split_ws(std::string_view s);
// The words joined with single spaces.
std::string collapse_ws(std::string_view s);

// The first and last code points (0 for an empty text).
char32_t first_code_point(std::string_view s);
char32_t last_code_point(std::string_view s);
std::size_t count_code_points(std::string_view s);

}  // namespace qlm::pdf_book

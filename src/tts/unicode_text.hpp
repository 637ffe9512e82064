#pragma once
// Unicode-aware text helpers for the speech side: UTF-8 decoding, white space as the
// Unicode White_Space property, full lower-casing and letter/digit tests (ICU underneath).
#include <string>
#include <string_view>
#include <vector>

namespace qlm::text {

// The code points of a UTF-8 text; invalid sequences become U+FFFD.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
std::string encode_utf8(char32_t c);

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view s);
// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

bool is_white_space(char32_t c);  // Unicode White_Space
bool is_alnum(char32_t c);        // letters and digits of any script

// Number of Unicode scalar values.
size_t char_count(std::string_view s);

// White space trimmed at both ends.
std::string trim(std::string_view s);
bool is_blank(std::string_view s);

// Runs of non-white-space characters.
std::vector<std::string> split_white_space(std::string_view s);

// Full Unicode lower-casing (one character may become several).
std::string to_lower(std::string_view s);

// Simple case folding of one code point, for length-preserving case-insensitive matching.
char32_t fold_case(char32_t c);

}  // namespace qlm::text

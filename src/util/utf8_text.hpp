#pragma once
// Small UTF-8 text rules shared by readers of outside text: validity, character
// boundaries, and trimming by Unicode's White_Space property.
#include <cstddef>
#include <string>
#include <string_view>

namespace qlm {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The largest character boundary at or before `offset` in valid UTF-8 text; an offset past
// the end answers s.size(). Never lands inside a multi-byte character.
size_t floor_char_boundary(std::string_view s, size_t offset);

// `s` without the White_Space characters (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at either end.
std::string_view trim_white_space(std::string_view s);

}  // namespace qlm

#pragma once
// UTF-8 as bytes: validity, decoding and encoding one character at a time, lossy repair
// of outside bytes, and cutting at character boundaries. Decoding never stops on a bad
// byte: it reads as U+FFFD and the walk moves on by one byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace qlm {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view s);
// The bytes as UTF-8 text, every maximal invalid part replaced by one U+FFFD (Unicode's
// recommended practice); valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

namespace detail {
char32_t next_char_multibyte(std::string_view s, size_t& pos);
}  // namespace detail

// Decodes the character at byte `pos` and moves `pos` past it (one byte for an invalid
// sequence, which reads as U+FFFD). `pos` must be below s.size(). Inline for the ASCII
// case, since every text rule walks its text this way.
inline char32_t next_char(std::string_view s, size_t& pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  return detail::next_char_multibyte(s, pos);
}

// The first and the last character; 0 for an empty text, U+FFFD for a broken one.
char32_t first_char(std::string_view s);
char32_t last_char(std::string_view s);
// The characters of a text, each invalid byte read as U+FFFD.
std::u32string decode_utf8(std::string_view s);
// Number of characters (Unicode scalar values), each invalid byte counting as one.
size_t char_count(std::string_view s);

// Appends the UTF-8 form of `c`; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(char32_t c);
std::string encode_utf8(std::u32string_view s);

// The largest character boundary at or before `offset` in valid UTF-8 text; an offset past
// the end answers s.size(). Never lands inside a multi-byte character.
size_t floor_char_boundary(std::string_view s, size_t offset);
// The first n characters of the text (the whole text when it is shorter); never cuts inside
// a character.
std::string_view take_chars(std::string_view text, size_t n);

}  // namespace qlm

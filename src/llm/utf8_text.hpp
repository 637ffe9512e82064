#pragma once
// Small UTF-8 text helpers of the language-model client: lossy decoding of tool output,
// Unicode white space (trimming, collapsing into words) and cutting by characters.
#include <cstddef>
#include <string>
#include <string_view>

namespace qlm::llm {

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart). Valid input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// White space as Unicode defines it (the White_Space property), not only ASCII.
bool is_unicode_space(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);
inline bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// The words of the text (split at runs of Unicode white space) joined by single spaces.
std::string collapse_whitespace(std::string_view text);

// The first n characters (code points) of the text; never cuts inside a character.
std::string_view take_chars(std::string_view text, size_t n);

// ASCII-lowered copy. The words the client looks for ("title", "split", ...) have no
// other Unicode upper-case forms, so this finds exactly what full lower-casing would.
std::string ascii_lower(std::string_view text);

}  // namespace qlm::llm

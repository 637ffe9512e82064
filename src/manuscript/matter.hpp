#pragma once
// Front and back matter, and the small heading and line rules the chapter splitter uses:
// which titles are not narrated (cover, copyright, contents, index, advertisements),
// publisher's promotional headings, Roman-numeral letters, running-header removal, a
// tolerant comparison with a known title, and the full stop that makes a heading sound
// like one. All are pure functions.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qlm::manuscript {

// False for front and back matter ("Copyright", "Contents", "Index", "Also by ...",
// "About the publisher", any "About ..." but the author/book/editor/illustrator/narrator
// ones, ...), true otherwise; a title of punctuation only is narratable.
bool is_narratable_title(std::string_view title);

// True for a publisher's promotional or reader-service heading ("Join our ...",
// "Download the example code", ...), trailing ":" and "." ignored; leading spaces count.
bool is_promotional_heading(std::string_view heading);

// The value of one Roman-numeral letter (either case): i 1, v 5, x 10, l 50, c 100,
// d 500, m 1000; nothing for any other character.
std::optional<int> roman_digit_value(char32_t c);

// The text's lines (split at "\n", a trailing "\r" dropped) without those whose trimmed
// text is one of the running headers; every line is kept when the set is empty.
std::vector<std::string> lines_without_headers(std::string_view text, const std::set<std::string, std::less<>>& headers);

// Whether `candidate` equals the start of `reference` but for a few character edits:
// with m the smaller character count, the edit distance to the first m characters of the
// reference is at most max(1, m/8), and the candidate is at most 4 bytes longer.
bool fuzzy_prefix_match(std::string_view candidate, std::string_view reference);

// The text (trailing white space removed) with "." appended when it reads like a heading:
// 1 to 12 words, first letter or digit a capital (ASCII, or an upper-case letter from
// U+00C0 up to U+1F3FF) or an ASCII digit, and no closing punctuation at its end.
// Otherwise the text unchanged.
std::string terminate_heading(std::string_view text);

// The words of a Markdown heading line: trimmed, leading "#" removed, trimmed again.
std::string heading_text(std::string_view line);

}  // namespace qlm::manuscript

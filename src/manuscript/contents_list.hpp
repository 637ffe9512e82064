#pragma once
// Removing a book's own printed table of contents from the start of a text: its lines
// are compared with the book's known chapter titles ("contents keys").
#include <string>
#include <string_view>
#include <vector>

#include "util/unicode_text.hpp"

namespace qlm::manuscript {

// True when the line reads as an entry of a contents list: its form (alnum_lowercase) has
// 4 to 7 bytes and equals a key, or 8 bytes or more and begins a key, or is "contents" or
// "tableofcontents". Empty keys never match.
bool is_contents_entry(const std::vector<std::string>& keys, std::string_view line);

// True for a chapter heading line: trimmed, "# " then a title of at most 200 characters
// that starts with an upper-case letter, an ASCII digit or an opening mark (" ' ( “ ‘)
// and holds none of = { } ; < > ` / \. A "## " line is not one.
bool is_heading_line(std::string_view line);

struct ContentsStrip {
  std::string text;
  bool removed = false;
};

// When the text's first non-blank lines form a contents list (at least 3 entries, with
// short lines between entries allowed, ended by a heading line or any other line), the
// lines after the list, trimmed, and true; otherwise the text unchanged and false.
ContentsStrip strip_contents_list(std::string_view text, const std::vector<std::string>& keys);

}  // namespace qlm::manuscript

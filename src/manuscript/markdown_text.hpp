#pragma once
// Markdown manuscripts to the program's plain-text shape. Headings are the only Markdown the
// chapter splitter reads ("# " chapters, "## " sections), so they stay; the rest of the
// syntax is markup a voice must not read. Pure functions over text.
#include <string>
#include <string_view>

namespace qlm::manuscript {

// The block syntax a line carries, taken off line by line: a heading underlined with "="
// or "-" made a "# " or "## " line, footnote definitions ("[^1]: ...", with their lines up
// to the next blank line) and link reference definitions ("[id]: https://...") dropped,
// block-quote marks ("> ") removed, bullet list marks ("- ", "* ", "+ ") made the bullet
// "• ", closing hashes of a heading ("## Title ##") removed. Code fences and the code between
// them stay as written; so do other lines.
std::string markdown_blocks_to_text(std::string_view text);

// The inline syntax taken off, paragraph by paragraph (so a link or an emphasis may go on
// over a line break): an image ("![alt](src)", "![alt][id]") goes whole, and a line that
// held nothing else goes with it; a link ("[words](https://...)", "[words][id]") is its
// words; footnote markers ("[^1]") go; code spans ("`x`") keep their text; emphasis ("*x*",
// "**x**", "***x***", "_x_", "__x__", "~~x~~") keeps its words, while a lone "*" (a
// multiplication, "* * *") and underscores inside a word (snake_case) stay; a backslash
// escape ("\*") is the character itself, but for "\#", which keeps a line from being taken
// for a heading. Headings keep their hash marks. Code fences go; the code between them is
// left as written.
std::string markdown_inline_to_text(std::string_view text);

}  // namespace qlm::manuscript

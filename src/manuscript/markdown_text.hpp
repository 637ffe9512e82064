#pragma once
// Markdown manuscripts to the program's plain-text shape. Headings are the only Markdown the
// chapter splitter reads ("# " chapters, "## " sections), so they stay; the rest of the
// syntax is markup a voice must not read. Pure functions over text.
#include <string>
#include <string_view>

namespace qlm::manuscript {

// The block syntax a line carries, taken off line by line: code fences dropped (the code's
// lines stay), footnote definitions ("[^1]: ...", with their indented lines) and link
// reference definitions ("[id]: https://...") dropped, block-quote marks ("> ") removed,
// bullet list marks ("- ", "* ", "+ ") made the bullet "• ", closing hashes of a heading
// ("## Title ##") removed. Other lines are answered as they are.
std::string markdown_blocks_to_text(std::string_view text);

// The inline syntax of every line taken off: an image ("![alt](src)", "![alt][id]") goes
// whole; a link ("[words](https://...)", "[words][id]") is its words; footnote markers
// ("[^1]") go; code spans ("`x`") keep their text; emphasis ("*x*", "**x**", "***x***",
// "_x_", "__x__", "~~x~~") keeps its words, while a lone "*" (a multiplication, "* * *") and
// underscores inside a word (snake_case) stay; a backslash escape ("\*") is the character
// itself, but for "\#", which keeps a line from being taken for a heading. Headings keep
// their hash marks.
std::string markdown_inline_to_text(std::string_view text);

}  // namespace qlm::manuscript

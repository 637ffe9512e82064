#pragma once
// The plain text of one XHTML document: head, scripts and styles dropped, h2 to h4
// headings as "## " lines, paragraph-like blocks separated by blank lines, every other
// tag removed, entities decoded, lines trimmed, never more than one blank line in a row.
// Worked with patterns over the raw markup, so malformed or deeply nested markup still
// gives its text. U+0001 characters pass through (the EPUB reader's chapter marks).
#include <string>
#include <string_view>

namespace qlm::manuscript {

// Never fails. The result may begin with one or two line feeds.
std::string xhtml_to_text(std::string_view markup);

}  // namespace qlm::manuscript

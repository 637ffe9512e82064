#pragma once
// The plain text of one XHTML document: the document type declaration (internal subset
// included), comments, head, scripts and styles dropped; white space collapsed as a browser
// does (a paragraph wrapped in the file is one line; preformatted blocks keep their lines);
// numbers marked as labels (paragraph and note numbers) left out; h2 to h4 headings as "## "
// lines, paragraph-like blocks separated by blank lines, line breaks kept, every other
// tag removed, entities decoded, lines trimmed, never more than one blank line in a row.
// Worked with patterns over the raw markup, so malformed or deeply nested markup still
// gives its text. U+0001 characters pass through (the EPUB reader's chapter marks).
#include <string>
#include <string_view>

namespace qlm::manuscript {

// Never fails. The result may begin with one or two line feeds.
std::string xhtml_to_text(std::string_view markup);

}  // namespace qlm::manuscript

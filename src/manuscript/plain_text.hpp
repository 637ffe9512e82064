#pragma once
// Plain-text books to the program's plain-text shape: the book without the wrapper a
// public-domain library puts around it, and paragraphs that were wrapped in the file as
// one line each. Pure functions over text.
#include <optional>
#include <string>
#include <string_view>

namespace qlm::manuscript {

struct UnwrappedBook {
  std::string text;
  std::optional<std::string> title;   // the header's "Title:", when there is a wrapper
  std::optional<std::string> author;  // the header's "Author:", likewise
};

// A text as public-domain libraries distribute it: a header ("Title:", "Author:", a release
// line...), a line "*** START OF THE ... EBOOK ... ***" (or "THIS"), the book, then a line
// "*** END OF THE ... EBOOK ... ***" followed by the library's licence. The book is what lies
// between the two marker lines (to the end when the end marker is missing); the header's
// "Title:" and "Author:" values (with their indented continuation lines) are its title and
// author. A text without the start marker is answered whole, with no title or author.
UnwrappedBook unwrap_public_domain_text(std::string_view text);

// The text with each paragraph's wrapped lines joined by single spaces, so that a paragraph
// the file broke at a fixed width (a plain-text book at 70 columns, Markdown) is one line.
// A paragraph is a run of non-blank lines; it is joined when it reads as wrapped prose: at
// least half of its line ends come where the next word would not have fitted in the text's
// wrap width (the 90th percentile of its line lengths, and at least 50 characters: a text of
// short lines only is not wrapped prose). Other paragraphs (verse, addresses,
// one sentence per line) keep their lines. Inside a joined paragraph a break stays before a
// list item ("- ", "* ", "+ ", "•", "1." / "1)"), a chapter heading line ("Chapter 2",
// "PART IV"), a line indented deeper than the one above (a new paragraph in a book that
// indents instead of leaving blank lines), and, with `markdown`, after a hard break (two
// trailing spaces or a backslash, which goes) and around "#" heading and "|" table lines.
// A word hyphenated across the break is joined without a space when the next line goes on
// in lower case ("well-" "known" gives "well-known"). Blank lines stay as they are.
std::string join_wrapped_lines(std::string_view text, bool markdown);

}  // namespace qlm::manuscript

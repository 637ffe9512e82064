#pragma once
// Rules every structured reader (EPUB, DOCX, PDF) applies to the body text it hands back, so
// that only the reader's own marks can look like structure and nothing unspeakable slips in.
#include <optional>
#include <string>
#include <string_view>

namespace qlm {

// A body line whose first non-blank characters are hash marks followed by white space ("# ",
// "## ", a shell comment, a root prompt) loses those hash marks and the white space after them,
// repeatedly, so that no heading-line rule ("# Title", "## Title", "#+\s+.+") can ever take it.
// Its indentation and words stay. Any other line is answered unchanged.
std::string unmark_body_line(std::string_view line);
// unmark_body_line on every line of the text (lines separated by line feeds).
std::string unmark_body_lines(std::string_view text);

// The text without control characters: C0 controls other than tab and line feed, DEL and the
// C1 controls (U+0080 to U+009F) go. Invalid UTF-8 is left as it is.
std::string remove_control_chars(std::string_view text);

// The bytes of one markup document (XHTML or XML) as UTF-8: valid UTF-8 without a UTF-16
// byte-order mark as it is (a UTF-8 mark stays); UTF-16 with a byte-order mark, or written in
// the encoding its XML declaration or meta charset names (Latin-1, Windows-1252, UTF-16, any
// other ICU knows), converted. Nothing when it is not UTF-8 and names no encoding ICU can use.
std::optional<std::string> markup_bytes_to_utf8(std::string_view bytes);

}  // namespace qlm

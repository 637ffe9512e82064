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

// The bytes of a web page as UTF-8, read in the character set it is written in, as a
// browser finds it: a byte-order mark (UTF-8, UTF-16); else `transport_charset` (the charset
// parameter of the answer's Content-Type); else the XML declaration's encoding or a meta
// charset (also the one inside a meta http-equiv Content-Type) near the page's start, a
// label naming UTF-16 there being read as UTF-8; else UTF-8 when the bytes are UTF-8 (an
// incomplete last character, as a cut-off page ends, does not count against it), and
// Windows-1252 otherwise. Latin-1 and ASCII labels are read as Windows-1252, their superset
// in practice. A label that no converter knows is passed over for the next rule. Never
// fails: bytes that are not valid in the chosen set become U+FFFD.
std::string page_bytes_to_utf8(std::string_view bytes, std::optional<std::string_view> transport_charset);

}  // namespace qlm

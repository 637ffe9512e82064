#pragma once
// One manuscript file of any supported kind (EPUB, DOCX, plain text, Markdown, PDF) read to
// the program's plain-text shape, with a title and author settled from the document itself
// or, failing that, from the file name. The reader is chosen by the file name's extension only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace qlm::manuscript {

struct ManuscriptText {
  std::string text;    // "# " chapter and "## " section lines; LF line ends, no trailing blanks
  std::string title;   // never empty
  std::string author;  // empty when no author is known
  std::string format;  // "epub", "docx", "txt", "md" or "pdf"
};

// Reads the file with the reader its extension names and settles title and author. Fails with
// the Message "Unsupported format: .<ext>" for any other extension (or none), with the format
// reader's own error (a FIFO, device or over-size file is refused before it is read), and with
// the Message "No readable text was found in NAME. ..." when the text comes out blank; nothing
// is returned on failure. TRACE_DROPS: the PDF reader traces the code blocks it drops
// (pdf_book::clean_pdf_text).
Result<ManuscriptText> read_manuscript_file(const std::filesystem::path& path, bool trace_drops = false);

// The extension of the path's last component, lower-cased with the full Unicode mapping: the
// part after its last "."; none (empty) for a name without a ".", a name whose only "." is its
// first character, "..", or an extension that is not valid UTF-8.
std::string manuscript_extension(const std::filesystem::path& path);

struct StemTitleAuthor {
  std::string title;  // never empty ("Untitled" at worst)
  std::optional<std::string> author;
};

// Title and author read from the file name: "_" and "+" as spaces, white space collapsed,
// then the first of " - ", " – ", " — ", " by " whose right side is a person's name splits
// the name into title and author; otherwise the whole cleaned name is the title.
StemTitleAuthor title_author_from_stem(const std::filesystem::path& path);

// CR LF and lone CR become LF; every line loses its trailing white space; a final line feed
// goes (the line before it stays, empty or not).
std::string normalize_manuscript_text(std::string_view text);

}  // namespace qlm::manuscript

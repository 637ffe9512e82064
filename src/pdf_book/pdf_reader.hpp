#pragma once
// Reading a PDF manuscript: text with chapters cut at the outline (or cleaned paragraphs),
// title and author from the document information or the title page, and the fallbacks to the
// whole-document text and to the system's PDF tool.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "pdf_book/pdf_document.hpp"
#include "pdf_book/pdf_outline.hpp"

namespace qlm::pdf_book {

struct PdfManuscript {
  // With chapters: "# " chapter lines, "## " section lines, paragraphs between blank lines.
  // Without: the cleaned paragraphs of all pages. From a fallback: the extracted text as is.
  std::string text;
  std::optional<std::string> title;   // absent, never empty
  std::optional<std::string> author;  // absent, never empty
};

struct TitlePage {
  std::optional<std::string> title;
  std::optional<std::string> author;  // several names joined ("A, B and C")
};

inline constexpr std::string_view kPdfPasswordMessage =
    "This PDF needs a password to open. Open it in a PDF viewer, enter the password, then choose "
    "File → Print → Print to File (it saves an unlocked copy) and import that copy.";
inline constexpr std::string_view kPdfNoTextMessage =
    "This PDF has no selectable text — it is probably a scan of printed pages. Export the book as "
    "EPUB, DOCX or a text PDF from where it was written, and import that.";

// Reads the file. Fails with Io (the system's text) when it cannot be read, with the refusal
// of a page that costs too much to read (PdfDocument::page_texts; no other road is then
// tried), and with a Message when no road yields text: the password message, the no-text
// message, or "Could not read this PDF (<reader error>; <pdftotext error>)." TRACE_DROPS as for
// clean_pdf_text.
Result<PdfManuscript> read_pdf_manuscript(const std::filesystem::path& path, bool trace_drops = false);

// The document information entry (e.g. "Title", "Author"), decoded and trimmed; absent when
// missing, of another kind, or empty.
std::optional<std::string> pdf_info_string(PdfDocument& doc, std::string_view key);

// Title and author from the title page: the page of the first outline entry named like a
// "title page", else the first page. TRACE_DROPS as for clean_pdf_text.
TitlePage read_title_page(const std::vector<std::string>& pages, const std::vector<PdfOutlineItem>& outline,
                          bool trace_drops = false);

// True when the text holds at least 20 characters that are not white space.
bool pdf_has_text(std::string_view text);

}  // namespace qlm::pdf_book

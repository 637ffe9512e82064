#include "pdf_book/pdf_reader.hpp"

#include <algorithm>

#include "book_text/body_text.hpp"
#include "book_text/title_author.hpp"
#include "pdf_book/pdf_chapters.hpp"
#include "pdf_book/pdf_string.hpp"
#include "pdf_book/pdf_system_reader.hpp"
#include "pdf_book/pdf_text_cleaning.hpp"
#include "util/files.hpp"
#include "util/unicode_text.hpp"

namespace qlm::pdf_book {
namespace {

// The whole document is held in memory for the PDF library; a scanned book of a
// thousand pages stays well under this.
constexpr uint64_t kPdfCap = 1ull << 30;

using Kind = PdfObject::Kind;
using ::qlm::is_person_name;
using ::qlm::is_usable_title;
using ::qlm::join_author_names;

// Text from a fallback road, as extracted, made safe to narrate and to split: control
// characters go and body lines cannot pass for heading lines.
std::string fallback_text(std::string_view text) {
  return unmark_body_lines(remove_control_chars(text));
}

// A heading marker and trailing full stops are not part of a title-page line's text.
std::string tidy_heading_text(std::string_view p) {
  while (p.starts_with("## ")) p.remove_prefix(3);
  while (p.ends_with('.')) p.remove_suffix(1);
  return std::string(unicode_trim(p));
}

struct DocumentRead {
  std::vector<std::string> pages;
  std::vector<PdfPageLayout> layouts;
  std::vector<PdfOutlineItem> outline;
  std::optional<std::string> info_title;
  std::optional<std::string> info_author;
};

// The one-parse road: outline, information and page texts. nullopt when the document cannot be
// opened or no page has text; the refusal of a hostile page (no other road is then taken).
Result<std::optional<DocumentRead>> read_document(std::shared_ptr<const std::string> bytes) {
  auto doc = PdfDocument::load(std::move(bytes));
  if (!doc) return std::optional<DocumentRead>();
  DocumentRead read;
  read.outline = read_pdf_outline(**doc);
  read.info_title = pdf_info_string(**doc, "Title");
  read.info_author = pdf_info_string(**doc, "Author");
  read.pages = QLM_TRY((*doc)->page_texts(&read.layouts));
  // Control characters (other than tab and line feed) are nothing a narrator can say.
  for (auto& page : read.pages) page = remove_control_chars(page);
  for (const auto& page : read.pages) {
    if (pdf_has_text(page)) return std::optional<DocumentRead>(std::move(read));
  }
  return std::optional<DocumentRead>();
}

PdfManuscript book_from(const DocumentRead& read, bool trace_drops) {
  PdfManuscript book;
  const TitlePage title_page = read_title_page(read.pages, read.outline, trace_drops);
  book.title = read.info_title && is_usable_title(*read.info_title) ? read.info_title : title_page.title;
  book.author = read.info_author ? read.info_author : title_page.author;
  if (auto chapters = split_pdf_chapters(read.pages, read.outline, read.layouts, trace_drops)) {
    book.text = std::move(*chapters);
    return book;
  }
  for (const auto& page : clean_pdf_text(read.pages, trace_drops)) {
    for (const auto& p : page) {
      if (!book.text.empty()) book.text += "\n\n";
      book.text += p;
    }
  }
  return book;
}

}  // namespace

bool pdf_has_text(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_white_space(next_char(text, pos)) && ++n >= 20) return true;
  }
  return false;
}

std::optional<std::string> pdf_info_string(PdfDocument& doc, std::string_view key) {
  const PdfObject* info = doc.trailer().get("Info");
  if (info == nullptr || !info->is(Kind::Ref)) return std::nullopt;
  auto dict = doc.fetch_dict(info->ref);
  if (!dict) return std::nullopt;
  const PdfObject* value = resolve_string(doc, dict->get(key));
  if (value == nullptr) return std::nullopt;
  std::string text(unicode_trim(decode_pdf_text_string(value->bytes)));
  if (text.empty()) return std::nullopt;
  return text;
}

TitlePage read_title_page(const std::vector<std::string>& pages, const std::vector<PdfOutlineItem>& outline,
                          bool trace_drops) {
  std::size_t index = 0;
  for (const auto& item : outline) {
    if (to_lower(item.title).find("title page") != std::string::npos) {
      index = item.page == 0 ? 0 : item.page - 1;
      break;
    }
  }
  TitlePage found;
  if (index >= pages.size()) return found;
  // Alone, nothing repeats from page to page: only bare numbers go at top and bottom.
  const auto cleaned = clean_pdf_text({pages[index]}, trace_drops);
  std::vector<std::string> tidy;
  for (const auto& p : cleaned.front()) tidy.push_back(tidy_heading_text(p));

  for (const auto& t : tidy) {
    const std::size_t words = split_whitespace(t).size();
    if (words >= 1 && words <= 12 && is_usable_title(t)) {
      found.title = t;
      break;
    }
  }
  // Names are judged line by line: a block often sets a name right above "last updated ..."
  // or an affiliation. A line that is part of the title is no name.
  std::vector<std::string> names;
  for (std::string_view line : text_lines(pages[index])) {
    const std::string t = tidy_heading_text(line);
    if (t.empty() || (found.title && found.title->find(t) != std::string::npos)) continue;
    if (is_person_name(t) && std::find(names.begin(), names.end(), t) == names.end()) names.push_back(t);
  }
  found.author = join_author_names(names);
  return found;
}

Result<PdfManuscript> read_pdf_manuscript(const std::filesystem::path& path, bool trace_drops) {
  auto file = read_file(path, kPdfCap);
  if (!file) return fail(std::move(file.error()));
  auto bytes = std::make_shared<const std::string>(std::move(*file));

  if (auto read = QLM_TRY(read_document(bytes))) {
    // The file is not needed for the cleaning; a big book's memory is better spent there.
    bytes.reset();
    return book_from(*read, trace_drops);
  }

  // Whole-document road: the text as extracted, without title or author.
  std::string reader_error;
  bool too_little_text = false;
  if (auto whole = extract_pdf_document_text(*bytes)) {
    if (pdf_has_text(*whole)) return PdfManuscript{fallback_text(*whole), std::nullopt, std::nullopt};
    too_little_text = true;
  } else {
    reader_error = whole.error().what();
  }

  const SystemPdfText system = read_pdf_with_system_pdf(path);
  switch (system.kind) {
    case SystemPdfText::Kind::Text:
      if (pdf_has_text(system.value)) return PdfManuscript{fallback_text(system.value), std::nullopt, std::nullopt};
      return fail(std::string(kPdfNoTextMessage));
    case SystemPdfText::Kind::Locked:
      return fail(std::string(kPdfPasswordMessage));
    case SystemPdfText::Kind::Error:
      break;
  }
  if (too_little_text) return fail(std::string(kPdfNoTextMessage));
  return fail("Could not read this PDF (" + reader_error + "; " + system.value + ").");
}

}  // namespace qlm::pdf_book

#pragma once
// Cutting a book's cleaned pages into chapters at its outline: "# " chapter headings, "## "
// section headings from the outline's sub-entries, running headers of title and page number
// removed, and paragraphs broken by a page break joined again.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_book/pdf_outline.hpp"

namespace qlm::pdf_book {

// The book's text with chapter headings, or nullopt when there are no pages or the outline has
// two entries or fewer. A chapter begins where it stands on its page: at the first line below
// the entry's destination (`layouts`, one per page, tells where the lines lie), else at the
// first line that reads as its title, else at the top of the page. Text before the first
// chapter belongs to no chapter. Running headers are lines of their own: a chapter title (or
// "Chapter" and a number) with a page number, or a line repeated in the same place on a good
// share of a chapter's pages; "Chapter 13" inside a sentence stays. TRACE_DROPS as for
// clean_pdf_text.
std::optional<std::string> split_pdf_chapters(const std::vector<std::string>& pages,
                                              const std::vector<PdfOutlineItem>& outline,
                                              const std::vector<PdfPageLayout>& layouts = {}, bool trace_drops = false);

// The paragraph itself, or "## " + the paragraph without its trailing full stops when its
// letters-and-digits form (alnum_lowercase) is one of the section keys.
std::string pdf_heading_line(std::string_view paragraph, const std::set<std::string>& section_keys);

}  // namespace qlm::pdf_book

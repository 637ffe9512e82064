#pragma once
// Turning the extracted text of a book's pages into clean paragraphs: page numbers and
// numbered running headers go, code blocks and captions go, lines become paragraphs (end-of-line
// hyphens and broken web addresses mended), and short title-like paragraphs become "## " headings.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/regex.hpp"

namespace qlm::pdf_book {

using PageParagraphs = std::vector<std::string>;

// One paragraph list per page, in page order; paragraphs never cross a page. Never fails.
// Lines that repeat near the top or bottom of many pages are learned from this call's pages:
// numbered ones (a key found on many pages of the book), and ones without a number that stand
// in the same place on three pages near each other or on a good share of a group's pages.
// A paragraph that opens with "#" marks loses them (manuscript::unmark_body_line).
// With TRACE_DROPS (the configuration's debug_drops, QLM_DEBUG_DROPS), every dropped code
// block is traced to standard error.
std::vector<PageParagraphs> clean_pdf_text(const std::vector<std::string>& pages, bool trace_drops = false);

struct PdfCleanHints {
  // Per page (may be shorter than the page list): ascending line numbers of the page's text
  // (split at line feeds) before which a new piece of the page begins.
  std::vector<std::vector<std::size_t>> cuts;
  // Page ranges [first, end) that share running headers, such as a chapter's pages.
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  // Lines whose trimmed text this pattern matches are running headers and go (optional).
  const Regex* header_line = nullptr;
  // Every dropped code block is traced to standard error (clean_pdf_text's TRACE_DROPS).
  bool trace_drops = false;
};

// clean_pdf_text with hints: per page its pieces (one more than its cuts), each a paragraph
// list; no paragraph crosses a cut.
std::vector<std::vector<PageParagraphs>> clean_pdf_pages(const std::vector<std::string>& pages,
                                                          const PdfCleanHints& hints);

// The running-header key of a line: lower-cased, ASCII digits gone, roman-numeral words gone,
// words joined with single spaces ('Page 12 of Part II' -> 'page of part').
std::string header_key(std::string_view line);

// True when the line is a bare page number (digits or a roman numeral) or a numbered running
// header whose key is among the repeated keys.
bool is_page_furniture(std::string_view line, const std::set<std::string>& repeated_keys);

// True when the text's last word is a web address that goes on in the next line.
bool ends_in_open_url(std::string_view text);

}  // namespace qlm::pdf_book

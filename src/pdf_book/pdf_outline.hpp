#pragma once
// Reading a PDF's outline (bookmarks) into chapters: the page each top-level entry points to,
// through direct destinations, actions, named destinations and the "Dests" name tree.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_book/pdf_document.hpp"

namespace qlm::pdf_book {

struct PdfOutlineItem {
  std::string title;                  // decoded, white space collapsed, never empty
  std::vector<std::string> children;  // titles of the direct sub-entries (at most 500), none empty
  unsigned page = 0;                  // counted from 1
  // Where on that page the destination points, in the text extractor's space (PdfLineBox);
  // absent when the destination names no vertical position.
  std::optional<float> top;
};

// The top-level entries that resolve to a page, sorted by page (stable). Never fails: a
// damaged, missing or cyclic outline gives a shorter or empty list (at most 5000 entries read).
std::vector<PdfOutlineItem> read_pdf_outline(PdfDocument& doc);

// The string an object is, or refers to (through at most eight references, never round a
// loop); nullptr for anything else. The answer lives as long as `doc`.
const PdfObject* resolve_string(PdfDocument& doc, const PdfObject* obj);

// Looks `key` up in the name tree below `node` (the "Names" pairs, then the "Kids" whose
// "Limits" admit it); answers the value as stored (it may be a reference), or nullptr. The
// answer points into the document's object cache and lives as long as `doc`. Depth is bounded
// and a node met twice is not searched again.
const PdfObject* find_in_name_tree(PdfDocument& doc, const PdfObject& node, std::string_view key);

}  // namespace qlm::pdf_book

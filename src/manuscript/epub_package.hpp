#pragma once
// The parts of an EPUB that describe it: where the package document is, its Dublin Core
// title and creators, and the two kinds of table of contents (the EPUB 3 navigation
// document and the EPUB 2 NCX). Read with patterns over the raw text; missing pieces give
// empty results, never errors.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlm::manuscript {

struct TocEntry {
  std::string path;      // the target document's entry path inside the archive
  std::string fragment;  // percent-decoded text after "#", empty when none
  std::string title;     // the entry's label, entities decoded, white space collapsed
  int level = 1;         // 1 for the outermost list, one more per nested list
};

struct OpfMetadata {
  std::optional<std::string> title;
  std::optional<std::string> author;
};

// The "full-path" of the first rootfile tag of META-INF/container.xml; nothing when there
// is no such tag or attribute.
std::optional<std::string> epub_rootfile_path(std::string_view container_xml);

// Every non-empty cleaned value of <dc:NAME> elements, in document order (tags removed,
// entities decoded, white space collapsed). `name` is one of the program's own names.
std::vector<std::string> dc_elements(std::string_view package, std::string_view name);

// Title: the first dc:title value; author: all dc:creator values joined ("A, B and C").
// Also reads a DOCX docProps/core.xml, which uses the same elements.
OpfMetadata opf_metadata(std::string_view package);

// The entries of the first <nav> whose epub:type holds "toc", with nesting levels from its
// <ol> lists; hrefs resolved against `folder`. Links whose label is empty are left out.
std::vector<TocEntry> epub_nav_toc(std::string_view nav_document, std::string_view folder);

// The entries of an NCX document's navPoints, with levels from their nesting; src values
// resolved against `folder`. Entries with an empty label are kept.
std::vector<TocEntry> epub_ncx_toc(std::string_view ncx_document, std::string_view folder);

}  // namespace qlm::manuscript

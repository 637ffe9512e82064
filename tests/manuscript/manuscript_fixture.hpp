#pragma once
// One small manuscript of each kind the reader takes, as file bytes, with the text the reader
// makes of it: shared by the reader's tests and the import command's.
#include <string>

#include "manuscript/epub_fixture.hpp"
#include "pdf_book/test_pdf.hpp"

namespace qlm::test {

// Dublin Core elements for an EPUB package or a DOCX core-properties part.
inline std::string dc_metadata(const std::string& title, const std::string& creator) {
  std::string s;
  if (!title.empty()) s += "<dc:title>" + title + "</dc:title>";
  if (!creator.empty()) s += "<dc:creator>" + creator + "</dc:creator>";
  return s;
}

// Two chapters named by a navigation document.
inline std::string small_epub(const std::string& metadata) {
  return epub_bytes({
      {.name = "META-INF/container.xml", .data = container_xml("OEBPS/content.opf")},
      {.name = "OEBPS/content.opf",
       .data = package_opf(metadata, {{"nav", "nav.xhtml", "application/xhtml+xml", "nav"}, {"c1", "c1.xhtml"},
                                      {"c2", "c2.xhtml"}},
                           {"c1", "c2"})},
      {.name = "OEBPS/nav.xhtml", .data = nav_xhtml({{"c1.xhtml", "The Storm"}, {"c2.xhtml", "The Calm"}})},
      {.name = "OEBPS/c1.xhtml", .data = xhtml("<p>It was dark.</p>\n<p>Rain fell.</p>")},
      {.name = "OEBPS/c2.xhtml", .data = xhtml("<p>Calm came.</p>")},
  });
}
inline const std::string kSmallEpubText =
    "# The Storm\n\n\n\n\nIt was dark.\n\nRain fell.\n\n# The Calm\n\n\n\n\nCalm came.";

inline std::string small_docx(const std::string& metadata) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"w\"><w:body>"
      "<w:p><w:r><w:t>Salt and Stone</w:t></w:r></w:p><w:p><w:r><w:t>The tide went out.</w:t></w:r></w:p>"
      "</w:body></w:document>";
  std::vector<RawEntry> entries = {{.name = "[Content_Types].xml", .data = "<Types/>"},
                                   {.name = "word/document.xml", .data = doc}};
  if (!metadata.empty()) {
    entries.push_back({.name = "docProps/core.xml",
                       .data = "<?xml version=\"1.0\"?><cp:coreProperties xmlns:cp=\"c\" "
                               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
                               metadata + "</cp:coreProperties>"});
  }
  return build_zip(entries);
}
inline const std::string kSmallDocxText = "Salt and Stone\n\nThe tide went out.";

// One page of two paragraphs; `info` holds document-information entries ("/Title (X)").
inline std::string small_pdf(const std::string& info = "") {
  TestPdf pdf;
  pdf.add_page({"The lighthouse keeper climbed the stairs at dusk.", "",
                "Far below, the sea went on breaking against the rocks."});
  if (!info.empty()) pdf.set_info(info);
  return pdf.bytes();
}
inline const std::string kSmallPdfText =
    "The lighthouse keeper climbed the stairs at dusk.\n\nFar below, the sea went on breaking against the rocks.";

}  // namespace qlm::test

// libFuzzer target for the PDF reader: any bytes go through the one-parse road (document,
// outline with named destinations and name trees, information strings, page text, title page,
// cleaning and chapters). Nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf_book/pdf_chapters.hpp"
#include "pdf_book/pdf_document.hpp"
#include "pdf_book/pdf_outline.hpp"
#include "pdf_book/pdf_reader.hpp"
#include "pdf_book/pdf_text_cleaning.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qlm::pdf_book;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto doc = PdfDocument::load(bytes);
  if (!doc) return 0;
  const auto outline = read_pdf_outline(**doc);
  (void)pdf_info_string(**doc, "Title");
  (void)pdf_info_string(**doc, "Author");
  const auto read = (*doc)->page_texts();
  if (!read) return 0;
  const auto& pages = *read;
  (void)read_title_page(pages, outline);
  if (!split_pdf_chapters(pages, outline)) (void)clean_pdf_text(pages);
  return 0;
}

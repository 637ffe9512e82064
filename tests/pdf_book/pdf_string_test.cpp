#include "pdf_book/pdf_string.hpp"

#include <gtest/gtest.h>

namespace qlm::pdf_book {
namespace {

TEST(DecodePdfTextString, ReadsEachEncodingByItsMark) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Caf\xE9", "Caf\u00E9"},                             // PDFDocEncoding above 0xA0 is Latin-1
      {"\x80\x84\x8D\x8E\x93\xA0", "\u2022\u2014\u201C\u201D\uFB01\u20AC"},  // the table of 0x80..0xA0
      {"\x9F", "\uFFFD"},                                   // undefined in the table
      {std::string("\xFE\xFF\x00\x41\xD8\x00", 6), "A\uFFFD"},  // unpaired high surrogate
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\U0001F600"},  // a surrogate pair
      {std::string("\xFE\xFF\x00\x42\x00", 5), "B"},           // odd last byte ignored
      {std::string("\xFE\xFF\xDC\x00\x00\x43", 6), "\uFFFDC"},  // a low surrogate alone
      {"\xEF\xBB\xBF" "Gr\xC3\xBC\xC3\x9F" "e", "Gr\u00FC\u00DFe"},  // UTF-8 behind its mark
      {"\xEF\xBB\xBF" "a\xFF" "b", "a\uFFFDb"},
      {"\xFE", "\u00FE"},  // a lone 0xFE is no mark
  };
  for (const auto& c : cases) EXPECT_EQ(decode_pdf_text_string(c.bytes), c.text) << c.text;
}

}  // namespace
}  // namespace qlm::pdf_book

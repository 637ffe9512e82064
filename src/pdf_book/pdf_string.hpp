#pragma once
// Decoding a PDF text string (outline titles, document information) into UTF-8.
#include <string>
#include <string_view>

namespace qlm::pdf_book {

// 0xFE 0xFF first: UTF-16BE (an odd last byte ignored, an unpaired surrogate U+FFFD).
// 0xEF 0xBB 0xBF first: UTF-8 (invalid sequences U+FFFD).
// Otherwise PDFDocEncoding, one character per byte (0x80-0xA0 by its table, 0x9F U+FFFD).
std::string decode_pdf_text_string(std::string_view bytes);

}  // namespace qlm::pdf_book

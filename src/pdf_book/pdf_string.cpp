/*
 * Converts the bytes of a PDF text string to UTF-8, letting a leading byte-order mark choose
 * between UTF-16 big-endian and UTF-8, and reading unmarked bytes one by one through a table.
 */
#include "pdf_book/pdf_string.hpp"

#include <array>

#include "util/utf8_text.hpp"

namespace qlm::pdf_book {
namespace {

// PDFDocEncoding 0x80..0xA0 (ISO 32000-1 Annex D); 0x9F is left undefined there.
constexpr std::array<char32_t, 33> kPdfDocHigh = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC};

std::string decode_utf16be(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  // Rounds down, so an odd last byte is ignored.
  const std::size_t units = b.size() / 2;
  auto unit = [&](std::size_t i) {
    // The unsigned casts stop bytes from 0x80 up from being sign-extended into the other bits.
    return static_cast<char32_t>((static_cast<unsigned char>(b[2 * i]) << 8) | static_cast<unsigned char>(b[2 * i + 1]));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Each surrogate gives ten bits: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // append_utf8 turns a lone surrogate into U+FFFD.
    append_utf8(out, u);
  }
  return out;
}

}  // namespace

std::string decode_pdf_text_string(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    return decode_utf16be(bytes.substr(2));
  }
  // PDF 2.0 text strings may be UTF-8 behind a byte-order mark.
  if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes outside the table's range keep their value as the code point: 0xE9 gives U+00E9, while
    // 0x85 takes entry 5, U+2013.
    append_utf8(out, b >= 0x80 && b <= 0xA0 ? kPdfDocHigh[b - 0x80] : static_cast<char32_t>(b));
  }
  return out;
}

}  // namespace qlm::pdf_book

/*
 * UTF-8 text is read one code point at a time, and trimming, splitting, counting and lower-casing
 * all rest on that one decoder. It moves on by at least one byte per call, so a loop over a text
 * ends whatever bytes it holds. The character classes answer ASCII by plain comparison and ask ICU
 * for the rest. Trimming and splitting return views into the caller's text, which must outlive
 * them.
 */
#include "pdf_book/text_chars.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace qlm::pdf_book {

// `pos` must lie inside the text, as the first byte is read unchecked. An error skips one byte
// only, so a good character after a broken one is still read: E2 41 gives U+FFFD and then "A".
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte without a lead, or a byte that starts no sequence.
    ++pos;
    return 0xFFFD;
  }
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` is the smallest value that needs this many bytes, so overlong forms fail here: C0 80
  // would decode to 0, below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 becomes C3 A9: the top bits (3) go into the lead byte, the low six (0x29) into the
    // next.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_letter(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  // Alphabetic is wider than the letter categories: it also takes in letter numbers and many vowel
  // signs.
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_alnum(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
  // Adds numbers that are not Alphabetic, such as superscript two (U+00B2).
  const auto type = u_charType(static_cast<UChar32>(cp));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_lower_letter(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_LOWERCASE);
}

bool is_upper_letter(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

std::string to_lower_full(std::string_view s) {
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  out.reserve(s.size());
  // ASCII text needs no context rules, so it skips the way through ICU.
  if (ascii) {
    for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  }
  // Through UTF-16, since ICU's full case mapping (final sigma included) works on whole strings.
  std::u16string wide;
  wide.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t cp = next_code_point(s, pos);
    // UTF-16 needs a surrogate pair here: U+1F600 less 0x10000 is 0xF600, which gives D83D and
    // DE00.
    if (cp >= 0x10000) {
      wide.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(cp));
    }
  }
  // Lower-casing can lengthen a text (U+0130 becomes two code points), hence the spare room.
  std::u16string lower(wide.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                           static_cast<int32_t>(wide.size()), "", &status);
  // On overflow ICU returns the length it needs, so the second call fits. The status must be reset
  // first, because ICU functions do nothing when handed a failure. An exact fit leaves no room for
  // a terminator, which is only a warning; the loop below goes by n.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lower.assign(static_cast<std::size_t>(n), u'\0');
    status = U_ZERO_ERROR;
    n = u_strToLower(lower.data(), n, wide.data(), static_cast<int32_t>(wide.size()), "", &status);
  }
  if (U_FAILURE(status)) return std::string(s);
  for (int32_t i = 0; i < n; ++i) {
    char32_t cp = lower[static_cast<std::size_t>(i)];
    // Puts a pair back together and skips its second half; a lone surrogate is left for
    // append_utf8 to replace.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
      const char32_t lo = lower[static_cast<std::size_t>(i + 1)];
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    append_utf8(out, cp);
  }
  return out;
}

std::string_view trim_end_ws(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    // Decoding forward from the start found shows whether these bytes really form one character
    // that ends at `end`.
    std::size_t pos = start;
    const char32_t cp = next_code_point(s, pos);
    // A broken sequence (pos != end) ends in a byte that reads as U+FFFD: not white space.
    if (pos != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_ws(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_white_space(next_code_point(s, next))) break;
    pos = next;
  }
  // If everything was white space, pos is at the end and the result is empty.
  return trim_end_ws(s.substr(pos));
}

bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const char32_t cp = next_code_point(s, pos);
    if (is_white_space(cp)) {
      if (word_start != std::string_view::npos) {
        // The word ends where this white space starts, at `at`, since pos is already past it.
        // Further white space finds no open word and adds nothing.
        words.push_back(s.substr(word_start, at - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  // The last word has no white space after it to close it.
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

std::string collapse_ws(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (auto w : split_ws(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

char32_t first_code_point(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t pos = 0;
  return next_code_point(s, pos);
}

char32_t last_code_point(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
  std::size_t pos = start;
  const char32_t cp = next_code_point(s, pos);
  // If decoding stops short of the end, the last byte is a stray: "A" followed by 80 gives U+FFFD,
  // not "A".
  return pos == s.size() ? cp : 0xFFFD;
}

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  // Each invalid byte that is skipped counts as one.
  for (std::size_t pos = 0; pos < s.size(); ++n) next_code_point(s, pos);
  return n;
}

}  // namespace qlm::pdf_book

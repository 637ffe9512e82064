/*
 * Classifies, maps, trims and splits UTF-8 text. Most functions walk the text with next_char,
 * which moves a byte position past one character, and test each character with ICU properties or
 * plain ASCII ranges. Full case mapping goes through UTF-16, since ICU's string functions work on
 * that, and comes back as UTF-8. The trimming and splitting functions return views into their
 * argument, so the caller's text must outlive them.
 */
#include "util/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace qlm {
namespace {

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = next_char(s, pos);
    if (c >= 0x10000) {
      // Characters above U+FFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
      // bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string from_utf16(const UChar* s, int32_t len) {
  std::string out;
  out.reserve(static_cast<size_t>(len));
  for (int32_t i = 0; i < len; ++i) {
    char32_t c = s[i];
    // Joins a high surrogate with the low one after it, undoing the split in to_utf16. The test of
    // i + 1 keeps a high surrogate at the very end from reading past the text.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

// ICU's full case mappings work on whole UTF-16 strings (final sigma needs the context).
template <typename Fn>
std::string icu_case(const std::u16string& in, Fn fn) {
  // Mapping can lengthen a text, so there is some room to spare; a text that grows by more takes
  // the second pass below.
  std::u16string out(in.size() + 16, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  // The empty locale name asks for ICU's root rules, so the result does not depend on the system's
  // language.
  int32_t n = fn(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                 reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), "", &err);
  // On overflow ICU still returns the full length needed, so one retry with exactly that size is
  // enough. The error code must be reset first, because ICU functions do nothing when handed a
  // failure.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), u'\0');
    err = U_ZERO_ERROR;
    n = fn(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
           reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), "", &err);
  }
  // If the mapping fails, the text comes back with its case unchanged.
  if (U_FAILURE(err)) return from_utf16(reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()));
  return from_utf16(reinterpret_cast<const UChar*>(out.data()), n);
}

}  // namespace

bool is_alphabetic(char32_t c) {
  // ASCII is answered by range tests here and in the functions below, which spares the common case
  // a table lookup.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  int8_t t = u_charType(static_cast<UChar32>(c));
  // Wider than the decimal digits: a Roman numeral sign such as U+2167 or a fraction such as
  // U+00BD counts as well.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Stops at the first character that satisfies pred; an empty text gives false.
template <class Pred>
bool any_char(std::string_view s, Pred pred) {
  size_t pos = 0;
  while (pos < s.size()) {
    if (pred(next_char(s, pos))) return true;
  }
  return false;
}

}  // namespace

bool has_control_char(std::string_view s) { return any_char(s, is_control); }

bool has_control_or_format_char(std::string_view s) {
  return any_char(s, [](char32_t c) { return is_control(c) || u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR; });
}

std::string to_lower(std::string_view s) {
  // For pure ASCII the full mapping changes only A-Z, so the byte-wise version gives the same
  // result without the trip through UTF-16.
  if (all_ascii(s)) return ascii_lower(s);
  return icu_case(to_utf16(s), u_strToLower);
}

std::string to_upper(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
  // The result is a string because one character may become several: U+00DF gives "SS".
  return icu_case(to_utf16(encode_utf8(c)), u_strToUpper);
}

char32_t fold_case(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Lowering A-Z never changes the length, so texts of different sizes cannot be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view ascii_trim(std::string_view s, std::string_view set) {
  size_t b = s.find_first_not_of(set);
  // Nothing but bytes from the set: the answer is an empty view at the end of s, still pointing
  // into it.
  if (b == std::string_view::npos) return s.substr(s.size());
  return s.substr(b, s.find_last_not_of(set) - b + 1);
}

std::string_view unicode_trim_start(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    // Decoding moves a copy of the position, so the first character that is not white space stays
    // in the result.
    size_t next = pos;
    if (!is_white_space(next_char(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

// Works backwards: from the last byte it steps over at most three continuation bytes to a possible
// first byte, then decodes forwards from there. The character counts only if it ends exactly at
// `end`.
std::string_view unicode_trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // Step back to the first byte of the last character.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    size_t p = start;
    char32_t c = next_char(s, p);
    // A broken tail reads as U+FFFD, which is not white space: stop there.
    if (p != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view unicode_trim(std::string_view s) { return unicode_trim_end(unicode_trim_start(s)); }

bool is_blank(std::string_view s) { return unicode_trim_start(s).empty(); }

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0, word_start = std::string_view::npos;
  while (pos < s.size()) {
    size_t here = pos;
    char32_t c = next_char(s, pos);
    if (is_white_space(c)) {
      // `here` is where the white space starts, so the word ends just before it. With no word
      // open, as in a run of spaces, nothing is added.
      if (word_start != std::string_view::npos) out.push_back(s.substr(word_start, here - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  // A word that reaches the end of the text has no white space after it to close it.
  if (word_start != std::string_view::npos) out.push_back(s.substr(word_start));
  return out;
}

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t here = pos;
    if (is_white_space(next_char(s, pos))) {
      // A space is only noted here and written before the next word. Leading white space is not
      // noted, as out is still empty, and trailing white space is never written: "  a \n b " gives
      // "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(s.substr(here, pos - here));
  }
  return out;
}

// Works on bytes rather than decoded characters, so that invalid bytes are copied unchanged
// instead of turning into U+FFFD.
std::string control_chars_as_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Gives 0 past the end, which matches none of the tests below, so a sequence cut off at the
    // end is copied as it is.
    const auto next = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
      out += ' ';
      i += 1;
    } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      out += ' ';
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string replace_all_text(std::string_view s, std::string_view from, std::string_view to) {
  // find would match an empty text at every position without moving on, so the loop would not end.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t f = s.find(from, pos);
    if (f == std::string_view::npos) break;
    out.append(s.substr(pos, f - pos));
    out.append(to);
    // The search goes on after the replaced piece, in the source, so inserted text is not searched
    // again: replacing "aa" by "a" in "aaa" gives "aa".
    pos = f + from.size();
  }
  // Every match moves pos by at least one byte, so 0 means that none was found.
  if (pos == 0) return std::string(s);
  out.append(s.substr(pos));
  return out;
}

std::string alnum_lowercase(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next_char(text, pos);
    if (is_alphanumeric(c)) append_utf8(kept, c);
  }
  // Lower-cased only after filtering and as one text, since the mapping of a capital sigma depends
  // on the letters around it.
  return to_lower(kept);
}

// Empty lines are kept: "a\r\n\nb" gives "a", "" and "b". An empty text has no lines at all.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

}  // namespace qlm

/*
 * Turns UTF-8 bytes into code points and back, and answers white-space, letter, digit and case
 * questions through ICU. Decoding goes through next_code_point, which moves the caller's index by
 * at least one byte per call, so the loops over it end on any input. Trimming and splitting work
 * on decoded UTF-32 text and encode the result again, so ill-formed bytes leave them as U+FFFD.
 * Lower-casing hands the bytes to ICU instead. Nothing here keeps state between calls.
 */
#include "tts/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qlm::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one sequence at `i`; answers the code point and advances `i`, or answers
// nothing valid (U+FFFD, one byte consumed) for an ill-formed sequence.
char32_t next_code_point(std::string_view s, size_t& i, bool& ok) {
  // Needs i < s.size(); the callers' loop conditions see to that.
  unsigned char c = static_cast<unsigned char>(s[i]);
  ok = true;
  if (c < 0x80) {
    ++i;
    return c;
  }
  size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte's top bits give the length, and min is the smallest code point that needs it. C3
  // A9 gives n = 2 and cp = 3, then (3 << 6) | 0x29 = 0xE9.
  if ((c >> 5) == 0x6) { n = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c >> 4) == 0xE) { n = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c >> 3) == 0x1E) { n = 4; cp = c & 0x07; min = 0x10000; }
  // A stray continuation byte leaves n at 0. A sequence cut off by the end of the text is caught
  // here too, before the loop could read past the end.
  if (n == 0 || i + n > s.size()) { ok = false; ++i; return kReplacement; }
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is consumed, so the byte that broke the sequence is read again as a
    // possible start: C3 41 gives U+FFFD, then "A".
    if ((cc >> 6) != 0x2) { ok = false; ++i; return kReplacement; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Refuses overlong forms (C0 80 gives 0, below 0x80), surrogates and values past U+10FFFF. With
  // one byte consumed per refusal, ED A0 80 becomes three U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ok = false; ++i; return kReplacement; }
  i += n;
  return cp;
}

}  // namespace

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // Each code point takes at least one byte, so the text never outgrows this.
  out.reserve(s.size());
  size_t i = 0;
  bool ok = true;
  while (i < s.size()) out.push_back(next_code_point(s, i, ok));
  return out;
}

std::string encode_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) out += encode_utf8(c);
  return out;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  bool ok = true;
  while (i < s.size()) {
    next_code_point(s, i, ok);
    // The flag, not the code point, decides: a U+FFFD properly encoded in the text (EF BF BD) is
    // valid.
    if (!ok) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  return encode_utf8(decode_utf8(s));
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alnum(char32_t c) {
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  // Numeric in the wide sense: decimal digits, letter numbers and other numbers.
  uint32_t mask = U_GET_GC_MASK(u);
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  bool ok = true;
  // Each refused byte counts as one, which keeps the count equal to decode_utf8(s).size().
  while (i < s.size()) {
    next_code_point(s, i, ok);
    ++n;
  }
  return n;
}

std::string trim(std::string_view s) {
  std::u32string cps = decode_utf8(s);
  size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b])) ++b;
  while (e > b && is_white_space(cps[e - 1])) --e;
  // With nothing cut and well-formed bytes, the input is answered without encoding it again.
  if (b == 0 && e == cps.size() && valid_utf8(s)) return std::string(s);
  return encode_utf8(std::u32string_view(cps).substr(b, e - b));
}

bool is_blank(std::string_view s) {
  for (char32_t c : decode_utf8(s))
    if (!is_white_space(c)) return false;
  return true;
}

std::vector<std::string> split_white_space(std::string_view s) {
  std::vector<std::string> out;
  std::u32string cur;
  for (char32_t c : decode_utf8(s)) {
    if (is_white_space(c)) {
      // The test keeps leading white space and runs of it from adding empty words.
      if (!cur.empty()) out.push_back(encode_utf8(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(encode_utf8(cur));
  return out;
}

std::string to_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale makes the result independent of the machine's language; Turkish rules would
  // turn "I" into a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

char32_t fold_case(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

}  // namespace qlm::text

/*
 * Decodes and encodes UTF-8, and builds trimming, word splitting and case mapping on top.
 * Character walks go through next_char, which moves at least one byte even on broken input, so
 * their loops end. ASCII is answered directly and other characters are put to ICU, with case
 * mapping passing through UTF-16 and back. The trimming and splitting functions return views into
 * the caller's text, which must outlive them. No state is kept between calls.
 */
#include "manuscript/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace qlm::manuscript {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Continuation bytes have the bit pattern 10xxxxxx.
bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of a valid UTF-8 sequence starting at `pos`, or 0 when the bytes there are not one.
size_t valid_seq_len(std::string_view s, size_t pos) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads a byte at once, so `pos` must lie inside the text.
  unsigned char c = b(pos);
  size_t left = s.size() - pos;
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only spell ASCII in two bytes; they end at the final
  // return 0.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && is_cont(b(pos + 1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // The length is tested first, so a sequence cut off by the end of the text is refused without
    // reading past it.
    if (left < 3 || !is_cont(b(pos + 1)) || !is_cont(b(pos + 2))) return 0;
    if (c == 0xE0 && b(pos + 1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(pos + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !is_cont(b(pos + 1)) || !is_cont(b(pos + 2)) || !is_cont(b(pos + 3))) return 0;
    if (c == 0xF0 && b(pos + 1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(pos + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  // Enough for any input: no sequence gives more UTF-16 units than it has bytes.
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = next_char(s, pos);
    if (c >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
      // D83D and lower ten bits 0x200 give DE00.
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
    // Only a high surrogate followed by a low one is joined. A lone one goes on as it is, and
    // append_utf8 writes U+FFFD for it.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

// Runs an ICU case function over the text. The empty locale name selects ICU's root locale, so
// results do not depend on the system's language.
template <typename Fn>
std::string icu_case(const std::u16string& in, Fn fn) {
  // Case mapping can lengthen a text; the 16 spare units often spare a second call.
  std::u16string out(in.size() + 16, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = fn(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                 reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), "", &err);
  // On overflow ICU still returns the length needed. The error must be cleared before the retry,
  // since ICU functions do nothing when handed a failure. An exactly filled buffer only brings a
  // missing-terminator warning, which U_FAILURE lets pass.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), u'\0');
    err = U_ZERO_ERROR;
    n = fn(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
           reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), "", &err);
  }
  // Any other failure gives the text back with its case unchanged.
  if (U_FAILURE(err)) return from_utf16(reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()));
  return from_utf16(reinterpret_cast<const UChar*>(out.data()), n);
}

}  // namespace

// Needs `pos` below the size, so callers test that first.
char32_t next_char(std::string_view s, size_t& pos) {
  size_t n = valid_seq_len(s, pos);
  auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  char32_t c;
  switch (n) {
    case 1: c = b(pos); break;
    // For C3 A9 this is 0x03 << 6 | 0x29, which is U+00E9.
    case 2: c = ((b(pos) & 0x1F) << 6) | (b(pos + 1) & 0x3F); break;
    case 3: c = ((b(pos) & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F); break;
    case 4:
      c = ((b(pos) & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) | ((b(pos + 2) & 0x3F) << 6) | (b(pos + 3) & 0x3F);
      break;
    // Only one byte is skipped, so a valid character right after a broken one is still read. A
    // cut-off E2 82 gives two U+FFFD.
    default: c = kReplacement; n = 1; break;
  }
  pos += n;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them keeps the appended
  // bytes valid.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string to_chars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) out.push_back(next_char(s, pos));
  return out;
}

// Each invalid byte counts as one, so the result equals the length of to_chars.
size_t char_count(std::string_view s) {
  size_t n = 0, pos = 0;
  while (pos < s.size()) {
    next_char(s, pos);
    ++n;
  }
  return n;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII runs are the common case; skip them eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      uint64_t w;
      // Copying the bytes avoids an unaligned read through a cast pointer.
      __builtin_memcpy(&w, bytes.data() + pos, 8);
      // The mask picks the top bit of each byte; one set bit means a non-ASCII byte among the
      // eight, left to the check below.
      if (w & 0x8080808080808080ULL) break;
      pos += 8;
    }
    // The fast loop can stop exactly at the end, where valid_seq_len would read out of bounds.
    if (pos >= bytes.size()) break;
    size_t n = valid_seq_len(bytes, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // Only an estimate: each invalid byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size() + 8);
  size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, next_char(bytes, pos));
  return out;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  int8_t t = u_charType(static_cast<UChar32>(c));
  // Covers more than digits: "½" and "²" count as well.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string to_lower(std::string_view s) {
  if (all_ascii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // The whole text is mapped at once because a capital sigma's lower-case form depends on its
  // neighbours.
  return icu_case(to_utf16(s), u_strToLower);
}

std::string to_upper(char32_t c) {
  if (c < 0x80) {
    std::string out(1, static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    return out;
  }
  std::string one;
  append_utf8(one, c);
  // The result may be longer than one character: "ß" gives "SS".
  return icu_case(to_utf16(one), u_strToUpper);
}

std::string_view trim_start(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    // Decodes on a copy of the position, so the first character that is not white space stays in
    // the result.
    size_t next = pos;
    if (!is_white_space(next_char(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && is_cont(static_cast<unsigned char>(s[start]))) --start;
    // Decoding forward again shows whether the bytes up to `end` are one character. For a space
    // followed by a stray 0x80, `p` stops one byte short of `end`, and both bytes are kept.
    size_t p = start;
    char32_t c = next_char(s, p);
    // An invalid tail byte read as U+FFFD is not white space; stop there.
    if (p != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  // npos in word_start means that no word is open.
  size_t pos = 0, word_start = std::string_view::npos;
  while (pos < s.size()) {
    size_t here = pos;
    char32_t c = next_char(s, pos);
    if (is_white_space(c)) {
      if (word_start != std::string_view::npos) out.push_back(s.substr(word_start, here - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  if (word_start != std::string_view::npos) out.push_back(s.substr(word_start));
  return out;
}

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (auto w : split_whitespace(s)) {
    if (!out.empty()) out += ' ';
    out.append(w);
  }
  return out;
}

std::string replace_all_text(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would match everywhere without moving `pos`, and the loop would not end.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t f = s.find(from, pos);
    if (f == std::string_view::npos) break;
    out.append(s.substr(pos, f - pos));
    out.append(to);
    // Goes on after the match, so inserted text is not searched again: "aaa" with "aa" to "b"
    // gives "ba".
    pos = f + from.size();
  }
  // Any match moves `pos` past zero, so zero here means nothing was found.
  if (pos == 0) return std::string(s);
  out.append(s.substr(pos));
  return out;
}

}  // namespace qlm::manuscript

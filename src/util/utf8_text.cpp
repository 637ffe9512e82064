/*
 * Checks, repairs, decodes and encodes UTF-8 held in plain byte strings, with no state kept
 * between calls. valid_sequence is the one judge of sequences: the validity check, the lossy
 * repair and the multi-byte decoder all ask it and differ in what they do with a bad part. Repair
 * skips the whole bad part for one U+FFFD, while decoding moves on a single byte, so the same
 * broken input can give more U+FFFD when decoded. The cutting functions look at continuation bits
 * alone.
 */
#include "util/utf8_text.hpp"

#include <cstdint>
#include <cstring>

namespace qlm {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid sequence starting at i, or 0 with `bad` set to the length of the
// maximal invalid part there (the bytes one U+FFFD stands for in lossy decoding).
size_t valid_sequence(std::string_view s, size_t i, size_t& bad) {
  // Reads s[i] unchecked, so i must be below s.size().
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could begin only overlong forms, so they end in the last branch, as do stray
  // continuation bytes and 0xF5 and above.
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b == 0xE0) { need = 2; lo = 0xA0; }                      // no overlong forms
  else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
  else if (b == 0xED) { need = 2; hi = 0x9F; }                      // no surrogates
  else if (b == 0xF0) { need = 3; lo = 0x90; }
  else if (b >= 0xF1 && b <= 0xF3) need = 3;
  else if (b == 0xF4) { need = 3; hi = 0x8F; }                      // nothing past U+10FFFF
  else {
    bad = 1;
    return 0;
  }
  size_t k = 0;
  for (; k < need; ++k) {
    size_t j = i + 1 + k;
    if (j >= s.size()) break;
    auto c = static_cast<unsigned char>(s[j]);
    // The first byte after the lead carries the narrowed range: E0 80 fails here at k = 0, which
    // makes E0 a bad part of length 1.
    bool ok = k == 0 ? (c >= lo && c <= hi) : is_continuation(c);
    if (!ok) break;
  }
  if (k == need) return need + 1;
  // The lead plus the continuation bytes accepted so far. E2 82 41 stops at k = 1, so bad is 2 and
  // the 41 is left to be read as a character of its own.
  bad = k + 1;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // ASCII runs are the common case; skip them eight bytes at a time.
    while (i + 8 <= s.size()) {
      uint64_t w;
      // memcpy because the address may be unaligned. The mask is the same in each byte, so byte
      // order does not matter.
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= s.size()) break;
    // Steps through ASCII bytes that share a word with a non-ASCII one, and through a tail shorter
    // than eight bytes.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    size_t len = valid_sequence(s, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // A one-byte bad part grows to three bytes, hence the spare room; append still grows the string
  // when that is not enough.
  out.reserve(bytes.size() + 16);
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t len = valid_sequence(bytes, i, bad);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(kReplacementUtf8);
      i += bad;
    }
  }
  return out;
}

char32_t detail::next_char_multibyte(std::string_view s, size_t& pos) {
  size_t bad = 0;
  const size_t len = valid_sequence(s, pos, bad);
  if (len == 0) {
    ++pos;
    return kReplacement;
  }
  auto b = static_cast<unsigned char>(s[pos]);
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
  // gives 0x2, then 0x82, then 0x20AC.
  char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
  pos += len;
  return c;
}

char32_t first_char(std::string_view s) {
  if (s.empty()) return 0;
  size_t pos = 0;
  return next_char(s, pos);
}

char32_t last_char(std::string_view s) {
  if (s.empty()) return 0;
  // Backs up over at most three continuation bytes, the most a valid character can have.
  size_t start = s.size() - 1;
  while (start > 0 && is_continuation(static_cast<unsigned char>(s[start])) && s.size() - start < 4) --start;
  size_t pos = start;
  const char32_t c = next_char(s, pos);
  // The character must end exactly at the end of the text. In "A" followed by 0x80 the walk back
  // reaches A, decoding stops at 1 of 2 bytes, and the answer is U+FFFD.
  return pos == s.size() ? c : kReplacement;
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // Each character takes at least one byte, so this never has to grow.
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) out.push_back(next_char(s, pos));
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) next_char(s, pos);
  return n;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // 0xE9 becomes 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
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

std::string encode_utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

size_t floor_char_boundary(std::string_view s, size_t offset) {
  if (offset >= s.size()) return s.size();
  while (offset > 0 && is_continuation(static_cast<unsigned char>(s[offset]))) --offset;
  return offset;
}

std::string_view take_chars(std::string_view text, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) {
      // Cuts at the lead byte of character n + 1, so the continuation bytes of character n stay
      // in: n = 1 on C3 A9 41 cuts at index 2. The result is a view into the caller's bytes.
      if (count == n) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

}  // namespace qlm

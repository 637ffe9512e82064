/*
 * Checks, repairs and trims UTF-8 held in plain byte strings. One strict sequence check underlies
 * validation, lossy decoding and the reading of single code points, so these agree on what is
 * malformed. The white space functions read code points through it and treat a malformed byte as
 * ordinary text, which they keep unchanged; only the lossy decoder substitutes anything. No state
 * is shared, and trimming and cutting return views that live only as long as the caller's bytes.
 */
#include "llm/utf8_text.hpp"

namespace qlm::llm {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at i, or 0 with `bad` set to the number of bytes
// that form the maximal invalid subpart to replace.
size_t valid_sequence(std::string_view s, size_t i, size_t& bad) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  size_t need = 0;
  // Only the second byte's range depends on the lead byte: the raised lower bounds refuse overlong
  // forms, 0x9F after ED refuses surrogates, and 0x8F after F4 keeps the value within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b == 0xE0) { need = 2; lo = 0xA0; }
  else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
  else if (b == 0xED) { need = 2; hi = 0x9F; }
  else if (b == 0xF0) { need = 3; lo = 0x90; }
  else if (b >= 0xF1 && b <= 0xF3) need = 3;
  else if (b == 0xF4) { need = 3; hi = 0x8F; }
  else {
    bad = 1;
    return 0;
  }
  size_t k = 0;
  for (; k < need; ++k) {
    size_t j = i + 1 + k;
    if (j >= s.size()) break;
    auto c = static_cast<unsigned char>(s[j]);
    bool ok = k == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
  }
  if (k == need) return need + 1;
  // The lead byte plus the k continuation bytes accepted before the failure. For E2 82 41, k is 1
  // and bad is 2, so the 41 is read again as its own character.
  bad = k + 1;
  return 0;
}

// The code point at i and its byte length; an invalid byte reads as U+FFFD of length 1.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  size_t bad = 0;
  len = valid_sequence(s, i, bad);
  if (len == 0) {
    len = 1;
    return 0xFFFD;
  }
  auto b = static_cast<unsigned char>(s[i]);
  if (len == 1) return b;
  // The mask keeps the lead byte's payload: for E2 82 AC, len 3 gives 0x0F, so 0x2 grows to 0x82
  // and then to 0x20AC.
  char32_t cp = b & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t len = valid_sequence(bytes, i, bad);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    size_t len = valid_sequence(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t len = 0;
    if (!is_unicode_space(decode_at(text, start, len))) break;
    start += len;
  }
  size_t end = text.size();
  // Continuation bytes are stepped over, at most three, so E3 80 80 is decoded whole as U+3000 and
  // removed.
  while (end > start) {
    // Step back to the first byte of the last character.
    size_t p = end - 1;
    while (p > start && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80 && end - p < 4) --p;
    size_t len = 0;
    char32_t c = decode_at(text, p, len);
    if (p + len != end) {  // an invalid tail byte: not white space
      break;
    }
    if (!is_unicode_space(c)) break;
    end = p;
  }
  return text.substr(start, end - start);
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(text[i]);
    bool space;
    size_t len = 1;
    if (b < 0x80) {
      space = b == 0x20 || (b >= 0x09 && b <= 0x0D);
    } else {
      space = is_unicode_space(decode_at(text, i, len));
    }
    if (space) {
      // Stays false until a word has been written, which drops leading space; trailing space is
      // never written because only a following word emits it.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.data() + i, len);
    }
    i += len;
  }
  return out;
}

std::string_view take_chars(std::string_view text, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cutting at the start of character n + 1 keeps every continuation byte of character n:
      // "a€b" with n = 2 yields 4 bytes.
      if (count == n) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace qlm::llm

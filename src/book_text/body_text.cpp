#include "book_text/body_text.hpp"

#include <unicode/ucnv.h>

#include <cstdint>

#include "util/regex.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm {
namespace {

// Where the hash marks and the white space after them end, when the line (from `pos`) begins
// with them; npos otherwise.
size_t heading_mark_end(std::string_view line, size_t pos) {
  size_t p = pos;
  while (p < line.size() && line[p] == '#') ++p;
  if (p == pos) return std::string_view::npos;
  size_t q = p;
  while (q < line.size()) {
    size_t next = q;
    if (!is_white_space(next_char(line, next))) break;
    q = next;
  }
  // Marks with nothing after them ("#   ") can never be a heading.
  if (q == p || q == line.size()) return std::string_view::npos;
  return q;
}

// The encoding a document names for itself: the XML declaration's encoding, else a meta
// charset, read from its first bytes as ASCII.
std::optional<std::string> declared_encoding(std::string_view bytes) {
  static const Regex kXmlDecl = Regex::fixed(R"re((?i)<\?xml[^>]*?encoding\s*=\s*["']([A-Za-z0-9._:\-]+)["'])re");
  static const Regex kMeta = Regex::fixed(R"re((?i)<meta\b[^>]*?charset\s*=\s*["']?([A-Za-z0-9._:\-]+))re");
  // The declaration sits at the very start and meta tags in the head; the rest may hold bytes
  // that are not UTF-8, which the pattern engine must not see.
  std::string head;
  for (char c : bytes.substr(0, 2048)) head += (static_cast<unsigned char>(c) < 0x80 && c != '\0') ? c : '?';
  if (auto m = kXmlDecl.find(head)) return std::string(m->str(head, 1));
  if (auto m = kMeta.find(head)) return std::string(m->str(head, 1));
  return std::nullopt;
}

std::optional<std::string> convert_to_utf8(std::string_view bytes, const char* encoding) {
  if (bytes.size() > INT32_MAX / 4) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::string out(bytes.size() * 3 + 16, '\0');
  int32_t n = ucnv_convert("UTF-8", encoding, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                           static_cast<int32_t>(bytes.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n) + 1, '\0');
    status = U_ZERO_ERROR;
    n = ucnv_convert("UTF-8", encoding, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                     static_cast<int32_t>(bytes.size()), &status);
  }
  if (U_FAILURE(status) || n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

// ICU's own name for the converter a charset label names ("ISO-8859-1" for "latin1" or
// "ISO_8859-1:1987"), the label first trimmed of white space and quotes; nullopt when no
// converter is known by it.
std::optional<std::string> converter_name(std::string_view label) {
  const std::string trimmed(ascii_trim(label, " \t\r\n\"'"));
  if (trimmed.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(trimmed.c_str(), &status);
  if (U_FAILURE(status) || converter == nullptr) return std::nullopt;
  const char* name = ucnv_getName(converter, &status);
  std::optional<std::string> out;
  if (U_SUCCESS(status) && name != nullptr) out = std::string(name);
  ucnv_close(converter);
  return out;
}

// A page's bytes in the character set `converter` (an ICU name) stands for. Pages labelled
// Latin-1 or ASCII are in practice written in Windows-1252, as browsers also assume.
std::optional<std::string> page_in_charset(std::string_view bytes, const std::string& converter) {
  if (converter == "UTF-8") return utf8_lossy(bytes);
  if (converter == "ISO-8859-1" || converter == "US-ASCII") return convert_to_utf8(bytes, "windows-1252");
  return convert_to_utf8(bytes, converter.c_str());
}

// Valid UTF-8 up to an incomplete character at the very end (a page cut off by the read
// limit ends in the middle of one as often as not).
bool is_utf8_but_for_a_cut_end(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return true;
  // The last character's lead byte is at most three bytes back.
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto lead = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > back && is_valid_utf8(bytes.substr(0, bytes.size() - back));
  }
  return false;
}

}  // namespace

std::string unmark_body_line(std::string_view line) {
  size_t start = 0;
  while (start < line.size()) {
    size_t next = start;
    if (!is_white_space(next_char(line, next))) break;
    start = next;
  }
  size_t end = heading_mark_end(line, start);
  if (end == std::string_view::npos) return std::string(line);
  // "# # x" would still be a heading once its first marks went.
  size_t again;
  while ((again = heading_mark_end(line, end)) != std::string_view::npos) end = again;
  std::string out(line.substr(0, start));
  out.append(line.substr(end));
  return out;
}

std::string unmark_body_lines(std::string_view text) {
  if (text.find('#') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.find('#') == std::string_view::npos)
      out.append(line);
    else
      out += unmark_body_line(line);
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

std::string remove_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) {
      if (c == '\t' || c == '\n') out += static_cast<char>(c);
      continue;
    }
    if (c == 0x7F) continue;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      const unsigned char d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::optional<std::string> markup_bytes_to_utf8(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return convert_to_utf8(bytes.substr(2), "UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return convert_to_utf8(bytes.substr(2), "UTF-16BE");
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // UTF-16 without a mark still begins with "<" as two bytes.
  if (bytes.size() >= 4 && bytes[0] == '<' && bytes[1] == '\0' && bytes[2] != '\0') return convert_to_utf8(bytes, "UTF-16LE");
  if (bytes.size() >= 4 && bytes[0] == '\0' && bytes[1] == '<') return convert_to_utf8(bytes, "UTF-16BE");
  auto encoding = declared_encoding(bytes);
  if (!encoding) return std::nullopt;
  const std::string lower = ascii_lower(*encoding);
  // A document that claims UTF-8 but is not has no trustworthy encoding at all.
  if (lower == "utf-8" || lower == "utf8") return std::nullopt;
  // Documents labelled Latin-1 are in practice written in Windows-1252 (its superset for
  // printable text), as browsers also assume.
  if (lower == "iso-8859-1" || lower == "latin1" || lower == "latin-1" || lower == "us-ascii" || lower == "ascii")
    return convert_to_utf8(bytes, "windows-1252");
  return convert_to_utf8(bytes, encoding->c_str());
}

std::string page_bytes_to_utf8(std::string_view bytes, std::optional<std::string_view> transport_charset) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) {
    if (auto text = convert_to_utf8(bytes.substr(2), "UTF-16LE")) return *text;
  }
  if (bytes.starts_with("\xFE\xFF")) {
    if (auto text = convert_to_utf8(bytes.substr(2), "UTF-16BE")) return *text;
  }
  if (auto converter = transport_charset ? converter_name(*transport_charset) : std::nullopt) {
    if (auto text = page_in_charset(bytes, *converter)) return *text;
  }
  if (auto converter = declared_encoding(bytes).and_then(converter_name)) {
    // A label the page could be read far enough as ASCII to find is never UTF-16.
    if (converter->starts_with("UTF-16")) return utf8_lossy(bytes);
    if (auto text = page_in_charset(bytes, *converter)) return *text;
  }
  if (is_utf8_but_for_a_cut_end(bytes)) return utf8_lossy(bytes);
  if (auto text = convert_to_utf8(bytes, "windows-1252")) return *text;
  return utf8_lossy(bytes);
}

}  // namespace qlm

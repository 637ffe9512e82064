/*
 * Pulls readable text out of zip archives and the markup inside them by scanning strings from left
 * to right. An entry is looked up by name, checked, read, and then either accepted as UTF-8 or
 * converted to it. Captured markup loses its tags before its entities are decoded, so that escaped
 * angle brackets survive as text. An href is cut, percent-decoded and folded onto its document's
 * folder to give the name under which an entry can be looked up.
 */
#include "manuscript/markup_text.hpp"

#include <cstdint>

#include "book_text/body_text.hpp"
#include "util/files.hpp"
#include "util/unicode_text.hpp"

namespace qlm::manuscript {
namespace {

// A decimal ("&#64;") or hexadecimal ("&#x40;") character reference at the start of `text`:
// its character is appended to `out` (nothing for a code point that is invalid, a surrogate or
// a control character other than tab, line feed and carriage return) and its length answered;
// 0 when the text does not begin with a complete reference.
size_t numeric_reference(std::string_view text, std::string& out) {
  if (!text.starts_with("&#")) return 0;
  size_t i = 2;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const size_t digits_start = i;
  uint32_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    // The value is pinned just past the last code point, so the next step is at most 0x110000 * 16
    // + 15. That fits in 32 bits, and a long run of digits cannot wrap round to a valid character.
    if (value > 0x10FFFF) overflow = true, value = 0x110000;
  }
  // "&#;", "&#x;" and an unclosed "&#64" end here with `out` untouched, so the caller can keep the
  // "&" as text.
  if (i == digits_start || i >= text.size() || text[i] != ';') return 0;
  const char32_t cp = value;
  const bool control = (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || (cp >= 0x7F && cp <= 0x9F);
  const bool invalid = overflow || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF;
  if (!control && !invalid) append_utf8(out, cp);
  // The length is answered even when no character was appended: the caller then skips the whole
  // reference instead of showing it. "&#64;" gives 5.
  return i + 1;
}

}  // namespace

// One pass that does not look at its own output again: `pos` always moves beyond what was decoded.
// The order of the entity table therefore does not matter, and "&amp;" needs no special place in
// it.
std::string decode_xml_entities(std::string_view text) {
  struct Entity {
    std::string_view name;
    char ch;
  };
  static constexpr Entity kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(pos, amp - pos));
    bool decoded = false;
    for (const auto& e : kEntities) {
      if (text.substr(amp, e.name.size()) == e.name) {
        out += e.ch;
        pos = amp + e.name.size();
        decoded = true;
        break;
      }
    }
    if (!decoded) {
      if (size_t len = numeric_reference(text.substr(amp), out)) {
        pos = amp + len;
      } else {
        // An ampersand that begins nothing known is copied alone and the scan goes on right behind
        // it, so "&&lt;" gives "&<".
        out += '&';
        pos = amp + 1;
      }
    }
  }
  out.append(text.substr(pos));
  return out;
}

std::string remove_tags(std::string_view text) {
  // Exactly the matches of `<[^>]+>`, left to right: a "<" starts a tag when a ">" follows
  // later but not at once.
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    size_t gt = text.find('>', lt + 1);
    // With no ">" ahead, no later "<" can open a tag either, so the rest is kept as it is.
    if (gt == std::string_view::npos) break;
    // For "<>" only the "<" is copied; the ">" goes out with the text after it, and "a<>b<i>"
    // gives "a<>b".
    if (gt == lt + 1) {
      out.append(text.substr(pos, lt + 1 - pos));
      pos = lt + 1;
      continue;
    }
    out.append(text.substr(pos, lt - pos));
    pos = gt + 1;
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<std::string> html_attribute_value(std::string_view tag, std::string_view name) {
  // The name is escaped so that characters such as "." in it match only themselves. Group 1 is the
  // value between the quotes.
  auto re = Regex::compile("(?is)\\b" + regex_escape(name) + "\\s*=\\s*[\"']([^\"']*)[\"']");
  if (!re) return std::nullopt;
  auto m = re->find(tag);
  if (!m) return std::nullopt;
  return decode_xml_entities(m->str(tag, 1));
}

std::string clean_capture(std::string_view capture) {
  // The order matters: decoding first would turn "&lt;b&gt;" into "<b>" and the tag removal would
  // then delete it. Collapsing comes last so that white space written as "&#10;" is caught too.
  return collapse_whitespace(decode_xml_entities(remove_tags(capture)));
}

std::optional<std::string> first_clean_capture(std::string_view text, const std::vector<RegexMatch>& matches,
                                               size_t& cursor) {
  while (cursor < matches.size()) {
    // The cursor moves before the result is tested, so empty captures are used up as well and
    // repeated calls do not see a match twice.
    std::string cleaned = clean_capture(matches[cursor++].str(text, 1));
    if (!cleaned.empty()) return cleaned;
  }
  return std::nullopt;
}

// The outcomes differ on purpose: an error only for the size limits, an empty optional for an
// entry that cannot be used, text otherwise. The limits are checked before the read because a
// failed read counts as damage and gives nothing.
Result<std::optional<std::string>> read_zip_entry_text_checked(ZipReader& zip, std::string_view name) {
  auto index = zip.index_of(name);
  if (!index) return std::nullopt;
  if (!zip.check_openable(*index)) return std::nullopt;
  if (auto s = zip.check_limits(*index); !s) return std::unexpected(s.error());
  auto data = zip.read(*index);
  if (!data || !is_valid_utf8(*data)) return std::nullopt;
  return std::optional<std::string>(std::move(*data));
}

Result<std::optional<std::string>> read_zip_entry_markup_checked(ZipReader& zip, std::string_view name) {
  auto index = zip.index_of(name);
  if (!index) return std::nullopt;
  if (!zip.check_openable(*index)) return std::nullopt;
  if (auto s = zip.check_limits(*index); !s) return std::unexpected(s.error());
  auto data = zip.read(*index);
  if (!data) return std::nullopt;
  return markup_bytes_to_utf8(*data);
}

Result<ZipReader> open_zip_manuscript(const std::filesystem::path& path) {
  // Books with many images run to a few hundred megabytes; the archive is held in memory.
  constexpr uint64_t kZipManuscriptCap = 512ull << 20;
  auto bytes = read_file(path, kZipManuscriptCap);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return ZipReader::from_bytes(std::move(*bytes));
}

std::optional<std::string> read_zip_entry_text(ZipReader& zip, std::string_view name) {
  auto r = read_zip_entry_text_checked(zip, name);
  // The size-limit error is dropped here; callers that must report it need the checked form.
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist, so "100%" and "%4" stay as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // Validity is judged only once all bytes are together, since one character may span several
  // escapes, as in "%C3%A9".
  return utf8_lossy(bytes);
}

std::string resolve_href(std::string_view folder, std::string_view href) {
  size_t hash = href.find('#');
  // The fragment is cut before decoding, so "%23" becomes a "#" in the name. `pieces` holds views
  // into this string, which must live until the result is built.
  std::string decoded = percent_decode(href.substr(0, hash));
  std::vector<std::string_view> pieces;
  if (!folder.empty()) {
    size_t start = 0;
    while (true) {
      size_t slash = folder.find('/', start);
      if (slash == std::string_view::npos) {
        pieces.push_back(folder.substr(start));
        break;
      }
      pieces.push_back(folder.substr(start, slash - start));
      start = slash + 1;
    }
  }
  std::string_view d = decoded;
  size_t start = 0;
  while (start <= d.size()) {
    size_t slash = d.find('/', start);
    if (slash == std::string_view::npos) slash = d.size();
    std::string_view piece = d.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty() || piece == ".") continue;
    // Folder "book/text" with "../images/a%20b.png#x" drops "text" and gives "book/images/a
    // b.png". A bare "#x" adds no piece and gives the folder itself.
    if (piece == "..") {
      if (!pieces.empty()) pieces.pop_back();
      continue;
    }
    pieces.push_back(piece);
  }
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '/';
    out.append(pieces[i]);
  }
  return out;
}

std::string parent_folder(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash));
}

}  // namespace qlm::manuscript

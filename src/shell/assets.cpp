/*
 * Finds embedded web files by request path and prepares what is needed to answer with them.
 * index_assets builds the path table once, and find_asset searches it with a series of fallbacks.
 * The files are held Brotli-compressed: accepts_brotli tells whether a client can take that form,
 * and decompress_asset restores the plain bytes for one that cannot. media_type_for picks the
 * content type from a path's extension.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "util/number_text.hpp"
#include "util/unicode_text.hpp"

namespace qlm::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keys are looked up with a leading slash, which is added here when the caller's name lacks it.
const EmbeddedAsset* lookup(const AssetTable& table, const std::string& key) {
  std::string k = key.starts_with('/') ? key : "/" + key;
  auto it = table.by_path.find(k);
  return it == table.by_path.end() ? nullptr : it->second;
}

}  // namespace

AssetTable index_assets(std::span<const EmbeddedAsset> assets) {
  AssetTable t;
  // The table stores pointers to the span's elements, so the asset array must outlive it.
  for (const auto& a : assets) t.by_path.emplace(a.path, &a);
  return t;
}

// Decodes in a single pass: "%41" becomes 4 * 16 + 1 = 65, "A". A plus sign stays as it is, and
// the resulting bytes are not checked as UTF-8.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must be there: "%4" at the end of the text fails.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view p = request_path;
  // Takes off one trailing slash, so "/docs/" is searched as "/docs" and "/" becomes empty, which
  // stands for index.html.
  if (p.ends_with('/')) p.remove_suffix(1);
  // A path with a broken escape is searched as it was sent rather than refused.
  std::string decoded = percent_decode(p).value_or(std::string(p));
  std::string name = decoded.empty() ? "index.html" : (decoded.starts_with('/') ? decoded.substr(1) : decoded);
  // "/about" tries about, about.html, about/index.html and then index.html. Because of that last
  // step an unknown path gets the start page, and null comes back only when the table has no
  // index.html.
  for (const std::string& candidate : {name, name + ".html", name + "/index.html", std::string("index.html")}) {
    if (const EmbeddedAsset* a = lookup(table, candidate)) return a;
  }
  return nullptr;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.plain_size, '\0');
  // Goes in as the buffer's capacity and comes out as the number of bytes written, so the test
  // below also catches output shorter than plain_size.
  size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()),
                                    &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.plain_size) {
    return fail("embedded asset " + std::string(asset.path) + " does not decompress");
  }
  return out;
}

std::string media_type_for(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Lower-cased to match the table's keys, so "A.PNG" is image/png. Of several extensions the last
  // counts.
  std::string ext = ascii_lower(path.substr(dot + 1));
  // Chromium leaves the page empty unless module scripts come as text/javascript.
  static const std::unordered_map<std::string, std::string> types = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},
      {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},
      {"opus", "audio/ogg"},
      {"flac", "audio/flac"},
      {"aiff", "audio/aiff"},
      {"aif", "audio/aiff"},
      {"webm", "audio/webm"},
      {"mp4", "video/mp4"},
      {"pdf", "application/pdf"},
      {"xml", "application/xml"},
      {"md", "text/markdown; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"zip", "application/zip"},
  };
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

bool accepts_brotli(std::string_view header) {
  size_t pos = 0;
  // The last item sets pos to one past the size, which ends the loop; an empty header makes one
  // pass and gives false.
  while (pos <= header.size()) {
    size_t comma = header.find(',', pos);
    if (comma == std::string_view::npos) comma = header.size();
    std::string_view item = ascii_trim(header.substr(pos, comma - pos), kHttpWhitespace);
    pos = comma + 1;
    size_t semi = item.find(';');
    std::string coding = ascii_lower(ascii_trim(item.substr(0, semi), kHttpWhitespace));
    if (coding != "br" && coding != "*") continue;
    // An item without a q parameter has full weight, as HTTP defines it.
    double q = 1.0;
    if (semi != std::string_view::npos) {
      std::string_view params = ascii_trim(item.substr(semi + 1), kHttpWhitespace);
      if (params.starts_with("q=") || params.starts_with("Q=")) q = leading_float(params.substr(2)).value_or(LeadingNumber{}).value;
    }
    // Items are judged in header order, and the first "br" or "*" with a weight above 0 answers
    // yes.
    if (q > 0) return true;
    // "br;q=0" is a plain refusal that a later "*" must not undo. A "*" of weight 0 lets the
    // search go on, since "br" may still follow: "*;q=0, br" gives true.
    if (coding == "br") return false;
  }
  return false;
}

}  // namespace qlm::shell

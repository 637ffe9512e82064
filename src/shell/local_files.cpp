#include "shell/local_files.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/assets.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"

namespace qlm::shell {
namespace {

// Digits only; a number too large for 64 bits still is one and reads as the largest value,
// so a start past any file stays unsatisfiable and an end past any file is cut to it.
std::optional<uint64_t> parse_pos(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
  }
  return v;
}

// One range-spec: nullopt when it breaks the grammar (the header is then ignored); otherwise the part of the file it
// selects, or an empty answer when it selects nothing of it.
std::optional<std::optional<ByteRange>> judge_spec(std::string_view spec, uint64_t size) {
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view a = spec.substr(0, dash);
  std::string_view b = spec.substr(dash + 1);
  if (a.empty()) {
    auto n = parse_pos(b);
    if (!n) return std::nullopt;
    if (*n == 0) return std::optional<ByteRange>();
    // A suffix of an empty file is all of it, which no 206 can describe: the whole
    // (empty) file answers, as for a header that is not read.
    if (size == 0) return std::nullopt;
    uint64_t len = *n < size ? *n : size;
    return std::optional<ByteRange>(ByteRange{size - len, size - 1});
  }
  auto first = parse_pos(a);
  if (!first) return std::nullopt;
  std::optional<uint64_t> last;
  if (!b.empty()) {
    last = parse_pos(b);
    if (!last || *last < *first) return std::nullopt;
  }
  if (*first >= size) return std::optional<ByteRange>();
  return std::optional<ByteRange>(ByteRange{*first, (!last || *last >= size) ? size - 1 : *last});
}

}  // namespace

Result<std::filesystem::path> local_file_path(std::string_view target) {
  if (!target.starts_with(kAssetPrefix)) return fail("Not a local-file address");
  std::string_view encoded = target.substr(kAssetPrefix.size());
  if (size_t q = encoded.find_first_of("?#"); q != std::string_view::npos) encoded = encoded.substr(0, q);
  auto decoded = percent_decode(encoded);
  if (!decoded) return fail("Malformed local-file address");
  if (decoded->find('\0') != std::string::npos) return fail("Malformed local-file address");
  std::filesystem::path p(*decoded);
  if (!p.is_absolute()) return fail("Local files are asked for by absolute path: " + *decoded);
  if (has_parent_step(p)) return fail("Access to " + *decoded + " is refused: the path holds a parent step");
  return p;
}

std::string local_file_type(std::string_view path, bool& attachment) {
  std::string type = media_type_for(path);
  std::string lower = ascii_lower(type);
  attachment = false;
  for (std::string_view active : {"html", "xml", "javascript", "ecmascript"}) {
    if (lower.find(active) != std::string::npos) attachment = true;
  }
  return attachment ? "application/octet-stream" : type;
}

RangeAnswer judge_range(std::string_view header, uint64_t size) {
  header = ascii_trim(header, kHttpWhitespace);
  size_t eq = header.find('=');
  if (eq == std::string_view::npos || ascii_lower(header.substr(0, eq)) != "bytes") return {};
  std::string_view set = header.substr(eq + 1);
  std::vector<ByteRange> selected;
  bool any_spec = false;
  while (true) {
    size_t comma = set.find(',');
    std::string_view spec = ascii_trim(set.substr(0, comma), kHttpWhitespace);
    // A list may hold empty elements; they count for nothing.
    if (!spec.empty()) {
      auto judged = judge_spec(spec, size);
      if (!judged) return {};
      any_spec = true;
      if (*judged) selected.push_back(**judged);
    }
    if (comma == std::string_view::npos) break;
    set = set.substr(comma + 1);
  }
  if (!any_spec) return {};
  if (selected.empty()) return {RangeKind::Unsatisfiable, {}};
  // Several ranges would need a multipart answer; the whole file serves them all.
  if (selected.size() > 1) return {};
  return {RangeKind::Partial, selected.front()};
}

}  // namespace qlm::shell

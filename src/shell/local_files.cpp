#include "shell/local_files.hpp"

#include <charconv>
#include <optional>

#include "shell/assets.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"

namespace qlm::shell {
namespace {

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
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

RangeAnswer judge_range(std::string_view header, uint64_t size) {
  header = ascii_trim(header, kHttpWhitespace);
  if (!header.starts_with("bytes=")) return {};
  std::string_view spec = ascii_trim(header.substr(6), kHttpWhitespace);
  if (spec.find(',') != std::string_view::npos) return {};
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view a = ascii_trim(spec.substr(0, dash), kHttpWhitespace);
  std::string_view b = ascii_trim(spec.substr(dash + 1), kHttpWhitespace);
  if (a.empty()) {
    auto n = parse_u64(b);
    if (!n) return {};
    if (*n == 0 || size == 0) return {RangeKind::Unsatisfiable, {}};
    uint64_t len = *n < size ? *n : size;
    return {RangeKind::Partial, {size - len, size - 1}};
  }
  auto first = parse_u64(a);
  if (!first) return {};
  std::optional<uint64_t> last;
  if (!b.empty()) {
    last = parse_u64(b);
    if (!last || *last < *first) return {};
  }
  if (*first >= size) return {RangeKind::Unsatisfiable, {}};
  uint64_t end = (!last || *last >= size) ? size - 1 : *last;
  return {RangeKind::Partial, {*first, end}};
}

}  // namespace qlm::shell

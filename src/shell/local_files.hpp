#pragma once
// The local-file protocol: GET /asset/<absolute path, percent-encoded as one component>.
// Every absolute path is in scope; a path with a parent step ("..") is refused whatever
// it names. Byte ranges are answered with 206 and streamed from disk.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace qlm::shell {

inline constexpr std::string_view kAssetPrefix = "/asset/";

// The file path of a request target ("/asset/%2Fhome%2Fa.wav?x" -> "/home/a.wav").
// Fails with the refusal text: not under /asset/, a malformed escape, a NUL byte, a
// relative path or a parent step.
Result<std::filesystem::path> local_file_path(std::string_view target);

// The Content-Type a local file is sent with: its media type, except that a type a browser
// would run (HTML, SVG, XML, JavaScript) goes out as "application/octet-stream", to be
// sent as an attachment: any such file on disk would otherwise run on the page's own
// origin with every command within reach. `attachment` says whether it was changed.
std::string local_file_type(std::string_view path, bool& attachment);

// One byte range, both ends inclusive.
struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;
};

enum class RangeKind { Whole, Partial, Unsatisfiable };

struct RangeAnswer {
  RangeKind kind = RangeKind::Whole;
  ByteRange range;  // for Partial
};

// Judges a Range header against the file's size as HTTP's range rules say: a header that
// breaks the grammar (or another unit, or an end before its start) is ignored: the whole
// file. A range reaching past the end is cut to it. Only when no range selects any byte
// ("bytes=SIZE-", "bytes=-0") is it unsatisfiable (416). Of several ranges, the one that
// selects bytes is served; when more than one does, the whole file serves them all.
RangeAnswer judge_range(std::string_view header, uint64_t size);

}  // namespace qlm::shell

#pragma once
// The local-file protocol: GET /asset/<absolute path, percent-encoded as one component>.
// Every absolute path is in scope; a path with a parent step ("..") is refused whatever
// it names. Byte ranges are answered with 206 and streamed from disk.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace qlm::shell {

inline constexpr std::string_view kAssetPrefix = "/asset/";

// The file path of a request target ("/asset/%2Fhome%2Fa.wav?x" -> "/home/a.wav").
// Fails with the refusal text: not under /asset/, a malformed escape, a NUL byte, a
// relative path or a parent step.
Result<std::filesystem::path> local_file_path(std::string_view target);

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

// Judges a Range header against the file's size: one "bytes=a-b", "bytes=a-" or
// "bytes=-n" range is served (its end clamped to the file); a start past the end or an
// empty suffix is unsatisfiable (416); an absent, malformed or multi-range header gets the
// whole file.
RangeAnswer judge_range(std::string_view header, uint64_t size);

}  // namespace qlm::shell

#include "manuscript/text_reader.hpp"

#include "util/files.hpp"
#include "util/unicode_text.hpp"

namespace qlm::manuscript {
namespace {

// A plain-text book is a few megabytes; this leaves room for the longest.
constexpr uint64_t kTextManuscriptCap = 256ull << 20;

}  // namespace

Result<std::string> read_txt_manuscript(const std::filesystem::path& path) {
  auto data = read_file(path, kTextManuscriptCap);
  if (!data) return fail(std::move(data.error()));
  if (!is_valid_utf8(*data)) return std::unexpected(AppError::io("stream did not contain valid UTF-8"));
  return data;
}

}  // namespace qlm::manuscript

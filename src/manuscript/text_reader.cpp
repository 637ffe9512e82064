#include "manuscript/text_reader.hpp"

#include "manuscript/markdown_text.hpp"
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

Result<UnwrappedBook> read_plain_text_book(const std::filesystem::path& path, bool markdown) {
  auto data = read_txt_manuscript(path);
  if (!data) return fail(std::move(data.error()));
  UnwrappedBook book = unwrap_public_domain_text(*data);
  // Markdown's inline syntax goes before the paragraphs are joined, so that link targets and
  // badges do not count towards the width the lines were wrapped at.
  if (markdown) book.text = markdown_inline_to_text(markdown_blocks_to_text(book.text));
  book.text = join_wrapped_lines(book.text, markdown);
  return book;
}

}  // namespace qlm::manuscript

#pragma once
// Plain-text and Markdown manuscripts: the file's text, the book without a public-domain
// library's wrapper, Markdown's syntax but its headings taken off, and wrapped paragraphs
// joined ("# " and "## " lines are the book's chapter and section lines).
#include <filesystem>
#include <string>

#include "manuscript/plain_text.hpp"
#include "util/error.hpp"

namespace qlm::manuscript {

// The whole file as UTF-8 text, unchanged (a byte-order mark stays). Io error with the
// system's message when it cannot be opened or read, and read_file's refusals (not a
// regular file, over 256 MiB); Io "stream did not contain valid UTF-8" when it is not
// UTF-8 (no other encoding is guessed).
Result<std::string> read_txt_manuscript(const std::filesystem::path& path);

// The book a plain-text (or, with `markdown`, a Markdown) file holds: read_txt_manuscript's
// text through unwrap_public_domain_text (its title and author come from the wrapper's
// header), then for Markdown markdown_blocks_to_text and markdown_inline_to_text, then
// join_wrapped_lines. The same errors as read_txt_manuscript.
Result<UnwrappedBook> read_plain_text_book(const std::filesystem::path& path, bool markdown);

}  // namespace qlm::manuscript

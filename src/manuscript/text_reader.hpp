#pragma once
// Plain-text and Markdown manuscripts: the file's text as it is (Markdown is not
// interpreted, so its "# " and "## " lines are the book's chapter and section lines).
#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace qlm::manuscript {

// The whole file as UTF-8 text, unchanged (a byte-order mark stays). Io error with the
// system's message when it cannot be opened or read, and read_file's refusals (not a
// regular file, over 256 MiB); Io "stream did not contain valid UTF-8" when it is not
// UTF-8 (no other encoding is guessed).
Result<std::string> read_txt_manuscript(const std::filesystem::path& path);

}  // namespace qlm::manuscript

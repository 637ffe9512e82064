#pragma once
// The voice-model fingerprint the manuscript check records with a chapter, so the export
// can say which model made the recording: names and sizes only, never file contents, so a
// model of gigabytes is fingerprinted in a moment.
#include <filesystem>
#include <optional>
#include <string>

namespace qlm::faithfulness {

// "sha256:" and 64 lower-case hex digits of SHA-256 over every regular file directly in
// the folder (or of the one file): its name as UTF-8 (invalid bytes as U+FFFD) then its
// size as a little-endian u64, files in byte order of their names. Sub-folders do not
// count. None for a missing path, a folder without files or one that cannot be read.
std::optional<std::string> fingerprint_files(const std::filesystem::path& path);

}  // namespace qlm::faithfulness

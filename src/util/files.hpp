#pragma once
// Whole-file reads and writes: the one reader that refuses what is not a regular file or is
// larger than its caller can use, and the one writer that replaces a file atomically.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace qlm {

// Refuses the store's own files (studio.db and the journal, WAL and shared-memory files
// SQLite keeps beside it), judged on the path with its links resolved, without opening it:
// a descriptor this process opens and closes on one of them drops every lock SQLite holds
// on it, and the next program to open the store then throws committed writes away. Every
// road that opens a path from outside passes here (read_file, the writers below, the zip
// reader, the local-file route). Fails with "Access to PATH is refused: it is the studio's
// own store".
Status refuse_store_file(const std::filesystem::path& path);

// Reads the whole regular file at `path`, at most `max_bytes` of it. Never blocks on a FIFO.
// The store's own files are refused (refuse_store_file).
// Fails (Io) with the system's text when it cannot be opened or read ("No such file or
// directory", "Is a directory"); with "PATH is not a regular file" for a FIFO, device or
// socket; with "PATH is too large: N bytes (limit M)" before reading a file over the cap
// (also when it grows past the cap while being read, as files under /proc can).
Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes);

// Writes `data` over `path` in place (created or truncated), for scratch files nobody
// reads while they are written. Io error with the system's text; the store's own files
// are refused.
Status write_file(const std::filesystem::path& path, std::string_view data);

// Replaces `path` with `data` so that readers see the old file or the new one, never a
// part: writes a temporary file in the same folder, flushes it to disk and renames it over
// `path` (never over one of the store's own files). On any failure the temporary file is removed, `path` is left as it was, and the
// system's text is answered (Io).
Status write_file_atomic(const std::filesystem::path& path, std::string_view data);

// Renames `from` (a finished file another program wrote, in the same file system) over
// `to`. On failure `from` is removed and the system's text is answered (Io).
Status rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qlm

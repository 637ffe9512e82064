#pragma once
// Reading zip archives (EPUB, DOCX and any other zip): the central directory (with
// ZIP64), entries by index or exact name, and their content decompressed with the method
// they were stored with: stored, DEFLATE, bzip2, LZMA, zstd or XZ. Every entry's CRC-32
// is checked; encrypted entries are refused. Sizes are capped (ZipLimits) so that a
// hostile archive (a "zip bomb") fails with a Zip error instead of exhausting memory.
// All failures are AppError::zip with a short text, except I/O errors on the file (Io).
//
// A ZipReader is used from one thread at a time; it keeps the file open while it lives.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.hpp"

namespace qlm {

struct ZipLimits {
  // Largest uncompressed size of one entry.
  uint64_t max_entry_size = 256ull << 20;
  // Most uncompressed bytes one reader hands out, all reads together.
  uint64_t max_total_size = 1ull << 30;
  // Largest uncompressed/compressed ratio, judged only for entries above ratio_floor bytes
  // (small, very regular files legitimately compress far better).
  uint64_t max_ratio = 200;
  uint64_t ratio_floor = 1ull << 20;
};

// Compression method numbers as the zip format writes them.
enum ZipMethod : uint16_t {
  kZipStored = 0,
  kZipDeflate = 8,
  kZipBzip2 = 12,
  kZipLzma = 14,
  kZipZstd = 93,
  kZipXz = 95,
};

struct ZipEntry {
  std::string name;  // exactly as stored (UTF-8 for every archive this program meets)
  uint16_t method = 0;
  uint16_t flags = 0;  // general-purpose bit flags
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;

  bool encrypted() const { return (flags & 0x1) != 0 || method == 99; }
  bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

class ZipReader {
 public:
  // Opens an archive file. Io error when the file cannot be opened or read; Zip error
  // when it is not a zip archive (no end-of-central-directory record, damaged directory).
  static Result<ZipReader> open(const std::filesystem::path& path, ZipLimits limits = {});
  // The same over bytes already in memory.
  static Result<ZipReader> from_bytes(std::string bytes, ZipLimits limits = {});

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // Entries in central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Index of the first entry with exactly this name.
  std::optional<size_t> index_of(std::string_view name) const;

  // Whether the entry can be opened at all: refused when encrypted or stored with a
  // method this reader does not know (Zip error naming the entry).
  Status check_openable(size_t index) const;
  // Whether reading the entry would stay inside the limits (entry size, ratio, and the
  // total handed out so far plus this entry). Zip error naming the limit otherwise.
  Status check_limits(size_t index) const;
  // The entry's whole content, decompressed and CRC-checked. Runs both checks above;
  // a stream that is damaged, shorter or longer than declared, or fails its CRC, is a
  // Zip error naming the entry.
  Result<std::string> read(size_t index);
  // By exact name; a missing entry is the Zip error "file not found in archive: NAME".
  Result<std::string> read(std::string_view name);

  struct Source;

 private:
  ZipReader(std::unique_ptr<Source> src, std::vector<ZipEntry> entries, ZipLimits limits);
  static Result<ZipReader> open_source(std::unique_ptr<Source> src, ZipLimits limits);

  std::unique_ptr<Source> src_;
  std::vector<ZipEntry> entries_;
  std::unordered_map<std::string, size_t> by_name_;
  ZipLimits limits_;
  uint64_t total_read_ = 0;
};

// CRC-32 (the zip/zlib polynomial) of some bytes, continuing from `crc`.
uint32_t zip_crc32(std::string_view data, uint32_t crc = 0);

}  // namespace qlm

#pragma once
// Writing zip archives, every entry compressed with DEFLATE (the one method every zip
// reader knows). Entries are added in order, from memory or streamed from a file, and
// ZIP64 records are written when a size, an offset or the entry count needs them.
// Entry names must be relative paths with "/" separators: an empty name, a leading "/",
// a "\" or a ".." step is refused, and so is a name used twice.
//
// Usage: auto w = ZipWriter::create(path); w->add("a.txt", text); w->finish();
// Nothing is valid until finish() succeeds. One thread at a time.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace qlm {

struct ZipWriterOptions {
  int level = 6;               // DEFLATE level, 0 (no compression, still DEFLATE) to 9
  bool force_zip64 = false;    // ZIP64 records on every entry and at the end, needed or not
  std::time_t modified = 0;    // time stamp of every entry; 0 means the time of creation
  bool utc_stamp = false;      // the stamp's fields in UTC instead of local time (zip times carry no zone)
};

class ZipWriter {
 public:
  // Creates (or replaces) the archive file. Io error when it cannot be created.
  static Result<ZipWriter> create(const std::filesystem::path& path, ZipWriterOptions options = {});
  // An archive built in memory; its bytes are bytes() after finish().
  static ZipWriter in_memory(ZipWriterOptions options = {});

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Adds one entry with the given content.
  Status add(std::string_view name, std::string_view data);
  // Adds one entry whose content is read from a file in pieces (never held whole).
  Status add_file(std::string_view name, const std::filesystem::path& source);
  // Writes the central directory and closes the file. Further adds are refused.
  Status finish();

  // The archive's bytes, for an in-memory writer after finish().
  const std::string& bytes() const;

  struct Sink;
  struct CentralRecord;

 private:
  ZipWriter(std::unique_ptr<Sink> sink, ZipWriterOptions options);
  Status check_name(std::string_view name);
  // Writes one entry whose content `next` hands out piece by piece (an empty piece ends it).
  template <typename Next>
  Status add_stream(std::string_view name, uint64_t size_hint, Next&& next);

  std::unique_ptr<Sink> sink_;
  ZipWriterOptions options_;
  std::vector<CentralRecord> records_;
  std::set<std::string, std::less<>> names_;
  uint16_t dos_time_ = 0;
  uint16_t dos_date_ = 0;
  bool finished_ = false;
  bool broken_ = false;
};

}  // namespace qlm

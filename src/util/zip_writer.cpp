/*
 * Builds a zip archive in one forward pass. Each added entry goes through `add_stream`, which
 * writes a local header with placeholder CRC and sizes, compresses the content piece by piece,
 * then goes back to fill in the real values and remembers them in `records_`. `finish` turns those
 * records into the central directory and end records that readers look up first. `Sink` hides
 * whether bytes go to a file or to memory, and its `pos` supplies the offsets stored in the
 * archive. `broken_` and `finished_` stop later calls once an entry has failed partway or the
 * archive is closed.
 */
#include "util/zip_writer.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "util/files.hpp"
#include "util/zip_reader.hpp"

namespace qlm {

// Where the archive goes: a file (written in order, headers patched in place) or memory.
struct ZipWriter::Sink {
  std::FILE* file = nullptr;
  std::string mem;
  // Counts the bytes appended so far, so it is also the offset of the next header. `patch` leaves
  // it alone because it overwrites bytes already counted.
  uint64_t pos = 0;

  ~Sink() {
    if (file) std::fclose(file);
  }
  Status write(std::string_view data) {
    if (!file) {
      mem.append(data);
    } else if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file) != data.size()) {
      return std::unexpected(AppError::io(errno));
    }
    pos += data.size();
    return {};
  }
  // Overwrites bytes that were written earlier; the range must lie wholly below `pos`, since the
  // memory branch copies without growing `mem`. The file branch seeks back to `pos` afterwards,
  // otherwise the next `write` would land in the middle of the archive.
  Status patch(uint64_t at, std::string_view data) {
    if (!file) {
      std::memcpy(mem.data() + at, data.data(), data.size());
      return {};
    }
    if (::fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0 ||
        std::fwrite(data.data(), 1, data.size(), file) != data.size() ||
        ::fseeko(file, static_cast<off_t>(pos), SEEK_SET) != 0)
      return std::unexpected(AppError::io(errno));
    return {};
  }
  Status close() {
    if (!file) return {};
    std::FILE* f = file;
    // Cleared before closing so that the destructor cannot close the same handle again, whichever
    // way this method returns.
    file = nullptr;
    if (std::fflush(f) != 0) {
      // `fclose` may change `errno`, so the flush error is kept first.
      int err = errno;
      std::fclose(f);
      return std::unexpected(AppError::io(err));
    }
    if (std::fclose(f) != 0) return std::unexpected(AppError::io(errno));
    return {};
  }
};

// What `finish` needs to know about a completed entry. Sizes and offset stay 64 bits wide here and
// are narrowed only when the directory is written.
struct ZipWriter::CentralRecord {
  std::string name;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t uncompressed = 0;
  uint64_t offset = 0;
};

namespace {

// The largest 32-bit value does double duty: in a header field it means "look in the ZIP64 extra
// field", so a real size or offset equal to it needs ZIP64 too. That is why the comparisons use
// `>=`.
constexpr uint32_t k32 = 0xFFFFFFFFu;
// A stream this close to 4 GiB may pass it once compressed: give it ZIP64 room up front.
constexpr uint64_t kZip64Threshold = 0xFFFF0000ull;

// Zip numbers are little-endian whatever the host is: 0x0800 becomes the bytes 00 08. The wider
// versions build on this one, low half first.
void put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
void put32(std::string& b, uint32_t v) {
  put16(b, static_cast<uint16_t>(v & 0xFFFF));
  put16(b, static_cast<uint16_t>(v >> 16));
}
void put64(std::string& b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v & k32));
  put32(b, static_cast<uint32_t>(v >> 32));
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

// Fixes one time stamp for all entries, packed as DOS fields. 13:45:30 gives 13<<11 | 45<<5 | 15 =
// 0x6DAF, with seconds halved to fit five bits; 5 March 2024 gives 44<<9 | 3<<5 | 5 = 0x5865. A
// level outside 0 to 9 becomes 6.
ZipWriter::ZipWriter(std::unique_ptr<Sink> sink, ZipWriterOptions options)
    : sink_(std::move(sink)), options_(options) {
  std::time_t t = options_.modified ? options_.modified : std::time(nullptr);
  std::tm tm{};
  if (options_.utc_stamp) ::gmtime_r(&t, &tm);
  else ::localtime_r(&t, &tm);
  // DOS dates start in 1980.
  if (tm.tm_year < 80) tm = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
  dos_time_ = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  dos_date_ = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  if (options_.level < 0 || options_.level > 9) options_.level = 6;
}
// Defined here rather than in the header because `Sink` and `CentralRecord` are complete types
// only in this file.
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path, ZipWriterOptions options) {
  // "w" empties an existing file at once, and "e" keeps the handle from being inherited by
  // programs this process executes.
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  if (!f) return std::unexpected(AppError::io(errno));
  auto sink = std::make_unique<Sink>();
  sink->file = f;
  return ZipWriter(std::move(sink), options);
}

ZipWriter ZipWriter::in_memory(ZipWriterOptions options) { return ZipWriter(std::make_unique<Sink>(), options); }

const std::string& ZipWriter::bytes() const { return sink_->mem; }

// Runs before an entry writes anything, so a refused name leaves the archive usable. The length
// limit comes from the 16-bit name length field.
Status ZipWriter::check_name(std::string_view name) {
  if (finished_) return fail("zip archive already finished");
  if (broken_) return fail("zip archive is incomplete after an earlier write failure");
  bool bad = name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
             name.size() > 0xFFFF || name.find('\0') != std::string_view::npos;
  // Looks at whole steps between slashes: "a/../b" is refused while "a..b" passes. At the last
  // step `end` is the name's size, so `start` moves past it and the loop ends.
  for (size_t start = 0; !bad && start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") bad = true;
    start = end + 1;
  }
  if (bad) return fail("invalid zip entry name: " + std::string(name));
  if (names_.count(name)) return fail("duplicate zip entry name: " + std::string(name));
  return {};
}

template <typename Next>
Status ZipWriter::add_stream(std::string_view name, uint64_t size_hint, Next&& next) {
  if (auto s = check_name(name); !s) return s;
  // Until this entry is complete the archive is not valid; a failure leaves it so.
  broken_ = true;
  // Decided before the data is seen, because the extra field changes the header's length and
  // cannot be inserted later.
  const bool zip64_local = options_.force_zip64 || size_hint >= kZip64Threshold;
  const uint64_t offset = sink_->pos;

  std::string h;
  put32(h, 0x04034b50);
  put16(h, zip64_local ? 45 : 20);
  put16(h, is_ascii(name) ? 0 : 0x0800);  // bit 11: the name is UTF-8
  put16(h, 8);
  put16(h, dos_time_);
  put16(h, dos_date_);
  // Offset 14 within the header. The CRC and both sizes follow one another from here, so a single
  // 12-byte patch covers them.
  const size_t crc_at = h.size();
  put32(h, 0);  // CRC and sizes are patched in once known
  put32(h, zip64_local ? k32 : 0);
  put32(h, zip64_local ? k32 : 0);
  put16(h, static_cast<uint16_t>(name.size()));
  put16(h, zip64_local ? 20 : 0);
  h.append(name);
  // The fixed part takes 30 bytes, so for "a.txt" the extra field starts at 35 and its two sizes
  // at 39, after the 2-byte id and 2-byte length.
  size_t zip64_at = h.size();
  if (zip64_local) {
    put16(h, 0x0001);
    put16(h, 16);
    put64(h, 0);
    put64(h, 0);
  }
  if (auto s = sink_->write(h); !s) return s;

  z_stream zs{};
  // Negative window bits select raw DEFLATE, without the zlib header and checksum that a zip entry
  // must not contain.
  if (deflateInit2(&zs, options_.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("cannot start DEFLATE encoder");
  uint32_t crc = 0;
  uint64_t in_total = 0, out_total = 0;
  std::string out(64 * 1024, '\0');
  Status status;
  bool done = false;
  while (!done && status) {
    auto piece = next();
    if (!piece) {
      status = std::unexpected(piece.error());
      break;
    }
    std::string_view in = *piece;
    // An empty piece carries no data but tells the encoder to finish, so an empty entry still gets
    // a valid DEFLATE stream.
    const bool last = in.empty();
    crc = zip_crc32(in, crc);
    in_total += in.size();
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    int rc;
    // A full output buffer means more may be waiting, so the encoder is called again. On the last
    // piece it also repeats until the stream's end is reported.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
      size_t n = out.size() - zs.avail_out;
      out_total += n;
      if (n) status = sink_->write(std::string_view(out.data(), n));
    } while (status && (zs.avail_out == 0 || (last && rc != Z_STREAM_END)));
    done = last;
  }
  // Reached on failure as well, which is why errors inside the loop are held in `status` instead
  // of being returned there.
  deflateEnd(&zs);
  if (!status) return status;

  // The size hint was too low, for example because the file grew. The 32-bit fields cannot hold
  // the real sizes, so the entry fails and `broken_` stays set.
  if (!zip64_local && (in_total >= k32 || out_total >= k32))
    return fail("zip entry " + std::string(name) + " grew past 4 GiB while it was written");
  std::string fix;
  put32(fix, crc);
  put32(fix, zip64_local ? k32 : static_cast<uint32_t>(out_total));
  put32(fix, zip64_local ? k32 : static_cast<uint32_t>(in_total));
  if (auto s = sink_->patch(offset + crc_at, fix); !s) return s;
  if (zip64_local) {
    // The order differs from the main header: here the uncompressed size comes first, there the
    // compressed one.
    std::string z;
    put64(z, in_total);
    put64(z, out_total);
    if (auto s = sink_->patch(offset + zip64_at + 4, z); !s) return s;
  }
  // Recorded only after every patch succeeded, so the central directory lists complete entries
  // only.
  records_.push_back({std::string(name), crc, out_total, in_total, offset});
  names_.emplace(name);
  broken_ = false;
  return {};
}

// Hands out views of at most 1 MiB into `data` without copying. 2.5 MiB comes as 1, 1 and 0.5 MiB,
// then an empty piece that ends the entry.
Status ZipWriter::add(std::string_view name, std::string_view data) {
  constexpr size_t kPiece = 1 << 20;
  size_t pos = 0;
  return add_stream(name, data.size(), [&]() -> Result<std::string_view> {
    std::string_view piece = data.substr(pos, std::min(kPiece, data.size() - pos));
    pos += piece.size();
    return piece;
  });
}

Status ZipWriter::add_file(std::string_view name, const std::filesystem::path& source) {
  QLM_TRY(refuse_store_file(source));
  std::ifstream in(source, std::ios::binary);
  if (!in) return std::unexpected(AppError::io(errno ? errno : ENOENT));
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(source, ec);
  // The size is only a hint for choosing ZIP64, so failing to get it does not stop the entry.
  if (ec) size = 0;
  std::string buf(1 << 20, '\0');
  return add_stream(name, size, [&]() -> Result<std::string_view> {
    // A short final read sets the stream's fail bit, yet `gcount` still reports the bytes read;
    // the read after it yields zero and ends the entry. Only `bad` counts as an error. Reusing
    // `buf` works because `add_stream` consumes a piece before asking for the next.
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.bad()) return std::unexpected(AppError::io(errno ? errno : EIO));
    return std::string_view(buf.data(), static_cast<size_t>(in.gcount()));
  });
}

Status ZipWriter::finish() {
  if (finished_) return fail("zip archive already finished");
  if (broken_) return fail("zip archive is incomplete after an earlier write failure");
  const uint64_t cd_offset = sink_->pos;
  std::string cd;
  for (const auto& r : records_) {
    // Judged by the real sizes, independently of the local header's choice. If one value needs
    // ZIP64, all three move to the extra field, which is then 24 bytes of data.
    const bool z64 = options_.force_zip64 || r.compressed >= k32 || r.uncompressed >= k32 || r.offset >= k32;
    std::string extra;
    if (z64) {
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, r.uncompressed);
      put64(extra, r.compressed);
      put64(extra, r.offset);
    }
    put32(cd, 0x02014b50);
    put16(cd, static_cast<uint16_t>((3 << 8) | (z64 ? 45 : 20)));  // made by: Unix
    put16(cd, z64 ? 45 : 20);
    put16(cd, is_ascii(r.name) ? 0 : 0x0800);
    put16(cd, 8);
    put16(cd, dos_time_);
    put16(cd, dos_date_);
    put32(cd, r.crc);
    put32(cd, z64 ? k32 : static_cast<uint32_t>(r.compressed));
    put32(cd, z64 ? k32 : static_cast<uint32_t>(r.uncompressed));
    put16(cd, static_cast<uint16_t>(r.name.size()));
    put16(cd, static_cast<uint16_t>(extra.size()));
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, 0100644u << 16);  // a regular file, rw-r--r--
    put32(cd, z64 ? k32 : static_cast<uint32_t>(r.offset));
    cd.append(r.name);
    cd.append(extra);
  }
  if (auto s = sink_->write(cd); !s) return s;
  const uint64_t cd_size = cd.size();
  const uint64_t count = records_.size();
  // An archive of 65535 entries already needs ZIP64, since 0xFFFF in the count field is the
  // marker.
  const bool z64_end = options_.force_zip64 || count >= 0xFFFF || cd_offset >= k32 || cd_size >= k32;
  std::string end;
  if (z64_end) {
    // Taken before anything in `end` is written, so it is where the ZIP64 end record will start;
    // the locator after it stores this offset.
    const uint64_t z64_pos = sink_->pos;
    put32(end, 0x06064b50);
    // Length of the rest of this record: 2+2+4+4 bytes and four 8-byte values make 44.
    put64(end, 44);
    put16(end, (3 << 8) | 45);
    put16(end, 45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, cd_size);
    put64(end, cd_offset);
    put32(end, 0x07064b50);
    put32(end, 0);
    put64(end, z64_pos);
    put32(end, 1);
  }
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, z64_end ? 0xFFFF : static_cast<uint16_t>(count));
  put16(end, z64_end ? 0xFFFF : static_cast<uint16_t>(count));
  put32(end, z64_end ? k32 : static_cast<uint32_t>(cd_size));
  put32(end, z64_end ? k32 : static_cast<uint32_t>(cd_offset));
  put16(end, 0);
  if (auto s = sink_->write(end); !s) return s;
  // Set before closing, so even a failed close leaves the writer refusing more calls.
  finished_ = true;
  return sink_->close();
}

}  // namespace qlm

/*
 * Opens zip archives from a file or from memory and unpacks single entries into strings. Both
 * openers fill a Source and pass it to open_source, which finds the end record, follows it to the
 * central directory and builds the entry list from there. A read checks the entry's declared
 * sizes, loads its packed bytes through the same Source, runs the decoder for its method, and
 * compares size and CRC before handing the bytes out. The decoders write through Output, which
 * ties their memory to the declared size. Each successful read adds to a running total, so earlier
 * reads narrow what later ones may return.
 */
#include "util/zip_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/fd.hpp"
#include "util/files.hpp"

namespace qlm {

// Where the archive's bytes come from: a file read with pread, or a buffer.
struct ZipReader::Source {
  // Decides the mode: with a descriptor held, reads go to the file; without one they copy from
  // `bytes`. `size` must be set in both cases.
  UniqueFd fd;
  std::string bytes;
  uint64_t size = 0;

  // Reads exactly `len` bytes at `offset`; false when the range is outside the archive.
  Result<bool> read_at(uint64_t offset, size_t len, std::string& out) const {
    // Written as a subtraction because offset + len could wrap for an offset taken from the
    // archive. With size 100 and offset 90, a len of 20 fails as 20 > 10.
    if (offset > size || len > size - offset) return false;
    out.resize(len);
    if (!fd) {
      std::memcpy(out.data(), bytes.data() + offset, len);
      return true;
    }
    size_t done = 0;
    while (done < len) {
      // pread may return fewer bytes than asked, so the loop continues from `done`; it leaves the
      // descriptor's file position alone.
      ssize_t n = ::pread(fd.get(), out.data() + done, len - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(AppError::io(errno));
      }
      if (n == 0) return false;  // the file shrank under us
      done += static_cast<size_t>(n);
    }
    return true;
  }
};

namespace {

// Signatures as u32 assembles them from little-endian bytes: kEocdSig matches 50 4B 05 06 in the
// file.
constexpr uint32_t kEocdSig = 0x06054b50;
constexpr uint32_t kZip64EocdSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr size_t kEocdSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint64_t kMaxComment = 0xFFFF;
// liblzma and zstd state for one entry stays well under this.
constexpr uint64_t kXzMemLimit = 256ull << 20;

// Built byte by byte, so the result does not depend on the host's byte order: 34 12 reads as
// 0x1234. The caller must have checked that the bytes exist; u32 and u64 build on this and need
// the same.
uint16_t u16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
uint32_t u32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(u16(b, at)) | (static_cast<uint32_t>(u16(b, at + 2)) << 16);
}
uint64_t u64(std::string_view b, size_t at) {
  return static_cast<uint64_t>(u32(b, at)) | (static_cast<uint64_t>(u32(b, at + 4)) << 32);
}

std::unexpected<AppError> zip_fail(std::string text) { return std::unexpected(AppError::zip(std::move(text))); }

std::string entry_label(const ZipEntry& e) { return "entry \"" + e.name + "\""; }

// Output grows in steps up to the declared size plus one byte, so an entry whose stream
// holds more than it declared is caught without ever holding more than that.
class Output {
 public:
  // Starts at 1 MiB at most, so a large declared size costs memory only as data arrives: for 3 MiB
  // declared the buffer goes 1 MiB, 2 MiB, then 3 MiB plus one byte. An entry declared empty still
  // gets one byte of room, so its decoder can run to the end of its stream.
  explicit Output(uint64_t declared) : cap_(declared + 1) { grow(std::min<uint64_t>(cap_, 1 << 20)); }
  // Room for the decompressor: a pointer and length after the bytes written so far.
  char* room(size_t& len) {
    if (used_ == buf_.size() && buf_.size() < cap_)
      grow(std::min<uint64_t>(cap_, static_cast<uint64_t>(buf_.size()) * 2));
    len = buf_.size() - used_;
    return buf_.data() + used_;
  }
  // n must not exceed the length the last room() gave.
  void wrote(size_t n) { used_ += n; }
  // True once at least one byte more than declared has been written. The decoders stop on it
  // without an error of their own, and ZipReader::read then reports the size mismatch.
  bool full() const { return used_ >= cap_; }
  size_t used() const { return used_; }
  std::string take() {
    // Drops the room that was never written, whose bytes have no defined content.
    buf_.resize(used_);
    return std::move(buf_);
  }

 private:
  // The decompressor overwrites the new room; zero-filling it first would only cost time.
  void grow(uint64_t size) {
    // Bytes already written are kept; returning n makes the whole new room count as part of the
    // string.
    buf_.resize_and_overwrite(static_cast<size_t>(size), [](char*, size_t n) { return n; });
  }

  uint64_t cap_;
  std::string buf_;
  size_t used_ = 0;
};

Result<std::string> inflate_deflate(std::string_view in, uint64_t declared, const ZipEntry& e) {
  z_stream zs{};
  // Negative window bits select raw DEFLATE, the form zip stores, with no zlib header or checksum
  // around it.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return zip_fail("cannot start DEFLATE decoder");
  Output out(declared);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = 0;
  size_t fed = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (zs.avail_in == 0 && fed < in.size()) {
      // zlib counts input in a uInt, so larger input is fed in pieces of at most 1 GiB; the output
      // room is capped likewise.
      size_t n = std::min<size_t>(in.size() - fed, 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + fed));
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    if (out.full()) break;
    size_t room;
    char* p = out.room(room);
    room = std::min<size_t>(room, 1u << 30);
    zs.next_out = reinterpret_cast<Bytef*>(p);
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.wrote(room - zs.avail_out);
    // Z_BUF_ERROR only says that no progress was possible. With input left to feed the loop goes
    // on; with all of it used up, the stream is cut short.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed >= in.size()) break;  // input ended early
    // Z_NEED_DICT also ends here, since there is no preset dictionary to give.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      inflateEnd(&zs);
      return zip_fail(entry_label(e) + ": damaged DEFLATE stream");
    }
  }
  inflateEnd(&zs);
  // A full Output is let through so that the caller can report too much data instead of an early
  // end.
  if (rc != Z_STREAM_END && !out.full()) return zip_fail(entry_label(e) + ": DEFLATE stream ends early");
  return out.take();
}

Result<std::string> inflate_bzip2(std::string_view in, uint64_t declared, const ZipEntry& e) {
  // Zeroed allocator fields make libbz2 use its default ones.
  bz_stream bs{};
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return zip_fail("cannot start bzip2 decoder");
  Output out(declared);
  size_t fed = 0;
  int rc = BZ_OK;
  while (rc != BZ_STREAM_END && !out.full()) {
    if (bs.avail_in == 0 && fed < in.size()) {
      size_t n = std::min<size_t>(in.size() - fed, 1u << 30);
      bs.next_in = const_cast<char*>(in.data() + fed);
      bs.avail_in = static_cast<unsigned>(n);
      fed += n;
    }
    size_t room;
    char* p = out.room(room);
    room = std::min<size_t>(room, 1u << 30);
    bs.next_out = p;
    bs.avail_out = static_cast<unsigned>(room);
    rc = BZ2_bzDecompress(&bs);
    size_t wrote = room - bs.avail_out;
    out.wrote(wrote);
    if (rc != BZ_OK && rc != BZ_STREAM_END) {
      BZ2_bzDecompressEnd(&bs);
      return zip_fail(entry_label(e) + ": damaged bzip2 stream");
    }
    // libbz2 has no code for stalled input, so a stall is recognised by BZ_OK with no input left
    // and nothing written. The last test matters: the decoder may still hold output after taking
    // its last input byte.
    if (rc == BZ_OK && bs.avail_in == 0 && fed >= in.size() && wrote == 0) break;
  }
  BZ2_bzDecompressEnd(&bs);
  if (rc != BZ_STREAM_END && !out.full()) return zip_fail(entry_label(e) + ": bzip2 stream ends early");
  return out.take();
}

// Runs an already set-up liblzma decoder over the input.
Result<std::string> run_lzma(lzma_stream& ls, std::string_view in, uint64_t declared, const ZipEntry& e,
                             const char* what) {
  // From here this function owns the stream: lzma_end below runs however the loop ends, so callers
  // must not call it again.
  Output out(declared);
  ls.next_in = reinterpret_cast<const uint8_t*>(in.data());
  ls.avail_in = in.size();
  lzma_ret rc = LZMA_OK;
  while (rc == LZMA_OK && !out.full()) {
    size_t room;
    char* p = out.room(room);
    ls.next_out = reinterpret_cast<uint8_t*>(p);
    ls.avail_out = room;
    // LZMA_FINISH from the first call, because the whole input is already in memory. On a
    // truncated stream liblzma answers LZMA_BUF_ERROR once repeated calls make no progress, which
    // ends the loop and is reported as damage.
    rc = lzma_code(&ls, LZMA_FINISH);
    out.wrote(room - ls.avail_out);
  }
  lzma_end(&ls);
  if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR)
    return zip_fail(entry_label(e) + ": " + what + " stream needs too much memory");
  // LZMA_OK with a full Output means the stream goes on past its declared size, which the caller
  // reports.
  if (rc != LZMA_STREAM_END && !(rc == LZMA_OK && out.full()))
    return zip_fail(entry_label(e) + ": damaged " + what + " stream");
  return out.take();
}

Result<std::string> inflate_lzma(std::string_view in, uint64_t declared, const ZipEntry& e) {
  // The zip LZMA header: version (2 bytes), properties size (2 bytes), the properties,
  // then a raw LZMA1 stream that may or may not end with an end marker.
  if (in.size() < 4) return zip_fail(entry_label(e) + ": damaged LZMA stream");
  uint16_t props_size = u16(in, 2);
  // LZMA1 properties are five bytes, so at least 4 + 5 = 9 bytes must be present before the
  // properties are decoded and the stream is cut out behind them.
  if (props_size != 5 || in.size() < 4u + props_size) return zip_fail(entry_label(e) + ": damaged LZMA stream");
  lzma_filter filters[2];
  filters[0].id = LZMA_FILTER_LZMA1;
  filters[0].options = nullptr;
  // Allocates the options struct with malloc, as no allocator is passed; that is why std::free
  // releases it below.
  if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t*>(in.data() + 4), props_size) !=
      LZMA_OK)
    return zip_fail(entry_label(e) + ": damaged LZMA stream");
  auto* opts = static_cast<lzma_options_lzma*>(filters[0].options);
  // A match never reaches further back than the output so far, so a dictionary larger
  // than the entry is never used: shrinking it keeps a hostile header from costing memory.
  opts->dict_size = static_cast<uint32_t>(
      std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(opts->dict_size, declared)));
  // With the size known, the decoder accepts the stream with or without its end marker.
  filters[0].id = LZMA_FILTER_LZMA1EXT;
  opts->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  // The 64-bit size is handed over in two 32-bit halves.
  opts->ext_size_low = static_cast<uint32_t>(declared);
  opts->ext_size_high = static_cast<uint32_t>(declared >> 32);
  // Ends the filter chain; liblzma reads the array up to this id.
  filters[1].id = LZMA_VLI_UNKNOWN;
  filters[1].options = nullptr;
  lzma_stream ls = LZMA_STREAM_INIT;
  lzma_ret rc = lzma_raw_decoder(&ls, filters);
  // The decoder no longer needs the options once it is set up. Freeing them before rc is tested
  // covers success and failure alike.
  std::free(opts);
  if (rc != LZMA_OK) return zip_fail(entry_label(e) + ": damaged LZMA stream");
  return run_lzma(ls, in.substr(4 + props_size), declared, e, "LZMA");
}

Result<std::string> inflate_xz(std::string_view in, uint64_t declared, const ZipEntry& e) {
  lzma_stream ls = LZMA_STREAM_INIT;
  // An XZ stream names its own dictionary size, so memory is capped at 256 MiB here; past that
  // run_lzma reports too much memory. LZMA_CONCATENATED accepts several streams in a row and
  // relies on run_lzma passing LZMA_FINISH to know where the input ends.
  if (lzma_stream_decoder(&ls, kXzMemLimit, LZMA_CONCATENATED) != LZMA_OK) return zip_fail("cannot start XZ decoder");
  return run_lzma(ls, in, declared, e, "XZ");
}

Result<std::string> inflate_zstd(std::string_view in, uint64_t declared, const ZipEntry& e) {
  ZSTD_DStream* ds = ZSTD_createDStream();
  if (!ds) return zip_fail("cannot start zstd decoder");
  ZSTD_initDStream(ds);
  Output out(declared);
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  // Nonzero so that the loop also runs for empty input, which then counts as ending early.
  size_t rc = 1;
  // rc == 0 marks the end of a frame; more input means another frame follows.
  while ((rc != 0 || ib.pos < ib.size) && !out.full()) {
    size_t room;
    char* p = out.room(room);
    ZSTD_outBuffer ob{p, room, 0};
    // zstd advances ib.pos and ob.pos itself. The output buffer is rebuilt on each pass at the
    // current end of Output, while ib carries on.
    rc = ZSTD_decompressStream(ds, &ob, &ib);
    out.wrote(ob.pos);
    if (ZSTD_isError(rc)) {
      ZSTD_freeDStream(ds);
      return zip_fail(entry_label(e) + ": damaged zstd stream");
    }
    // Unfilled output room shows that zstd has nothing more to flush. Had the room been filled,
    // another pass could still bring data without new input.
    if (rc != 0 && ib.pos >= ib.size && ob.pos < ob.size) break;  // wants input that is not there
  }
  ZSTD_freeDStream(ds);
  if (rc != 0 && !out.full()) return zip_fail(entry_label(e) + ": zstd stream ends early");
  return out.take();
}

// Must list the same methods as the switch in ZipReader::read: one accepted here without a case
// there would fall to its default and leave an empty result.
bool known_method(uint16_t m) {
  return m == kZipStored || m == kZipDeflate || m == kZipBzip2 || m == kZipLzma || m == kZipZstd || m == kZipXz;
}

}  // namespace

// Passing an earlier result as `crc` continues it: the value for "ab" equals that of "b" started
// from that of "a". Empty data returns `crc` unchanged.
uint32_t zip_crc32(std::string_view data, uint32_t crc) {
  uLong c = crc;
  const auto* p = reinterpret_cast<const Bytef*>(data.data());
  size_t left = data.size();
  while (left > 0) {
    // zlib takes the length as a uInt, hence pieces of at most 1 GiB.
    uInt n = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
    c = ::crc32(c, p, n);
    p += n;
    left -= n;
  }
  return static_cast<uint32_t>(c);
}

ZipReader::ZipReader(std::unique_ptr<Source> src, std::vector<ZipEntry> entries, ZipLimits limits)
    : src_(std::move(src)), entries_(std::move(entries)), limits_(limits) {
  by_name_.reserve(entries_.size());
  // emplace leaves an existing key alone, so among entries of the same name the first wins; the
  // later ones stay reachable by index.
  for (size_t i = 0; i < entries_.size(); ++i) by_name_.emplace(entries_[i].name, i);
}
// Defaulted here and not in the header because unique_ptr needs the complete Source type to
// destroy it.
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(const std::filesystem::path& path, ZipLimits limits) {
  QLM_TRY(refuse_store_file(path));
  // O_CLOEXEC keeps the descriptor from leaking into programs started while the reader lives.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(AppError::io(errno));
  auto src = std::make_unique<Source>();
  src->fd = std::move(fd);
  struct stat st{};
  if (::fstat(src->fd.get(), &st) != 0) return std::unexpected(AppError::io(errno));
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return std::unexpected(AppError::io(EISDIR));
  src->size = static_cast<uint64_t>(st.st_size);
  return open_source(std::move(src), limits);
}

Result<ZipReader> ZipReader::from_bytes(std::string bytes, ZipLimits limits) {
  auto src = std::make_unique<Source>();
  // Taken before the move, after which bytes no longer has a dependable size.
  src->size = bytes.size();
  src->bytes = std::move(bytes);
  return open_source(std::move(src), limits);
}

Result<ZipReader> ZipReader::open_source(std::unique_ptr<Source> src, ZipLimits limits) {
  const uint64_t size = src->size;
  // Also guarantees that the search below can subtract kEocdSize from the tail length without
  // wrapping.
  if (size < kEocdSize) return zip_fail("invalid zip archive: end of central directory not found");

  // The end record sits in the last 22 bytes plus at most a 65535-byte comment.
  uint64_t tail_len = std::min<uint64_t>(size, kEocdSize + kMaxComment);
  std::string tail;
  auto r = src->read_at(size - tail_len, static_cast<size_t>(tail_len), tail);
  if (!r) return std::unexpected(r.error());
  if (!*r) return zip_fail("invalid zip archive: cannot read its end");
  std::optional<size_t> eocd_at;
  // Searches backwards so that the record nearest the end wins. For a 100-byte tail, i starts at
  // 79 and is lowered before use, so the positions tried run from 78, the last where 22 bytes fit,
  // down to 0.
  for (size_t i = tail.size() - kEocdSize + 1; i-- > 0;) {
    if (u32(tail, i) != kEocdSig) continue;
    // A record whose comment runs past the end of the file is a false find in data.
    if (i + kEocdSize + u16(tail, i + 20) <= tail.size()) {
      eocd_at = i;
      break;
    }
  }
  if (!eocd_at) return zip_fail("invalid zip archive: end of central directory not found");
  // Turns an index in the tail into an archive offset. In a 100000-byte archive the tail is 65557
  // bytes and begins at 34443, so index 65535 is offset 99978.
  const uint64_t eocd_pos = size - tail_len + *eocd_at;
  std::string_view eocd = std::string_view(tail).substr(*eocd_at, kEocdSize);
  uint64_t count = u16(eocd, 10);
  uint64_t cd_size = u32(eocd, 12);
  uint64_t cd_offset = u32(eocd, 16);
  // The central directory has to end at or before this point; the ZIP64 branch moves it to the
  // start of its own record.
  uint64_t cd_end_limit = eocd_pos;

  // ZIP64: a locator just before the end record points at the 64-bit end record.
  if (eocd_pos >= 20) {
    std::string loc;
    auto lr = src->read_at(eocd_pos - 20, 20, loc);
    if (!lr) return std::unexpected(lr.error());
    if (*lr && u32(loc, 0) == kZip64LocatorSig) {
      uint64_t z64_pos = u64(loc, 8);
      std::string rec;
      // 56 bytes are the fixed part of the record. A position outside the archive comes back as
      // false and is refused below.
      auto rr = src->read_at(z64_pos, 56, rec);
      if (!rr) return std::unexpected(rr.error());
      // The read result is tested first, since `rec` may be empty after a failed one and u32 does
      // not check bounds.
      if (!*rr || u32(rec, 0) != kZip64EocdSig || z64_pos > eocd_pos - 20)
        return zip_fail("invalid zip archive: damaged ZIP64 end of central directory");
      count = u64(rec, 32);
      cd_size = u64(rec, 40);
      cd_offset = u64(rec, 48);
      cd_end_limit = z64_pos;
    }
  }
  // Compared without adding, so huge 64-bit values cannot wrap. With a limit of 1000 and an offset
  // of 900, a size of 150 is refused because only 100 bytes remain.
  if (cd_offset > cd_end_limit || cd_size > cd_end_limit - cd_offset)
    return zip_fail("invalid zip archive: central directory lies outside the file (truncated?)");
  // An entry needs at least 46 bytes, so a 460-byte directory holds 10 at most. This bounds the
  // reserve below by the bytes really there, whatever count the record claims.
  if (count > cd_size / kCentralSize) return zip_fail("invalid zip archive: central directory is truncated");

  std::string cd;
  auto cr = src->read_at(cd_offset, static_cast<size_t>(cd_size), cd);
  if (!cr) return std::unexpected(cr.error());
  if (!*cr) return zip_fail("invalid zip archive: central directory is truncated");

  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // pos never passes cd.size(), because the length check below covers each entry before pos
    // moves on.
    if (pos + kCentralSize > cd.size() || u32(cd, pos) != kCentralSig)
      return zip_fail("invalid zip archive: damaged central directory");
    ZipEntry e;
    e.flags = u16(cd, pos + 8);
    e.method = u16(cd, pos + 10);
    e.crc32 = u32(cd, pos + 16);
    e.compressed_size = u32(cd, pos + 20);
    e.uncompressed_size = u32(cd, pos + 24);
    size_t name_len = u16(cd, pos + 28), extra_len = u16(cd, pos + 30), comment_len = u16(cd, pos + 32);
    e.local_header_offset = u32(cd, pos + 42);
    size_t var_start = pos + kCentralSize;
    // One check for all three variable parts, on which the name and extra field cuts below rely.
    if (var_start + name_len + extra_len + comment_len > cd.size())
      return zip_fail("invalid zip archive: damaged central directory");
    e.name.assign(cd, var_start, name_len);
    // ZIP64 extra field: 64-bit values for exactly those fields that hold 0xFFFFFFFF.
    std::string_view extra = std::string_view(cd).substr(var_start + name_len, extra_len);
    // Extra data is a chain of blocks: a 2-byte id, a 2-byte length, then that many bytes. Blocks
    // with other ids are stepped over.
    for (size_t x = 0; x + 4 <= extra.size();) {
      uint16_t id = u16(extra, x), len = u16(extra, x + 2);
      // A block that overruns the field ends the walk without failing the entry, which keeps the
      // values read so far.
      if (x + 4 + len > extra.size()) break;
      if (id == 0x0001) {
        std::string_view f = extra.substr(x + 4, len);
        size_t fp = 0;
        // Consumes eight bytes only for a field holding the marker. If the uncompressed size is
        // 500 and the compressed size is 0xFFFFFFFF, the first call leaves fp at 0 and the second
        // reads bytes 0 to 7.
        auto take = [&](uint64_t& v) {
          if (v != 0xFFFFFFFFu) return true;
          if (fp + 8 > f.size()) return false;
          v = u64(f, fp);
          fp += 8;
          return true;
        };
        // The order of the calls is the order of the values in the block and must not change.
        if (!take(e.uncompressed_size) || !take(e.compressed_size) || !take(e.local_header_offset))
          return zip_fail("invalid zip archive: damaged ZIP64 field of " + entry_label(e));
      }
      x += 4 + len;
    }
    pos = var_start + name_len + extra_len + comment_len;
    entries.push_back(std::move(e));
  }
  return ZipReader(std::move(src), std::move(entries), limits);
}

std::optional<size_t> ZipReader::index_of(std::string_view name) const {
  // The map is keyed by std::string without a transparent hash, so the lookup needs a string of
  // its own.
  auto it = by_name_.find(std::string(name));
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

Status ZipReader::check_openable(size_t index) const {
  if (index >= entries_.size()) return zip_fail("no entry number " + std::to_string(index));
  const ZipEntry& e = entries_[index];
  if (e.encrypted()) return zip_fail(entry_label(e) + " is encrypted");
  if (!known_method(e.method))
    return zip_fail(entry_label(e) + " uses unsupported compression method " + std::to_string(e.method));
  return {};
}

// Judges by the sizes declared in the central directory, before anything is unpacked. That is
// enough because read later holds the content to exactly the declared size.
Status ZipReader::check_limits(size_t index) const {
  if (index >= entries_.size()) return zip_fail("no entry number " + std::to_string(index));
  const ZipEntry& e = entries_[index];
  if (e.uncompressed_size > limits_.max_entry_size)
    return zip_fail(entry_label(e) + " is too large: " + std::to_string(e.uncompressed_size) + " bytes (limit " +
                    std::to_string(limits_.max_entry_size) + ")");
  // The division drops the remainder, and max() avoids dividing by zero. At the default limit of
  // 200, 10000000 bytes packed into 49000 give 204 and are refused, while 50000 give 200 and pass.
  if (e.uncompressed_size > limits_.ratio_floor &&
      e.uncompressed_size / std::max<uint64_t>(e.compressed_size, 1) > limits_.max_ratio)
    return zip_fail(entry_label(e) + " expands " +
                    std::to_string(e.uncompressed_size / std::max<uint64_t>(e.compressed_size, 1)) +
                    " times its stored size (limit " + std::to_string(limits_.max_ratio) + "): refused as a zip bomb");
  // min() keeps the subtraction from wrapping. With the default 1 GiB total and 900 MiB already
  // read, 124 MiB remain, so a 200 MiB entry is refused.
  if (e.uncompressed_size > limits_.max_total_size - std::min(total_read_, limits_.max_total_size))
    return zip_fail("zip archive expands past " + std::to_string(limits_.max_total_size) +
                    " bytes in total: refused as a zip bomb");
  return {};
}

Result<std::string> ZipReader::read(std::string_view name) {
  auto i = index_of(name);
  if (!i) return zip_fail("file not found in archive: " + std::string(name));
  return read(*i);
}

Result<std::string> ZipReader::read(size_t index) {
  // Must come first: it checks the index and the method, and the lines below index entries_ and
  // switch on the method without checks of their own.
  if (auto s = check_openable(index); !s) return std::unexpected(s.error());
  if (auto s = check_limits(index); !s) return std::unexpected(s.error());
  const ZipEntry& e = entries_[index];

  std::string local;
  // The local header supplies its signature and its own name and extra lengths, which can differ
  // from the central ones and are needed to find where the data starts.
  auto lr = src_->read_at(e.local_header_offset, kLocalSize, local);
  if (!lr) return std::unexpected(lr.error());
  if (!*lr || u32(local, 0) != kLocalSig) return zip_fail(entry_label(e) + ": local header not found (truncated?)");
  // Sizes and CRC come from the central directory: with a data descriptor (flag bit 3)
  // the local header holds zeros.
  uint64_t data_start = e.local_header_offset + kLocalSize + u16(local, 26) + u16(local, 28);
  std::string packed;
  // Compared as 64-bit values before the size is narrowed to size_t for the read.
  if (e.compressed_size > src_->size) return zip_fail(entry_label(e) + ": data runs past the end (truncated?)");
  auto dr = src_->read_at(data_start, static_cast<size_t>(e.compressed_size), packed);
  if (!dr) return std::unexpected(dr.error());
  if (!*dr) return zip_fail(entry_label(e) + ": data runs past the end (truncated?)");

  Result<std::string> out = std::string();
  switch (e.method) {
    case kZipStored:
      // Stored data is handed out as it is, with no Output to bound it, so both sizes have to
      // agree before it is taken.
      if (e.compressed_size != e.uncompressed_size)
        return zip_fail(entry_label(e) + ": stored size differs from its declared size");
      out = std::move(packed);
      break;
    case kZipDeflate: out = inflate_deflate(packed, e.uncompressed_size, e); break;
    case kZipBzip2: out = inflate_bzip2(packed, e.uncompressed_size, e); break;
    case kZipLzma: out = inflate_lzma(packed, e.uncompressed_size, e); break;
    case kZipZstd: out = inflate_zstd(packed, e.uncompressed_size, e); break;
    case kZipXz: out = inflate_xz(packed, e.uncompressed_size, e); break;
    // Not reached: check_openable has refused the other methods.
    default: break;
  }
  if (!out) return out;
  // For an entry declared as 10 bytes, a longer stream was stopped at 11, enough to tell the two
  // messages apart.
  if (out->size() != e.uncompressed_size)
    return zip_fail(entry_label(e) + (out->size() > e.uncompressed_size ? ": holds more data than it declares"
                                                                         : ": holds less data than it declares"));
  if (zip_crc32(*out) != e.crc32) return zip_fail(entry_label(e) + ": CRC-32 mismatch (damaged archive)");
  // Counted only after size and CRC have passed, so failed reads use up nothing. Reading the same
  // entry twice counts twice.
  total_read_ += out->size();
  return out;
}

}  // namespace qlm

/*
 * Builds a whole archive in memory as one byte string. build_zip has compress_for pack each
 * RawEntry, appends local header, name and data to the output, and gathers the matching central
 * directory records in a second buffer that goes after the last entry, followed by the end
 * records. A wrong CRC or size set in an entry goes into the central record as well as the local
 * header or data descriptor, so these agree with each other and disagree only with the data.
 */
#pragma once
// A zip archive builder for tests: any of the six compression methods (compressed here
// with the libraries themselves), data descriptors, ZIP64 records, and deliberately wrong
// fields (CRC, declared size, flags), so tests can make the archives real tools write and
// the broken ones hostile files hold.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qlm::test {

// Four hundred numbered lines with a few characters beyond ASCII: text that compresses.
inline std::string sample_text() {
  std::string s;
  for (int i = 0; i < 400; ++i) s += "Line " + std::to_string(i) + " of the chapter, with words é ü 💡.\n";
  return s;
}

// Low byte first, as zip stores its numbers: 0x0102 goes out as 02 01, whatever the host's byte
// order. The wider writers build on this one, low half first.
inline void zb_put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
inline void zb_put32(std::string& b, uint32_t v) {
  zb_put16(b, static_cast<uint16_t>(v));
  zb_put16(b, static_cast<uint16_t>(v >> 16));
}
inline void zb_put64(std::string& b, uint64_t v) {
  zb_put32(b, static_cast<uint32_t>(v));
  zb_put32(b, static_cast<uint32_t>(v >> 32));
}

inline std::string deflate_raw(const std::string& data, int level = 6) {
  z_stream zs{};
  // Negative window bits give raw deflate data without the zlib header and trailer, which is what
  // a zip entry holds.
  deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // The buffer is sized by deflateBound, so a single call can finish the stream; any other result
  // counts as failure.
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string bzip2_compress(const std::string& data) {
  // Room for data that grows when packed: 10000 bytes get 10000 + 100 + 1024.
  std::string out(data.size() + data.size() / 100 + 1024, '\0');
  // Goes in as the buffer's capacity and comes back as the packed length.
  unsigned len = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()),
                               9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2");
  out.resize(len);
  return out;
}

// The zip form of LZMA: version, properties size (5), properties, raw LZMA1 data.
// With `end_marker` the stream ends with the marker (general-purpose flag bit 1).
inline std::string lzma_zip_compress(const std::string& data, bool end_marker) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  opt.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  opt.ext_size_low = 0;
  opt.ext_size_high = 0;
  // liblzma's raw LZMA1 encoder writes the end marker; leaving it out takes the LZMA1EXT filter
  // with the flag above cleared.
  lzma_filter filters[2] = {{end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t props[5];
  // The five property bytes are the same with or without the marker, so the plain LZMA1 filter
  // describes both.
  lzma_filter pf{LZMA_FILTER_LZMA1, &opt};
  if (lzma_properties_encode(&pf, props) != LZMA_OK) throw std::runtime_error("lzma props");
  std::string out;
  out += static_cast<char>(9);
  out += static_cast<char>(20);
  zb_put16(out, 5);
  out.append(reinterpret_cast<char*>(props), 5);
  std::string buf(data.size() + data.size() / 2 + 4096, '\0');
  // The encoder writes from this position and moves it on, so it ends as the packed length.
  size_t pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                             reinterpret_cast<uint8_t*>(buf.data()), &pos, buf.size()) != LZMA_OK)
    throw std::runtime_error("lzma");
  out.append(buf, 0, pos);
  return out;
}

inline std::string zstd_compress(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  // The result is either a length or an error code, so it is tested before it is used as a size.
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

inline std::string xz_compress(const std::string& data) {
  // Method 95 holds a complete .xz stream with its own header and check, not raw LZMA data.
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("xz");
  out.resize(pos);
  return out;
}

struct RawEntry {
  std::string name;
  std::string data;  // uncompressed content
  uint16_t method = 8;
  bool data_descriptor = false;  // sizes and CRC after the data, zeros in the local header
  bool lzma_end_marker = true;
  uint16_t extra_flags = 0;      // e.g. 1: "encrypted"
  std::optional<uint32_t> crc = std::nullopt;   // a wrong CRC on purpose
  std::optional<uint64_t> declared_size = std::nullopt;  // a wrong uncompressed size on purpose
  // The CRC and size still come from `data` unless they are overridden too.
  std::optional<std::string> packed = std::nullopt;  // compressed bytes given as they are
};

inline std::string compress_for(const RawEntry& e) {
  if (e.packed) return *e.packed;
  switch (e.method) {
    case 0: return e.data;
    case 8: return deflate_raw(e.data);
    case 12: return bzip2_compress(e.data);
    case 14: return lzma_zip_compress(e.data, e.lzma_end_marker);
    case 93: return zstd_compress(e.data);
    case 95: return xz_compress(e.data);
    // An unknown method number keeps the data as it is, so a test can write an entry of an
    // unsupported method.
    default: return e.data;
  }
}

// The archive's bytes. With `zip64` every entry carries ZIP64 sizes and offsets and the
// archive ends with the ZIP64 end records.
inline std::string build_zip(const std::vector<RawEntry>& entries, bool zip64 = false) {
  std::string out, cd;
  for (const auto& e : entries) {
    std::string packed = compress_for(e);
    uint32_t crc = e.crc.value_or(static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
    uint64_t usize = e.declared_size.value_or(e.data.size());
    // Taken before anything of this entry is appended: the central record points back to its local
    // header.
    uint64_t offset = out.size();
    // Bit 3 announces a data descriptor, bit 1 the LZMA end marker; extra_flags 1 with a
    // descriptor gives 0x9.
    uint16_t flags = static_cast<uint16_t>(e.extra_flags | (e.data_descriptor ? 0x8 : 0) |
                                           (e.method == 14 && e.lzma_end_marker ? 0x2 : 0));
    std::string z64local;
    if (zip64) {
      // ZIP64 extra field: id 1, then 16 bytes holding the uncompressed size before the compressed
      // one, the reverse of the header's order.
      zb_put16(z64local, 1);
      zb_put16(z64local, 16);
      zb_put64(z64local, e.data_descriptor ? 0 : usize);
      zb_put64(z64local, e.data_descriptor ? 0 : packed.size());
    }
    zb_put32(out, 0x04034b50);
    zb_put16(out, zip64 ? 45 : 20);
    zb_put16(out, flags);
    zb_put16(out, e.method);
    zb_put16(out, 0);
    // DOS date 0x21 is day 1, month 1 (1 << 5), year 0 from 1980; a fixed date keeps the output
    // repeatable.
    zb_put16(out, 0x21);
    zb_put32(out, e.data_descriptor ? 0 : crc);
    // All ones send the reader to the ZIP64 extra field, even for small sizes.
    zb_put32(out, zip64 ? 0xFFFFFFFF : (e.data_descriptor ? 0 : static_cast<uint32_t>(packed.size())));
    zb_put32(out, zip64 ? 0xFFFFFFFF : (e.data_descriptor ? 0 : static_cast<uint32_t>(usize)));
    zb_put16(out, static_cast<uint16_t>(e.name.size()));
    zb_put16(out, static_cast<uint16_t>(z64local.size()));
    out += e.name;
    out += z64local;
    out += packed;
    // The real values follow the data, the sizes taking eight bytes each with ZIP64 and four
    // without.
    if (e.data_descriptor) {
      zb_put32(out, 0x08074b50);
      zb_put32(out, crc);
      if (zip64) {
        zb_put64(out, packed.size());
        zb_put64(out, usize);
      } else {
        zb_put32(out, static_cast<uint32_t>(packed.size()));
        zb_put32(out, static_cast<uint32_t>(usize));
      }
    }
    std::string z64cd;
    if (zip64) {
      zb_put16(z64cd, 1);
      // Three 8-byte values here, as the central record also needs the offset. They are the real
      // ones even when a descriptor left zeros in the local header.
      zb_put16(z64cd, 24);
      zb_put64(z64cd, usize);
      zb_put64(z64cd, packed.size());
      zb_put64(z64cd, offset);
    }
    zb_put32(cd, 0x02014b50);
    zb_put16(cd, 0x031E);
    zb_put16(cd, zip64 ? 45 : 20);
    zb_put16(cd, flags);
    zb_put16(cd, e.method);
    zb_put16(cd, 0);
    zb_put16(cd, 0x21);
    zb_put32(cd, crc);
    zb_put32(cd, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(packed.size()));
    zb_put32(cd, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(usize));
    zb_put16(cd, static_cast<uint16_t>(e.name.size()));
    zb_put16(cd, static_cast<uint16_t>(z64cd.size()));
    zb_put16(cd, 0);
    zb_put16(cd, 0);
    zb_put16(cd, 0);
    zb_put32(cd, 0);
    zb_put32(cd, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
    cd += e.name;
    cd += z64cd;
  }
  // Read before the directory is appended, so it marks the directory's start.
  uint64_t cd_offset = out.size();
  out += cd;
  if (zip64) {
    uint64_t z64_pos = out.size();
    zb_put32(out, 0x06064b50);
    // The record's length after this field: 2 + 2 + 4 + 4 + 4 × 8 = 44.
    zb_put64(out, 44);
    zb_put16(out, 45);
    zb_put16(out, 45);
    zb_put32(out, 0);
    zb_put32(out, 0);
    zb_put64(out, entries.size());
    zb_put64(out, entries.size());
    zb_put64(out, cd.size());
    zb_put64(out, cd_offset);
    // The locator tells where the ZIP64 end record starts; a reader finds it just before the
    // ordinary end record.
    zb_put32(out, 0x07064b50);
    zb_put32(out, 0);
    zb_put64(out, z64_pos);
    zb_put32(out, 1);
  }
  zb_put32(out, 0x06054b50);
  zb_put16(out, 0);
  zb_put16(out, 0);
  // All ones refer the reader to the ZIP64 record; without it the 16-bit count holds at most 65535
  // entries.
  zb_put16(out, zip64 ? 0xFFFF : static_cast<uint16_t>(entries.size()));
  zb_put16(out, zip64 ? 0xFFFF : static_cast<uint16_t>(entries.size()));
  zb_put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(cd.size()));
  zb_put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(cd_offset));
  zb_put16(out, 0);
  return out;
}

}  // namespace qlm::test

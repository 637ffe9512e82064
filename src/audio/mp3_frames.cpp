/*
 * Works out the length, bit rate and frame sizes of an MP3 from its headers alone. The file's
 * start is loaded into one buffer, any leading tag is stepped over, and a first frame is accepted
 * only if another header follows it. An information frame, when found, supplies the frame count;
 * the walk over the audio frames then collects sizes for about 30 seconds. The length comes from
 * that count or, failing it, from the file size and the first audio frame's bit rate.
 */
#include "audio/mp3_frames.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

namespace qlm {
namespace {

namespace fs = std::filesystem;

// One MPEG audio frame header: its size comes from the header alone, without decoding.
struct FrameHeader {
  int32_t sample_rate = 0;
  int64_t size = 0;  // bytes, header included
  int version = 0;   // 1, 2 or 25 (2.5)
  int layer = 0;
  int64_t samples = 0;  // per frame
  int64_t kbps = 0;
};

// Reads b[0] to b[2], so the caller must have checked that those bytes exist. For example FF FB 90
// gives version 1, layer 3, 128 kbps and 44100 Hz, hence 144 * 128000 / 44100 = 417 bytes without
// padding.
std::optional<FrameHeader> frame_header(const unsigned char* b) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
  const int ver_bits = (b[1] >> 3) & 3, layer_bits = (b[1] >> 1) & 3;
  const int br_idx = (b[2] >> 4) & 15, sr_idx = (b[2] >> 2) & 3, padding = (b[2] >> 1) & 1;
  // These refusals also keep the table lookups below in bounds: the layer ends up 1 to 3, the bit
  // rate index 1 to 14 and the rate index 0 to 2.
  if (ver_bits == 1 || layer_bits == 0 || br_idx == 0 || br_idx == 15 || sr_idx == 3) return std::nullopt;
  FrameHeader h;
  h.version = ver_bits == 3 ? 1 : ver_bits == 2 ? 2 : 25;
  h.layer = 4 - layer_bits;
  static constexpr int kRates[3] = {44100, 48000, 32000};
  h.sample_rate = kRates[sr_idx] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
  static constexpr int kV1[3][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  static constexpr int kV2[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  const int64_t kbps = h.version == 1 ? kV1[h.layer - 1][br_idx] : kV2[h.layer == 1 ? 0 : 1][br_idx];
  h.kbps = kbps;
  if (h.layer == 1) {
    h.samples = 384;
    // Layer 1 counts in slots of four bytes, so the division and the padding come before the
    // multiplication by 4.
    h.size = (12 * kbps * 1000 / h.sample_rate + padding) * 4;
  } else {
    h.samples = (h.layer == 3 && h.version != 1) ? 576 : 1152;
    h.size = h.samples / 8 * kbps * 1000 / h.sample_rate + padding;
  }
  return h;
}

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The mp3 demuxer's clock: every MPEG audio sample rate divides it.
constexpr int64_t kMp3TimeBase = 14112000;

}  // namespace

int64_t rescale_nearest(int64_t a, int64_t b, int64_t c) {
  // The product is formed in 128 bits because a size times the clock rate can pass 64 bits before
  // the division brings it down.
  const __int128 p = static_cast<__int128>(a) * b;
  return static_cast<int64_t>((p + c / 2) / c);
}

std::optional<Mp3Facts> read_mp3_facts(const fs::path& path) {
  // Only a regular file is opened here (a FIFO would block the open).
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto file_size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // 30 s at the highest rate MPEG audio allows (448 kbps) fits in 1.7 MB; a tag may come first.
  std::vector<unsigned char> data(4u << 20);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  size_t pos = 0;
  if (data.size() >= 10 && data[0] == 'I' && data[1] == 'D' && data[2] == '3') {
    size_t tag = (size_t(data[6] & 0x7F) << 21) | (size_t(data[7] & 0x7F) << 14) | (size_t(data[8] & 0x7F) << 7) |
                 size_t(data[9] & 0x7F);
    // The tag length holds seven bits per byte and leaves out the 10-byte header: length bytes 0,
    // 0, 2, 1 mean 257, so the audio is sought from 267. A tag reaching past the buffer leaves no
    // first frame, and the answer is nullopt.
    pos = 10 + tag + ((data[5] & 0x10) ? 10 : 0);
  }
  while (pos < data.size() && data[pos] == 0) ++pos;
  auto chained = [&](size_t at) -> std::optional<FrameHeader> {
    if (at + 4 > data.size()) return std::nullopt;
    auto h = frame_header(&data[at]);
    if (!h || h->size < 4) return std::nullopt;
    size_t next = at + static_cast<size_t>(h->size);
    if (next + 4 > data.size()) return h;  // the last frame read: nothing left to compare
    auto n = frame_header(&data[next]);
    // Bit rates are not compared, so a variable-rate stream still chains.
    if (!n || n->sample_rate != h->sample_rate || n->layer != h->layer) return std::nullopt;
    return h;
  };
  const auto first = chained(pos);
  // chained() accepts a frame whose successor lies beyond the buffer; the first frame gets no such
  // allowance.
  if (!first || pos + static_cast<size_t>(first->size) + 4 > data.size()) return std::nullopt;

  Mp3Facts f;
  f.size = static_cast<int64_t>(file_size);
  f.sample_rate = first->sample_rate;
  f.channels = ((data[pos + 3] >> 6) & 3) == 3 ? 1 : 2;
  int64_t data_offset = static_cast<int64_t>(pos);
  std::optional<int64_t> tagged_frames;
  bool info = false;
  if (first->layer == 3) {
    // The tag sits after the side information, whose length depends on version and mode.
    const bool mono = f.channels == 1;
    const size_t side = first->version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const size_t at = pos + 4 + side;
    // The VBRI tag sits 32 bytes after the header whatever the version or mode, unlike the other
    // two.
    const size_t vbri = pos + 4 + 32;
    if (at + 12 <= data.size()) {
      std::string_view tag(reinterpret_cast<const char*>(&data[at]), 4);
      if (tag == "Xing" || tag == "Info") {
        info = true;
        // The count field is present only when the lowest flag bit is set.
        if (be32(&data[at + 4]) & 1) tagged_frames = be32(&data[at + 8]);
      }
    }
    if (!info && vbri + 18 <= data.size() && std::memcmp(&data[vbri], "VBRI", 4) == 0) {
      info = true;
      tagged_frames = be32(&data[vbri + 14]);
    }
  }
  if (info) data_offset += first->size;

  int64_t samples = 0;
  std::optional<FrameHeader> first_audio;
  for (size_t at = info ? pos + static_cast<size_t>(first->size) : pos; at + 4 <= data.size();) {
    auto h = chained(at);
    if (!h) {
      ++at;
      continue;
    }
    // Tested before a frame is added, so the frame that crosses 30 seconds is still included: 1149
    // frames of 1152 samples at 44100 Hz.
    if (samples >= int64_t{30} * f.sample_rate) break;
    if (at + static_cast<size_t>(h->size) > data.size()) break;
    if (!first_audio) first_audio = h;
    f.frame_sizes.push_back(h->size);
    samples += h->samples;
    at += static_cast<size_t>(h->size);
  }

  int64_t duration_us = 0;
  if (tagged_frames && *tagged_frames > 0) {
    // 1000 frames of 1152 samples at 44100 Hz give 26122449 microseconds.
    duration_us = rescale_nearest(*tagged_frames * first->samples, 1000000, f.sample_rate);
  } else if (first_audio && f.size > data_offset) {
    const int64_t bit_rate = first_audio->kbps * 1000;
    // Rounded first to clock ticks, then to microseconds: 1000000 bytes at 128 kbps are 882000000
    // ticks, or 62.5 seconds.
    const int64_t ticks = rescale_nearest(f.size - data_offset, 8 * kMp3TimeBase, bit_rate);
    duration_us = rescale_nearest(ticks, 1000000, kMp3TimeBase);
  }
  f.duration = static_cast<double>(duration_us) / 1e6;
  // With no length known the bit rate stays 0, which also avoids dividing by zero.
  if (duration_us > 0)
    f.bit_rate = static_cast<int64_t>(static_cast<double>(f.size) * 8.0 * 1e6 / static_cast<double>(duration_us));
  return f;
}

std::optional<double> mp3_stream_duration(const fs::path& path) {
  auto facts = read_mp3_facts(path);
  if (!facts) return std::nullopt;
  return facts->duration;
}

std::optional<bool> constant_bit_rate(const std::vector<int64_t>& frame_sizes) {
  if (frame_sizes.size() < 8) return std::nullopt;
  auto [lo, hi] = std::minmax_element(frame_sizes.begin(), frame_sizes.end());
  return (*hi - *lo) < 2;
}

}  // namespace qlm

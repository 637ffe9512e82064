#pragma once
// What a plain MP3 file says of itself, read from its bytes without decoding anything: the
// MPEG audio frame headers (version 1, 2 or 2.5, layer, bit rate, sample rate, padding,
// channel mode), an ID3v2 tag before the first frame (skipped, with its footer and any NUL
// padding after it), and the encoder's information frame ("Xing", "Info" or "VBRI") with
// the frame count it gives. From these come the facts a container probe reports (sample
// rate, channels, length, bit rate over the whole file, size) and the frame sizes that tell
// a constant bit rate.
//
// Limits: only the first 4 MiB of the file are read, and frame sizes only over the first
// 30 s of the stream. A free-format or reserved header is not a frame. The length counts
// every frame, the encoder's delay and padding included (the information frame's encoder
// delay is not read), and with no frame count it is estimated from the first audio frame's
// bit rate and the file size, as the probe estimates it. A tag at the end (ID3v1, APE) is
// not read: it counts in the size, and so in the bit rate (and in an estimated length). No
// CRC is checked. A file that is not one plain stream (another container, a WAV) is left to
// the container probe.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace qlm {

struct Mp3Facts {
  int32_t sample_rate = 0;
  int32_t channels = 0;              // 1 for a single-channel frame, else 2
  double duration = 0.0;             // seconds, to the microsecond
  int64_t bit_rate = 0;              // bits per second over the whole file
  int64_t size = 0;                  // the file's bytes
  std::vector<int64_t> frame_sizes;  // audio frames over the first 30 s, header included
};

// Reads the file as a stream of MPEG audio frames. An ID3v2 tag (and NUL padding after it)
// may come first; the first frame must follow at once and be followed by another, else the
// file is not taken for a plain MP3 and the answer is nullopt (as for a missing file or one
// that is not a regular file, which is never opened, so a FIFO cannot block). A frame
// counts only where the next header follows it (so stray sync bytes in other data are not
// taken for audio), and the information frame, which is no audio packet, is left out of the
// sizes and gives the frame count the length comes from.
std::optional<Mp3Facts> read_mp3_facts(const std::filesystem::path& path);

// The length in seconds of a plain MP3 stream, as read_mp3_facts reads it; absent for a file
// that is not one (missing, not a regular file, not MPEG audio).
std::optional<double> mp3_stream_duration(const std::filesystem::path& path);

// Whether the frames were written at one bit rate: true when the sizes differ by at most a
// byte (192 kbps at 44.1 kHz alternates 626- and 627-byte frames, the padding byte keeping
// the exact rate); nullopt for fewer than 8 sizes, too few to judge.
std::optional<bool> constant_bit_rate(const std::vector<int64_t>& frame_sizes);

// a * b / c rounded to the nearest integer, halves away from zero, as the media tools'
// timestamp arithmetic rounds (a, b >= 0, c > 0).
int64_t rescale_nearest(int64_t a, int64_t b, int64_t c);

}  // namespace qlm

#include "audio/measure.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/number_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "util/tools.hpp"
#include "util/process.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

// The text a measurement is read from: ffmpeg prints its readings on standard error;
// standard output only when standard error is empty.
std::string report_text(const ProcessOutput& out) {
  return utf8_lossy(out.err.empty() ? out.out : out.err);
}

// A dB figure as volumedetect gives it: power over full scale squared, printed with one
// decimal (and read back, so the value is the one its text would give).
double printed_db(uint64_t power) {
  constexpr double kFullScale = 32768.0 * 32768.0;
  const double db = power == 0 ? -91.0 : 10.0 * std::log10(static_cast<double>(power) / kFullScale);
  return parse_float(fixed_decimal(db, 1)).value_or(db);
}

uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads the WAV stream ffmpeg writes into a pipe: the header's chunks up to "data" (whose
// size a pipe cannot know), then 16-bit samples until the end of the stream.
std::optional<PcmFormat> read_wav_stream(int fd, const PcmSink& sink) {
  std::vector<unsigned char> buf(1u << 18);
  size_t have = 0;
  auto fill = [&]() -> bool {
    if (have == buf.size()) return false;
    for (;;) {
      ssize_t got = ::read(fd, buf.data() + have, buf.size() - have);
      if (got > 0) {
        have += static_cast<size_t>(got);
        return true;
      }
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
  };
  // The header: "RIFF" size "WAVE", then chunks of id and size until "data".
  PcmFormat format;
  bool bits16 = false;
  size_t pos = 12;
  for (;;) {
    while (have < pos + 8)
      if (!fill()) return std::nullopt;
    if (pos == 12 && (std::memcmp(buf.data(), "RIFF", 4) != 0 || std::memcmp(buf.data() + 8, "WAVE", 4) != 0))
      return std::nullopt;
    const unsigned char* chunk = buf.data() + pos;
    const uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      pos += 8;
      break;
    }
    if (size > buf.size() / 2) return std::nullopt;
    const size_t next = pos + 8 + size + (size & 1);
    while (have < next)
      if (!fill()) return std::nullopt;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      const unsigned char* f = buf.data() + pos + 8;
      format.channels = f[2] | f[3] << 8;
      format.sample_rate = static_cast<int32_t>(le32(f + 4));
      bits16 = (f[14] | f[15] << 8) == 16;
    }
    pos = next;
  }
  if (format.channels <= 0 || format.sample_rate <= 0 || !bits16) return std::nullopt;
  // The samples: whatever follows the header, then each read; an odd byte waits for its pair.
  std::vector<int16_t> samples(buf.size() / 2);
  for (;;) {
    const size_t whole = (have - pos) / 2;
    if (whole) {
      std::memcpy(samples.data(), buf.data() + pos, whole * 2);
      sink(format, std::span<const int16_t>(samples.data(), whole));
    }
    const size_t rest = have - pos - whole * 2;
    if (rest) buf[0] = buf[pos + whole * 2];
    have = rest;
    pos = 0;
    if (!fill()) break;
  }
  return format;
}

}  // namespace

std::optional<LevelReading> LevelHistogram::reading() const {
  uint64_t total = 0;
  for (uint64_t c : counts_) total += c;
  if (total == 0) return std::nullopt;
  // With more samples than 2^34 the products could overflow: every count is scaled down
  // by the same power of two first (and the total counted again from the scaled counts).
  int shift = 0;
  for (uint64_t n = total >> 33; n > 1; n >>= 1) ++shift;
  uint64_t power = 0, scaled_total = 0;
  for (size_t i = 0; i < counts_.size(); ++i) {
    const uint64_t c = counts_[i] >> shift;
    const int64_t v = static_cast<int64_t>(i) - 32768;
    scaled_total += c;
    power += static_cast<uint64_t>(v * v) * c;
  }
  if (scaled_total == 0) return std::nullopt;
  power = (power + scaled_total / 2) / scaled_total;
  // The peak is the largest magnitude present (+32768 cannot occur in 16 bits).
  auto count = [&](int value) { return value < 32768 ? counts_[static_cast<size_t>(value + 32768)] : 0; };
  int peak = 32768;
  while (peak > 0 && count(peak) == 0 && count(-peak) == 0) --peak;
  return LevelReading{printed_db(power), printed_db(static_cast<uint64_t>(peak) * static_cast<uint64_t>(peak))};
}

std::optional<LevelReading> level_reading(uint64_t sum_of_squares, uint64_t samples, int32_t peak) {
  if (samples == 0) return std::nullopt;
  const uint64_t power = (sum_of_squares + samples / 2) / samples;
  const auto magnitude = static_cast<uint64_t>(std::clamp(peak, 0, 32768));
  return LevelReading{printed_db(power), printed_db(magnitude * magnitude)};
}

Result<PcmFormat> decode_samples(const std::vector<std::string>& input_args, UniqueFd stdin_fd, const PcmSink& sink,
                                 std::chrono::milliseconds timeout) {
  ChildSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-hide_banner", "-nostats", "-loglevel", "error"};
  // ffmpeg picks the audio stream as it does for any output (the one with most channels).
  spec.argv.insert(spec.argv.end(), input_args.begin(), input_args.end());
  // Into a pipe ffmpeg would write every packet as it comes (a few KB each, over a hundred
  // thousand writes an hour of audio); unflushed, it writes its whole buffer at a time.
  spec.argv.insert(spec.argv.end(), {"-vn", "-c:a", "pcm_s16le", "-flush_packets", "0", "-f", "wav", "pipe:1"});
  UniqueFd out_r, out_w;
  if (!make_pipe(out_r, out_w)) return fail(AppError::io(errno));
  // A pipe larger than the default 64 KB lets ffmpeg run ahead of the counting instead of
  // waiting for it every few blocks (refused above the system's limit; then as it is).
  ::fcntl(out_w.get(), F_SETPIPE_SZ, 1 << 20);
  spec.in = stdin_fd ? ChildStream::to_fd(stdin_fd.get()) : ChildStream::null();
  spec.out = ChildStream::to_fd(out_w.get());
  spec.err = ChildStream::null();
  auto child = ChildProcess::start(spec);
  stdin_fd.reset();
  out_w.reset();
  if (!child) return fail(std::move(child.error()));
  // The samples are read on a thread of their own, so this one can end a decode that runs
  // past its time-out: the stream then ends, and the reading with it.
  std::optional<PcmFormat> format;
  std::thread reader([&] { format = read_wav_stream(out_r.get(), sink); });
  const bool ended = child->wait_until(std::chrono::steady_clock::now() + timeout).has_value();
  if (!ended) child->kill();
  reader.join();
  out_r.reset();
  if (!ended) return fail("ffmpeg did not finish decoding in time");
  if (!format) return fail("no audio decoded");
  return *format;
}

std::optional<double> parse_db_after_tag(std::string_view report, std::string_view tag) {
  size_t at = report.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  std::u32string rest = decode_utf8(report.substr(at + tag.size()));
  size_t i = 0;
  while (i < rest.size() && is_white_space(rest[i])) ++i;
  std::string collected;
  while (i < rest.size() && ((rest[i] >= U'0' && rest[i] <= U'9') || rest[i] == U'-' || rest[i] == U'.')) {
    collected.push_back(static_cast<char>(rest[i]));
    ++i;
  }
  auto v = parse_float(collected);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<LevelReading> measure_levels(const std::filesystem::path& path) {
  LevelHistogram histogram;
  if (!require_regular_file(path)) return std::nullopt;
  auto decoded = decode_samples(
      {"-i", path.string()}, UniqueFd(), [&](const PcmFormat&, std::span<const int16_t> s) { histogram.add(s); },
      audio_tool_timeout_for(path));
  if (!decoded) return std::nullopt;
  return histogram.reading();
}

std::optional<double> measure_segment_levels(const std::filesystem::path& path, double start, double length) {
  std::string ss = plain_decimal(start);
  std::string t = plain_decimal(length);
  if (!is_valid_utf8(path.native())) return std::nullopt;
  if (!require_regular_file(path)) return std::nullopt;
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-hide_banner", "-nostats", "-ss", ss, "-t", t, "-i", path.string(),
               "-af", "volumedetect", "-f", "null", "-"};
  spec.timeout = audio_tool_timeout(length);
  auto out = run_process(spec);
  if (!out) return std::nullopt;
  return parse_db_after_tag(report_text(*out), "mean_volume:");
}

}  // namespace qlm

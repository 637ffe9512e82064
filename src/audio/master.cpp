#include "audio/master.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/number_text.hpp"
#include "util/tools.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// How one ffmpeg run went: ran to exit status 0, or not; a failure to write its output
// (a full disk) is kept as the system's error, since no other road could write either.
struct FfmpegRun {
  bool ok = false;
  bool timed_out = false;  // stopped at its time-out
  std::optional<AppError> write_error;
  std::string output;  // standard output and error together
};

// Runs ffmpeg with its output captured only to find why it failed. Io when it cannot start.
Result<FfmpegRun> run_ffmpeg_quiet(std::vector<std::string> args, std::chrono::milliseconds timeout) {
  ProcessSpec spec;
  spec.timeout = timeout;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(init_ffmpeg_path().string());
  for (auto& a : args) spec.argv.push_back(std::move(a));
  spec.merge_stderr = true;
  auto out = run_process(spec);
  if (!out) return fail(std::move(out.error()));
  // ffmpeg can exit with 0 after it failed to write the end of its output ("Error writing
  // trailer ...: No space left on device"): its own words count as a failure.
  auto write_error = tool_write_error(out->out);
  return FfmpegRun{out->success() && !write_error, out->timed_out, std::move(write_error), std::move(out->out)};
}

// How one mixing pass went: both programs ended well and the MP3 is whole in its working
// file, or not; a failure to write that file (a full disk) is kept as the system's error.
struct MixingPass {
  bool ok = false;
  bool timed_out = false;  // a program was stopped at the time-out
  std::optional<AppError> write_error;
  std::optional<LevelReading> levels;  // the finished MP3's levels, when it could be decoded
};

// One mixing pass as three programs running together: ffmpeg mixes (gain, limiter, room
// tone under the voice) into float samples, a second ffmpeg encodes those to MP3, and a
// third decodes the MP3 again as it comes, for the pass's level reading. This process
// writes the MP3 into `pass_out` and counts the decoded samples. The bytes are those of one
// ffmpeg run doing the mix and the encoding; the levels are those of decoding the finished
// file; only the waiting is shared. Into the pipes the programs write whole buffers, not
// each packet as it comes (see decode_samples). Io when a program cannot start or the file
// cannot be opened.
Result<MixingPass> run_mixing_pass(const fs::path& shaped, const fs::path& pass_out, const std::string& graph,
                                   const std::string& room_tone, const std::string& count,
                                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string ffmpeg = init_ffmpeg_path().string();
  UniqueFd mix_r, mix_w;
  if (!make_pipe(mix_r, mix_w)) return fail(AppError::io(errno));
  ChildSpec mixer;
  mixer.argv = {ffmpeg, "-y", "-loglevel", "error", "-nostdin", "-i", shaped.string(), "-f", "lavfi", "-i",
                room_tone, "-filter_complex", graph, "-ar", "44100", "-ac", count,
                "-c:a", "pcm_f32le", "-flush_packets", "0", "-f", "f32le", "pipe:1"};
  mixer.in = ChildStream::null();
  mixer.out = ChildStream::to_fd(mix_w.get());
  mixer.err = ChildStream::null();
  ChildSpec encoder;
  encoder.argv = {ffmpeg, "-y", "-loglevel", "error", "-f", "f32le", "-ar", "44100", "-ac", count, "-i", "pipe:0",
                  "-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0", "-flush_packets", "0", "-f", "mp3",
                  "pipe:1"};
  encoder.in = ChildStream::to_fd(mix_r.get());
  encoder.out = ChildStream::pipe();
  encoder.err = ChildStream::null();
  auto mix = ChildProcess::start(mixer);
  if (!mix) return fail(std::move(mix.error()));
  auto enc = ChildProcess::start(encoder);
  if (!enc) return fail(std::move(enc.error()));
  // Only the two programs hold the pipe between them now: each sees the other end.
  mix_r.reset();
  mix_w.reset();
  UniqueFd file = QLM_TRY(open_for_writing(pass_out));
  UniqueFd decode_r, decode_w;
  if (!make_pipe(decode_r, decode_w)) return fail(AppError::io(errno));

  // The MP3 goes into the file and to the decoder. A decoder that stops only stops its
  // reading; a file that cannot be written stops the pass (the encoder then ends at its
  // closed output, and the mixer at its own).
  int file_error = 0;
  std::thread tee([&] {
    std::vector<char> buf(1u << 16);
    int from = enc->out().get();
    for (;;) {
      ssize_t got = ::read(from, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      const auto n = static_cast<size_t>(got);
      if (int err = write_all(file.get(), buf.data(), n); err != 0) {
        file_error = err;
        break;
      }
      if (decode_w && write_all_to_pipe(decode_w.get(), buf.data(), n) != 0) decode_w.reset();
    }
    enc->out().reset();
    decode_w.reset();
  });
  LevelHistogram histogram;
  auto decoded = decode_samples(
      {"-f", "mp3", "-i", "pipe:0"}, std::move(decode_r),
      [&](const PcmFormat&, std::span<const int16_t> s) { histogram.add(s); }, timeout);
  // Past the deadline the mixer and the encoder are killed: the encoder's output then ends,
  // and the copying with it.
  // Only the signal and the reaping here: the copying thread still owns the encoder's output.
  bool killed = false;
  auto finish = [&](ChildProcess& p) {
    if (auto done = p.wait_until(deadline)) return *done;
    killed = true;
    p.signal(SIGKILL);
    return p.wait();
  };
  const ExitStatus mixed = finish(*mix);
  const ExitStatus encoded = finish(*enc);
  tee.join();
  if (int err = file.close(); err != 0 && file_error == 0) file_error = err;

  MixingPass pass;
  pass.timed_out = killed;
  if (file_error != 0) pass.write_error = AppError::io(file_error);
  pass.ok = mixed.exit_code == 0 && encoded.exit_code == 0 && file_error == 0;
  if (pass.ok && decoded) pass.levels = histogram.reading();
  return pass;
}

}  // namespace

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

MasteringSettings mastering_settings(const AppSettings& s) {
  return MasteringSettings{s.default_channels, s.target_rms_db, s.peak_ceiling_db};
}

std::string channel_layout(const MasteringSettings& s) { return s.channels == "stereo" ? "stereo" : "mono"; }
std::string channel_count(const MasteringSettings& s) { return s.channels == "stereo" ? "2" : "1"; }

namespace {

// "atrim=start=S:end=E,asetpts=PTS-STARTPTS," for a span of the input in seconds, "" without one.
std::string trim_seconds(const std::optional<VoiceSpan>& keep) {
  if (!keep) return "";
  const auto seconds = [](int64_t frames) { return fixed_decimal(static_cast<double>(frames) / 44100.0, 6); };
  return "atrim=start=" + seconds(keep->start) + ":end=" + seconds(keep->end) + ",asetpts=PTS-STARTPTS,";
}

std::string head_delay() {
  const std::string ms = std::to_string(kHeadRoomToneMs);
  return "adelay=" + ms + "|" + ms;
}

// The frames of silence the mixing passes put around the kept span.
constexpr int64_t kPaddingFrames = 44100 * kHeadRoomToneMs / 1000 + static_cast<int64_t>(44100 * kTailRoomToneSeconds);

// The first block of the span and the block after its last (a span always starts on a
// block's first frame and ends on one, or at the end of the audio).
std::pair<size_t, size_t> span_blocks(const ShapedBlocks& b, const std::optional<VoiceSpan>& keep) {
  if (!keep) return {0, b.peaks.size()};
  const auto first = static_cast<size_t>(keep->start / ShapedBlocks::kBlockFrames);
  const auto last = static_cast<size_t>((keep->end + ShapedBlocks::kBlockFrames - 1) / ShapedBlocks::kBlockFrames);
  return {std::min(first, b.peaks.size()), std::min(last, b.peaks.size())};
}

}  // namespace

void ShapedBlocks::add(std::span<const int16_t> samples) {
  const int64_t block_samples = kBlockFrames * std::max(channels, 1);
  for (int16_t v : samples) {
    if (in_block_ == 0) {
      peaks.push_back(0);
      powers.push_back(0);
    }
    const int32_t magnitude = std::abs(static_cast<int32_t>(v));
    peaks.back() = std::max(peaks.back(), magnitude);
    powers.back() += static_cast<uint64_t>(magnitude) * static_cast<uint64_t>(magnitude);
    if (++in_block_ == block_samples) in_block_ = 0;
  }
  samples_ += static_cast<int64_t>(samples.size());
  frames = samples_ / std::max(channels, 1);
}

std::optional<VoiceSpan> find_voice_span(const ShapedBlocks& b, double target_rms_db) {
  uint64_t power = 0;
  int32_t peak = 0;
  for (size_t i = 0; i < b.peaks.size(); ++i) {
    power += b.powers[i];
    peak = std::max(peak, b.peaks[i]);
  }
  const auto level = level_reading(power, static_cast<uint64_t>(b.frames) * static_cast<uint64_t>(b.channels), peak);
  if (!level) return std::nullopt;
  // The check calls anything under -50 dB silence; after the gain that mastering will give.
  const double threshold_db = std::clamp(-50.0 - (target_rms_db - level->mean_volume), -80.0, -30.0);
  const double threshold = 32768.0 * std::pow(10.0, threshold_db / 20.0);
  size_t first = b.peaks.size(), last = 0;
  for (size_t i = 0; i < b.peaks.size(); ++i)
    if (b.peaks[i] >= threshold) {
      first = std::min(first, i);
      last = i;
    }
  if (first == b.peaks.size()) return std::nullopt;
  constexpr int64_t kBefore = 5 * ShapedBlocks::kBlockFrames;  // 50 ms
  constexpr int64_t kAfter = 20 * ShapedBlocks::kBlockFrames;  // 200 ms
  return VoiceSpan{std::max<int64_t>(0, static_cast<int64_t>(first) * ShapedBlocks::kBlockFrames - kBefore),
                   std::min(b.frames, static_cast<int64_t>(last + 1) * ShapedBlocks::kBlockFrames + kAfter)};
}

double first_pass_gain(const ShapedBlocks& b, const std::optional<VoiceSpan>& keep, double target_rms_db) {
  const auto [first, end] = span_blocks(b, keep);
  uint64_t power = 0;
  int32_t peak = 0;
  for (size_t i = first; i < end; ++i) {
    power += b.powers[i];
    peak = std::max(peak, b.peaks[i]);
  }
  const int64_t frames = (keep ? keep->end - keep->start : b.frames) + kPaddingFrames;
  const auto level = level_reading(power, static_cast<uint64_t>(frames) * static_cast<uint64_t>(b.channels), peak);
  if (!level || b.peaks.empty()) return 0.0;
  return target_rms_db - level->mean_volume;
}

uint32_t room_tone_seed(const ShapedBlocks& b) {
  // FNV-1a over the blocks' figures.
  uint64_t h = 14695981039346656037ull;
  auto mix = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  mix(static_cast<uint64_t>(b.frames));
  for (size_t i = 0; i < b.peaks.size(); ++i) {
    mix(static_cast<uint64_t>(b.peaks[i]));
    mix(b.powers[i]);
  }
  return static_cast<uint32_t>(h ^ (h >> 32));
}

std::string shaping_filter(const MasteringSettings& s) {
  return "aformat=sample_rates=44100:channel_layouts=" + channel_layout(s) + ",loudnorm=I=" +
         plain_decimal(s.target_rms_db) + ":TP=" + plain_decimal(s.peak_ceiling_db) + ":LRA=11";
}

double limiter_level(double peak_ceiling_db) { return std::pow(10.0, (peak_ceiling_db - 0.5) / 20.0); }

std::string mixing_graph(double gain_db, double limit, const std::string& layout, const std::optional<VoiceSpan>& keep) {
  const std::string gain = fixed_decimal(gain_db, 2);
  std::string span;
  if (keep)
    span = "atrim=start_sample=" + std::to_string(keep->start) + ":end_sample=" + std::to_string(keep->end) +
           ",asetpts=PTS-STARTPTS,";
  // alimiter renormalises its output unless level=disabled, and amix divides each input by
  // the input count unless normalize=0: either would move the level the passes steer.
  return "[0:a]" + span + "apad=pad_dur=" + fixed_decimal(kTailRoomToneSeconds, 1) + "," + head_delay() +
         ",volume=" + gain + "dB,alimiter=limit=" + plain_decimal(limit) +
         ":level=disabled:attack=5:release=50[v];[1:a]aformat=channel_layouts=" + layout +
         "[n];[v][n]amix=inputs=2:duration=first:normalize=0";
}

std::string room_tone_source(uint32_t seed) {
  return "anoisesrc=color=pink:amplitude=0.0005:sample_rate=44100:seed=" + std::to_string(seed);
}

std::optional<double> next_pass_gain(double gain_db, const LevelReading& m, const MasteringSettings& s) {
  bool within = m.max_volume <= s.peak_ceiling_db && std::fabs(m.mean_volume - s.target_rms_db) <= 0.5;
  if (within) return std::nullopt;
  return gain_db + (s.target_rms_db - m.mean_volume);
}

namespace {

Status simple_master(const fs::path& input, const fs::path& output, const std::string& count,
                     const std::optional<VoiceSpan>& keep, std::chrono::milliseconds timeout) {
  WorkingFile tmp(working_file_path(output, "part"));
  auto ran = run_ffmpeg_quiet({"-y", "-i", input.string(), "-ar", "44100", "-ac", count, "-af",
                               trim_seconds(keep) + "apad=pad_dur=1.5," + head_delay() + ",volume=0.8", "-c:a",
                               "libmp3lame", "-b:a", "192k", "-f", "mp3", tmp.path().string()},
                              timeout);
  if (!ran) return fail(std::move(ran.error()));
  if (ran->timed_out) return fail(tool_did_not_finish("ffmpeg", "encoding", input, timeout));
  if (!ran->ok) return fail(ran->write_error ? std::move(*ran->write_error) : AppError::message("ffmpeg master failed"));
  return rename_into_place(tmp.path(), output);
}

// How the shaping pass went, and what it read of the shaped audio.
struct ShapingPass {
  bool ok = false;
  bool timed_out = false;
  std::optional<AppError> write_error;
  ShapedBlocks blocks;
};

// Reads raw 16-bit samples from `fd` until its end, handing them to `blocks`.
void read_samples(int fd, ShapedBlocks& blocks) {
  std::vector<char> buf(1u << 18);
  std::vector<int16_t> samples(buf.size() / 2 + 1);
  size_t carry = 0;  // an odd byte waiting for its pair, at buf[0]
  for (;;) {
    ssize_t got = ::read(fd, buf.data() + carry, buf.size() - carry);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const size_t have = carry + static_cast<size_t>(got);
    const size_t whole = have / 2;
    std::memcpy(samples.data(), buf.data(), whole * 2);
    blocks.add(std::span<const int16_t>(samples.data(), whole));
    carry = have - whole * 2;
    if (carry) buf[0] = buf[whole * 2];
  }
}

// The shaping pass: one ffmpeg writes the shaped audio as a float WAV and, from the same
// graph after the same resampling, the shaped audio as 16-bit samples into a pipe, where they
// are counted block by block: the WAV is not decoded again to be measured. Io when ffmpeg
// cannot start or a pipe cannot be made.
Result<ShapingPass> run_shaping_pass(const fs::path& input, const fs::path& work, const MasteringSettings& s,
                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string count = channel_count(s);
  const std::string graph =
      "[0:a]" + shaping_filter(s) + ",aresample=44100,asplit=2[shaped][m];[m]aresample,aformat=sample_fmts=s16[pcm]";
  UniqueFd samples_r, samples_w;
  if (!make_pipe(samples_r, samples_w)) return fail(AppError::io(errno));
  // A pipe larger than the default 64 KB lets ffmpeg run ahead of the counting (refused
  // above the system's limit; then as it is).
  ::fcntl(samples_w.get(), F_SETPIPE_SZ, 1 << 20);
  ChildSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-y", "-hide_banner", "-nostats", "-loglevel", "error", "-nostdin",
               "-i", input.string(), "-filter_complex", graph, "-map", "[shaped]", "-ar", "44100", "-ac", count,
               "-c:a", "pcm_f32le", "-f", "wav", work.string(), "-map", "[pcm]", "-c:a", "pcm_s16le",
               "-flush_packets", "0", "-f", "s16le", "pipe:1"};
  spec.in = ChildStream::null();
  spec.out = ChildStream::to_fd(samples_w.get());
  spec.err = ChildStream::pipe();
  auto child = ChildProcess::start(spec);
  samples_w.reset();
  if (!child) return fail(std::move(child.error()));

  ShapingPass pass;
  pass.blocks.channels = s.channels == "stereo" ? 2 : 1;
  std::string errors;
  std::thread error_reader([&] {
    char buf[4096];
    for (;;) {
      ssize_t got = ::read(child->err().get(), buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (errors.size() < (1u << 20)) errors.append(buf, static_cast<size_t>(got));
    }
  });
  std::thread sample_reader([&] { read_samples(samples_r.get(), pass.blocks); });
  std::optional<ExitStatus> ended = child->wait_until(deadline);
  if (!ended) {
    pass.timed_out = true;
    ended = child->kill();
  }
  sample_reader.join();
  error_reader.join();
  // ffmpeg can exit with 0 after it failed to write the end of its output: its own words
  // count as a failure.
  pass.write_error = tool_write_error(errors);
  pass.ok = !pass.timed_out && ended->exit_code == 0 && !pass.write_error && !pass.blocks.peaks.empty();
  return pass;
}

}  // namespace

Status simple_master_mp3(const fs::path& input, const fs::path& output, const std::string& count) {
  QLM_TRY(require_regular_file(input));
  return simple_master(input, output, count, std::nullopt, audio_tool_timeout_for(input));
}

Status master_to_mp3(const fs::path& input, const fs::path& output, const MasteringSettings& s) {
  if (output.has_parent_path()) {
    if (auto r = create_dir_all(output.parent_path()); !r) return r;
    // A stopped run leaves its working files (a shaped WAV is as large as the chapter):
    // nothing else would ever remove them.
    sweep_stale_working_files(output.parent_path());
  }
  // A FIFO or a device would hold ffmpeg forever: refused before any tool opens it.
  QLM_TRY(require_regular_file(input));
  const auto timeout = audio_tool_timeout_for(input);
  const std::string layout = channel_layout(s);
  const std::string count = channel_count(s);

  // Names unique to this run: two masterings into one folder (two chapters of a project
  // started together) must not read each other's shaped audio or half-encoded passes.
  WorkingFile work(working_file_path(output, "shaped.wav"));
  WorkingFile pass_out(working_file_path(output, "pass"));

  auto shaped = run_shaping_pass(input, work.path(), s, timeout);
  if (!shaped) return fail(std::move(shaped.error()));
  if (shaped->timed_out) return fail(tool_did_not_finish("ffmpeg", "shaping the loudness of", input, timeout));
  if (!shaped->ok) {
    if (shaped->write_error) return fail(std::move(*shaped->write_error));
    remove_quietly(work.path());
    return simple_master(input, output, count, std::nullopt, timeout);
  }

  // The voice's span, the first gain and the room tone's seed, from what the pass counted.
  const std::optional<VoiceSpan> keep = find_voice_span(shaped->blocks, s.target_rms_db);
  double gain = first_pass_gain(shaped->blocks, keep, s.target_rms_db);
  const std::string room_tone = room_tone_source(room_tone_seed(shaped->blocks));

  const double limit = limiter_level(s.peak_ceiling_db);
  bool made = false;
  for (int pass = 0; pass < 3; ++pass) {
    auto ran = run_mixing_pass(work.path(), pass_out.path(), mixing_graph(gain, limit, layout, keep), room_tone, count,
                               timeout);
    if (!ran) {
      remove_quietly(pass_out.path());
      if (made) break;
      return fail(std::move(ran.error()));
    }
    if (!ran->ok) {
      // A later pass that fails keeps the earlier pass's output: it never reached `output`.
      remove_quietly(pass_out.path());
      if (made) break;
      if (ran->write_error) return fail(std::move(*ran->write_error));
      if (ran->timed_out) return fail(tool_did_not_finish("ffmpeg", "mixing and encoding", input, timeout));
      break;
    }
    if (auto moved = rename_into_place(pass_out.path(), output); !moved) return moved;
    made = true;
    if (!ran->levels) break;
    const LevelReading& lv = *ran->levels;
    spdlog::debug("mastering {}: pass {} with gain {:.2f} dB measured mean {} dB, peak {} dB", output.string(),
                  pass + 1, gain, lv.mean_volume, lv.max_volume);
    auto next = next_pass_gain(gain, lv, s);
    if (!next) break;
    gain = *next;
  }
  if (made) return {};
  remove_quietly(work.path());
  return simple_master(input, output, count, keep, timeout);
}

}  // namespace qlm

#include "audio/master.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cmath>
#include <cstdio>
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
  return FfmpegRun{out->success() && !write_error, std::move(write_error), std::move(out->out)};
}

// How one mixing pass went: both programs ended well and the MP3 is whole in its working
// file, or not; a failure to write that file (a full disk) is kept as the system's error.
struct MixingPass {
  bool ok = false;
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
Result<MixingPass> run_mixing_pass(const fs::path& shaped, const fs::path& pass_out, double gain, double limit,
                                   const std::string& layout, const std::string& count,
                                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string ffmpeg = init_ffmpeg_path().string();
  UniqueFd mix_r, mix_w;
  if (!make_pipe(mix_r, mix_w)) return fail(AppError::io(errno));
  ChildSpec mixer;
  mixer.argv = {ffmpeg, "-y", "-loglevel", "error", "-nostdin", "-i", shaped.string(), "-f", "lavfi", "-i",
                kRoomToneSource, "-filter_complex", mixing_graph(gain, limit, layout), "-ar", "44100", "-ac", count,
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
  auto finish = [&](ChildProcess& p) {
    if (auto done = p.wait_until(deadline)) return *done;
    p.signal(SIGKILL);
    return p.wait();
  };
  const ExitStatus mixed = finish(*mix);
  const ExitStatus encoded = finish(*enc);
  tee.join();
  if (int err = file.close(); err != 0 && file_error == 0) file_error = err;

  MixingPass pass;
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

// "atrim=start=S:end=E,asetpts=PTS-STARTPTS," for a span, "" without one.
std::string trim_filter(const std::optional<VoiceSpan>& keep) {
  if (!keep) return "";
  return "atrim=start=" + fixed_decimal(keep->start, 3) + ":end=" + fixed_decimal(keep->end, 3) +
         ",asetpts=PTS-STARTPTS,";
}

std::string head_delay() {
  const std::string ms = std::to_string(kHeadRoomToneMs);
  return "adelay=" + ms + "|" + ms;
}

}  // namespace

std::optional<VoiceSpan> find_voice_span(const fs::path& input, double target_rms_db,
                                         std::chrono::milliseconds timeout) {
  // Block peaks (10 ms each) and the level histogram from one decode; the threshold is known
  // only once the whole recording's mean is.
  std::vector<int32_t> peaks;
  LevelHistogram histogram;
  size_t block = 0, filled = 0;
  int32_t peak = 0;
  double block_seconds = 0.0;
  if (!require_regular_file(input)) return std::nullopt;
  auto decoded = decode_samples({"-i", input.string()}, UniqueFd(), [&](const PcmFormat& f, std::span<const int16_t> s) {
    if (block == 0) {
      const auto frames = static_cast<size_t>(std::max(f.sample_rate / 100, 1));
      block = frames * static_cast<size_t>(std::max(f.channels, 1));
      block_seconds = static_cast<double>(frames) / std::max(f.sample_rate, 1);
    }
    histogram.add(s);
    for (int16_t v : s) {
      peak = std::max(peak, std::abs(static_cast<int32_t>(v)));
      if (++filled == block) {
        peaks.push_back(peak);
        peak = 0;
        filled = 0;
      }
    }
  }, timeout);
  if (filled > 0) peaks.push_back(peak);
  auto level = histogram.reading();
  if (!decoded || !level || peaks.empty()) return std::nullopt;
  // The check calls anything under -50 dB silence; after the gain that mastering will give.
  const double threshold_db = std::clamp(-50.0 - (target_rms_db - level->mean_volume), -80.0, -30.0);
  const double threshold = 32768.0 * std::pow(10.0, threshold_db / 20.0);
  size_t first = peaks.size(), last = 0;
  for (size_t i = 0; i < peaks.size(); ++i)
    if (peaks[i] >= threshold) {
      first = std::min(first, i);
      last = i;
    }
  if (first == peaks.size()) return std::nullopt;
  const double length = static_cast<double>(peaks.size()) * block_seconds;
  return VoiceSpan{std::max(0.0, static_cast<double>(first) * block_seconds - 0.05),
                   std::min(length, static_cast<double>(last + 1) * block_seconds + 0.2)};
}

std::string shaping_filter(const MasteringSettings& s, const std::optional<VoiceSpan>& keep) {
  return trim_filter(keep) + "aformat=sample_rates=44100:channel_layouts=" + channel_layout(s) +
         ",apad=pad_dur=2.0," + head_delay() +
         ",loudnorm=I=" + plain_decimal(s.target_rms_db) + ":TP=" + plain_decimal(s.peak_ceiling_db) + ":LRA=11";
}

double limiter_level(double peak_ceiling_db) { return std::pow(10.0, (peak_ceiling_db - 0.5) / 20.0); }

std::string mixing_graph(double gain_db, double limit, const std::string& layout) {
  const std::string gain = fixed_decimal(gain_db, 2);
  // alimiter renormalises its output unless level=disabled, and amix divides each input by
  // the input count unless normalize=0: either would move the level the passes steer.
  return std::string("[0:a]volume=") + gain + "dB,alimiter=limit=" + plain_decimal(limit) +
         ":level=disabled:attack=5:release=50[v];[1:a]aformat=channel_layouts=" + layout +
         "[n];[v][n]amix=inputs=2:duration=first:normalize=0";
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
                               trim_filter(keep) + "apad=pad_dur=1.5," + head_delay() + ",volume=0.8", "-c:a",
                               "libmp3lame", "-b:a", "192k", "-f", "mp3", tmp.path().string()},
                              timeout);
  if (!ran) return fail(std::move(ran.error()));
  if (!ran->ok) return fail(ran->write_error ? std::move(*ran->write_error) : AppError::message("ffmpeg master failed"));
  return rename_into_place(tmp.path(), output);
}

// The run time allowed to each tool over `input` (its length as ffprobe reads it).
std::chrono::milliseconds timeout_for(const fs::path& input) {
  auto length = probe_duration(input);
  return audio_tool_timeout(length ? std::optional<double>(*length) : std::nullopt);
}

}  // namespace

Status simple_master_mp3(const fs::path& input, const fs::path& output, const std::string& count,
                         const std::optional<VoiceSpan>& keep) {
  QLM_TRY(require_regular_file(input));
  return simple_master(input, output, count, keep, timeout_for(input));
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
  const auto timeout = timeout_for(input);
  const std::string layout = channel_layout(s);
  const std::string count = channel_count(s);

  // Names unique to this run: two masterings into one folder (two chapters of a project
  // started together) must not read each other's shaped audio or half-encoded passes.
  WorkingFile work(working_file_path(output, "shaped.wav"));
  WorkingFile pass_out(working_file_path(output, "pass"));

  // The shaping pass also reads the shaped audio's level, on a branch of its own graph after
  // the same resampling its output gets: the WAV is not decoded again just to be measured.
  // The branch converts to 16 bits on its own (volumedetect reads only those), as a decode
  // of the float WAV would, so the shaped audio written stays float.
  const std::optional<VoiceSpan> keep = find_voice_span(input, s.target_rms_db, timeout);
  const std::string graph = "[0:a]" + shaping_filter(s, keep) +
                            ",aresample=44100,asplit=2[shaped][m];[m]aresample,aformat=sample_fmts=s16,"
                            "volumedetect,anullsink";
  auto shaped = run_ffmpeg_quiet({"-y", "-hide_banner", "-nostats", "-i", input.string(), "-filter_complex", graph,
                                  "-map", "[shaped]", "-ar", "44100", "-ac", count, "-c:a", "pcm_f32le", "-f", "wav",
                                  work.path().string()},
                                 timeout);
  if (!shaped) return fail(std::move(shaped.error()));
  if (!shaped->ok) {
    if (shaped->write_error) return fail(std::move(*shaped->write_error));
    remove_quietly(work.path());
    return simple_master(input, output, count, keep, timeout);
  }

  double gain = 0.0;
  if (auto mean = parse_db_after_tag(shaped->output, "mean_volume:")) gain = s.target_rms_db - *mean;

  const double limit = limiter_level(s.peak_ceiling_db);
  bool made = false;
  for (int pass = 0; pass < 3; ++pass) {
    auto ran = run_mixing_pass(work.path(), pass_out.path(), gain, limit, layout, count, timeout);
    if (!ran) {
      remove_quietly(pass_out.path());
      if (made) break;
      return fail(std::move(ran.error()));
    }
    if (!ran->ok) {
      // A later pass that fails keeps the earlier pass's output: it never reached `output`.
      remove_quietly(pass_out.path());
      if (!made && ran->write_error) return fail(std::move(*ran->write_error));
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

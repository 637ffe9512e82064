#include "audio/master.hpp"

#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "util/files.hpp"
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
Result<FfmpegRun> run_ffmpeg_quiet(std::vector<std::string> args) {
  ProcessSpec spec;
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

std::string shaping_filter(const MasteringSettings& s) {
  return "aformat=sample_rates=44100:channel_layouts=" + channel_layout(s) +
         ",apad=pad_dur=2.0,adelay=1000|1000,loudnorm=I=" + plain_decimal(s.target_rms_db) +
         ":TP=" + plain_decimal(s.peak_ceiling_db) + ":LRA=11";
}

double limiter_level(double peak_ceiling_db) { return std::pow(10.0, (peak_ceiling_db - 0.5) / 20.0); }

std::string mixing_graph(double gain_db, double limit, const std::string& layout) {
  char gain[64];
  std::snprintf(gain, sizeof gain, "%.2f", gain_db);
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

Status simple_master_mp3(const fs::path& input, const fs::path& output, const std::string& count) {
  WorkingFile tmp(working_file_path(output, "part"));
  auto ran = run_ffmpeg_quiet({"-y", "-i", input.string(), "-ar", "44100", "-ac", count, "-af",
                               "apad=pad_dur=1.5,adelay=1000|1000,volume=0.8", "-c:a", "libmp3lame", "-b:a", "192k",
                               "-f", "mp3", tmp.path().string()});
  if (!ran) return fail(std::move(ran.error()));
  if (!ran->ok) return fail(ran->write_error ? std::move(*ran->write_error) : AppError::message("ffmpeg master failed"));
  return rename_into_place(tmp.path(), output);
}

Status master_to_mp3(const fs::path& input, const fs::path& output, const MasteringSettings& s) {
  if (output.has_parent_path()) {
    if (auto r = create_dir_all(output.parent_path()); !r) return r;
    // A stopped run leaves its working files (a shaped WAV is as large as the chapter):
    // nothing else would ever remove them.
    sweep_stale_working_files(output.parent_path());
  }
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
  const std::string graph = "[0:a]" + shaping_filter(s) +
                            ",aresample=44100,asplit=2[shaped][m];[m]aresample,aformat=sample_fmts=s16,"
                            "volumedetect,anullsink";
  auto shaped = run_ffmpeg_quiet({"-y", "-hide_banner", "-nostats", "-i", input.string(), "-filter_complex", graph,
                                  "-map", "[shaped]", "-ar", "44100", "-ac", count, "-c:a", "pcm_f32le", "-f", "wav",
                                  work.path().string()});
  if (!shaped) return fail(std::move(shaped.error()));
  if (!shaped->ok) {
    if (shaped->write_error) return fail(std::move(*shaped->write_error));
    remove_quietly(work.path());
    return simple_master_mp3(input, output, count);
  }

  double gain = 0.0;
  if (auto mean = parse_db_after_tag(shaped->output, "mean_volume:")) gain = s.target_rms_db - *mean;

  const double limit = limiter_level(s.peak_ceiling_db);
  bool made = false;
  for (int pass = 0; pass < 3; ++pass) {
    auto ran = run_ffmpeg_quiet({"-y", "-loglevel", "error", "-i", work.path().string(), "-f", "lavfi", "-i",
                                 kRoomToneSource, "-filter_complex", mixing_graph(gain, limit, layout), "-ar",
                                 "44100", "-ac", count, "-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0",
                                 "-f", "mp3", pass_out.path().string()});
    if (!ran) {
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
    auto lv = measure_levels(output);
    if (!lv) break;
    spdlog::debug("mastering {}: pass {} with gain {:.2f} dB measured mean {} dB, peak {} dB", output.string(),
                  pass + 1, gain, lv->mean_volume, lv->max_volume);
    auto next = next_pass_gain(gain, *lv, s);
    if (!next) break;
    gain = *next;
  }
  if (made) return {};
  remove_quietly(work.path());
  return simple_master_mp3(input, output, count);
}

}  // namespace qlm

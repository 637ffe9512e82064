#include "audio/acx_check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <span>

#include "audio/measure.hpp"
#include "audio/mp3_frames.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/mutex.hpp"
#include "util/number_text.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"
#include "util/process.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

constexpr double kRmsMin = -23.0;
constexpr double kRmsMax = -18.0;
constexpr double kPeakMax = -3.0;
constexpr double kNoiseMax = -60.0;
constexpr int32_t kSampleRate = 44100;
constexpr int32_t kBitrateMin = 192;
constexpr double kDurationFail = 7200.0;  // 120 minutes
constexpr double kDurationWarn = 4680.0;  // 78 minutes
constexpr int64_t kSizeMax = 178257920;   // 170 MiB
constexpr double kHeadMin = 0.4;
constexpr double kTailMin = 0.8;
constexpr double kRoomToneMax = 6.0;
constexpr double kRoomToneWarn = 5.0;
constexpr const char* kLevelRunFailed = "could not measure levels (is ffmpeg working?)";

std::string two_decimals(double v) { return fixed_decimal(v, 2); }

template <typename Int>
std::optional<Int> parse_int(std::string_view s) {
  return parse_integer<Int>(s);
}

// A string member parsed by `parse`; 0 for a missing key, another JSON type or bad text.
template <typename T, typename Parse>
T string_member(const nlohmann::json& obj, const char* key, Parse parse) {
  if (!obj.is_object()) return T{};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return T{};
  auto v = parse(it->get<std::string>());
  return v ? static_cast<T>(*v) : T{};
}

std::string report_text(const ProcessOutput& out) { return utf8_lossy(out.err.empty() ? out.out : out.err); }

// The number after `tag` on one line, as the level readings are read.
std::optional<double> number_after(std::string_view line, std::string_view tag) {
  if (line.find(tag) == std::string_view::npos) return std::nullopt;
  return parse_db_after_tag(line, tag);
}

struct Window {
  double start = 0.0;
  double length = 0.0;
  bool operator==(const Window&) const = default;
};

// The noise-floor windows: up to 1 s centred in each of the first four silences, skipping
// those under 0.15 s.
std::vector<Window> noise_windows(const std::vector<SilenceSegment>& segs) {
  std::vector<Window> out;
  for (size_t i = 0; i < segs.size() && i < 4; ++i) {
    double len = segs[i].end - segs[i].start;
    double window = std::min(len, 1.0);
    if (window < 0.15) continue;
    out.push_back({segs[i].start + (len - window) / 2.0, window});
  }
  return out;
}

// The mean level of several windows in one ffmpeg run (one input, seek before it, and one
// volumedetect per window): the same readings as one run per window, for one process start.
std::vector<std::optional<double>> measure_windows(const fs::path& path, const std::vector<Window>& windows) {
  std::vector<std::optional<double>> out(windows.size());
  if (windows.empty() || !is_valid_utf8(path.native())) return out;
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-hide_banner", "-nostats"};
  std::string graph;
  for (size_t i = 0; i < windows.size(); ++i) {
    spec.argv.insert(spec.argv.end(), {"-ss", plain_decimal(windows[i].start), "-t", plain_decimal(windows[i].length),
                                       "-i", path.string()});
    if (i) graph += ";";
    graph += "[" + std::to_string(i) + ":a]volumedetect[o" + std::to_string(i) + "]";
  }
  spec.argv.insert(spec.argv.end(), {"-filter_complex", graph});
  for (size_t i = 0; i < windows.size(); ++i)
    spec.argv.insert(spec.argv.end(), {"-map", "[o" + std::to_string(i) + "]", "-f", "null", "-"});
  auto run = run_process(spec);
  if (!run) return out;
  // Each filter names itself "Parsed_volumedetect_<i>"; its lines come in any order.
  const std::string report = report_text(*run);
  for (std::string_view line : text_lines(report)) {
    constexpr std::string_view kName = "Parsed_volumedetect_";
    size_t at = line.find(kName);
    if (at == std::string_view::npos || line.find("mean_volume:") == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + kName.size());
    auto idx = parse_int<size_t>(rest.substr(0, rest.find(' ')));
    if (idx && *idx < out.size() && !out[*idx]) out[*idx] = parse_db_after_tag(line, "mean_volume:");
  }
  return out;
}

// Silence as the check hears it: samples under -50 dB (as 16-bit values, under 103) for at
// least 0.2 s, all channels taken together. Written as silencedetect's report lines
// ("silence_start: T", "silence_end: T | silence_duration: D", times to six significant
// digits), so the report reads the same whether ffmpeg or this code counted it. A silence
// starts where its quiet run began and ends at the first sample that is not quiet; one still
// open ends with the stream.
class SilenceLines {
 public:
  explicit SilenceLines(const PcmFormat& f)
      : channels_(f.channels),
        tick_(1.0 / f.sample_rate),
        min_frames_(rescale_nearest(200000, f.sample_rate, 1000000)),
        min_samples_(min_frames_ * f.channels) {}

  void add(std::span<const int16_t> samples) {
    for (int16_t v : samples) {
      if (v < kQuiet && v > -kQuiet) {
        if (!open_ && ++quiet_ >= min_samples_) {
          start_ = index_ / channels_ + 1 - min_frames_;
          open_ = true;
          text_ += "silence_start: " + time_text(start_) + "\n";
        }
      } else {
        if (open_) close(index_ / channels_);
        quiet_ = 0;
      }
      ++index_;
    }
  }
  void finish() {
    if (open_) close(index_ / channels_);
  }
  int ended() const { return ended_; }
  const std::string& text() const { return text_; }
  // How long the audio decoded so far lasts.
  double seconds() const { return tick_ * static_cast<double>(index_ / channels_); }

 private:
  static constexpr int16_t kQuiet = 103;  // 10^(-50/20) of 32767, truncated
  std::string time_text(int64_t frames) const {
    return general_decimal(tick_ * static_cast<double>(frames), 6);
  }
  void close(int64_t end) {
    text_ += "silence_end: " + time_text(end) + " | silence_duration: " + time_text(end - start_) + "\n";
    open_ = false;
    ++ended_;
  }
  int64_t channels_;
  double tick_;
  int64_t min_frames_, min_samples_;
  int64_t index_ = 0, quiet_ = 0, start_ = 0;
  bool open_ = false;
  int ended_ = 0;
  std::string text_;
};

// What the one decode of the whole file gave.
struct LevelRun {
  std::optional<LevelReading> levels;  // nullopt: the run failed
  std::string silences;                // the silence report lines
  double decoded_seconds = 0.0;        // how long the decoded audio lasts
  // The room-tone windows of the first four silences and their readings, measured while
  // the rest of the file was still being decoded (empty when fewer than four had ended).
  std::vector<Window> early_windows;
  std::future<std::vector<std::optional<double>>> early_levels;
};

LevelRun level_run(const fs::path& path, std::chrono::milliseconds timeout) {
  LevelRun run;
  if (!is_valid_utf8(path.native())) return run;
  LevelHistogram histogram;
  std::optional<SilenceLines> silences;
  auto decoded =
      decode_samples({"-i", path.string()}, UniqueFd(), [&](const PcmFormat& f, std::span<const int16_t> samples) {
        if (!silences) silences.emplace(f);
        histogram.add(samples);
        silences->add(samples);
        if (silences->ended() >= 4 && !run.early_levels.valid()) {
          run.early_windows = noise_windows(parse_silence_segments(silences->text(), 0.0));
          run.early_levels = std::async(std::launch::async, measure_windows, path, run.early_windows);
        }
      },
      timeout);
  if (!decoded || !silences) return run;
  silences->finish();
  run.levels = histogram.reading();
  run.silences = silences->text();
  run.decoded_seconds = silences->seconds();
  return run;
}

// The container facts from ffprobe, for a file that is not a plain MP3 stream. Fails as the
// check fails when the container cannot be read.
Status probe_container(const fs::path& path, AudioQcReport& r) {
  ProcessSpec probe;
  probe.argv = {init_ffprobe_path().string(), "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                path.string()};
  probe.timeout = kProbeTimeout;
  auto container = run_process(probe);
  if (!container) return fail(std::move(container.error()));
  if (!container->success()) return fail("ffprobe failed");
  nlohmann::json info;
  try {
    info = nlohmann::json::parse(container->out);
  } catch (const nlohmann::json::exception& e) {
    return fail(AppError::json(e.what()));
  }

  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& format = info.is_object() && info.contains("format") ? info["format"] : empty;
  const nlohmann::json* audio = &empty;
  if (info.is_object() && info.contains("streams") && info["streams"].is_array()) {
    for (const auto& s : info["streams"]) {
      if (s.is_object() && s.contains("codec_type") && s["codec_type"] == "audio") {
        audio = &s;
        break;
      }
    }
  }
  r.sample_rate = string_member<int32_t>(*audio, "sample_rate", parse_int<int32_t>);
  if (auto it = audio->find("channels"); it != audio->end() && it->is_number_integer()) {
    auto v = it->get<int64_t>();
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
      r.channels = static_cast<int32_t>(v);
  }
  r.duration_seconds = string_member<double>(format, "duration", [](const std::string& s) -> std::optional<double> {
    auto v = parse_float(s);
    return v ? std::optional<double>(*v) : std::nullopt;
  });
  r.bitrate = string_member<int32_t>(format, "bit_rate", parse_int<int32_t>) / 1000;
  r.file_size_bytes = string_member<int64_t>(format, "size", parse_int<int64_t>);
  return {};
}

}  // namespace

Json qc_report_to_json(const AudioQcReport& r) { return fields::to_json(r, kAudioQcReportFields); }

std::string serialize_qc_report(const AudioQcReport& r) { return json_dump(qc_report_to_json(r)); }

std::vector<SilenceSegment> parse_silence_segments(std::string_view report, double duration) {
  std::vector<SilenceSegment> segs;
  // A plain flag and value: g++ misreads an optional<double> here as maybe uninitialised.
  bool open = false;
  double open_start = 0.0;
  for (std::string_view line : text_lines(report)) {
    if (auto s = number_after(line, "silence_start:")) {
      open = true;
      open_start = std::max(*s, 0.0);
    }
    if (auto e = number_after(line, "silence_end:")) {
      if (open) segs.push_back({open_start, *e});
      open = false;
    }
  }
  if (open && duration > open_start) segs.push_back({open_start, duration});
  return segs;
}

double head_silence(const std::vector<SilenceSegment>& segs) {
  for (const auto& s : segs)
    if (s.start <= 0.05) return s.end - s.start;
  return 0.0;
}

double tail_silence(const std::vector<SilenceSegment>& segs, double duration) {
  if (segs.empty() || duration <= 0.0) return 0.0;
  for (const auto& s : segs)
    if (s.end >= duration - 0.05) return s.end - s.start;
  return 0.0;
}

std::vector<std::string> acx_issues(const AudioQcReport& r, bool level_run_failed, bool cbr_tested) {
  std::vector<std::string> issues;
  if (level_run_failed) issues.emplace_back(kLevelRunFailed);
  if (cbr_tested && !r.is_cbr) issues.emplace_back("variable bitrate detected, need CBR");
  if (r.sample_rate != kSampleRate) issues.push_back("sample_rate=" + std::to_string(r.sample_rate) + ", need 44100");
  if (r.bitrate < kBitrateMin) issues.push_back("bitrate=" + std::to_string(r.bitrate) + "kbps, need >=192 CBR");
  if (r.rms_db < kRmsMin || r.rms_db > kRmsMax) issues.push_back("rms=" + two_decimals(r.rms_db) + "dB, need -23..-18");
  if (r.peak_db > kPeakMax) issues.push_back("peak=" + two_decimals(r.peak_db) + "dB, need <= -3");
  if (r.noise_floor_db > kNoiseMax) issues.push_back("noise_floor=" + two_decimals(r.noise_floor_db) + "dB, need <= -60");
  if (r.duration_seconds > kDurationFail) issues.emplace_back("duration exceeds 120 minutes");
  if (r.duration_seconds > kDurationWarn) issues.emplace_back("WARN: duration exceeds 78 minutes (PublishDrive/Libby)");
  if (r.file_size_bytes > kSizeMax) issues.emplace_back("file size exceeds 170MB");
  // The texts name ACX's published 0.5 s / 1.0 s / 5.0 s; the limits allow a little slack.
  const double head = r.head_silence_seconds;
  if (head < kHeadMin) issues.push_back("head room tone=" + two_decimals(head) + "s, need >= 0.5");
  else if (head > kRoomToneMax) issues.push_back("head room tone=" + two_decimals(head) + "s, ACX allows at most 5.0");
  else if (head > kRoomToneWarn)
    issues.push_back("WARN: head room tone=" + two_decimals(head) + "s is at the top of ACX's 1.0-5.0s window");
  const double tail = r.tail_silence_seconds;
  if (tail < kTailMin) issues.push_back("tail room tone=" + two_decimals(tail) + "s, need >= 1.0");
  else if (tail > kRoomToneMax) issues.push_back("tail room tone=" + two_decimals(tail) + "s, ACX allows at most 5.0");
  else if (tail > kRoomToneWarn)
    issues.push_back("WARN: tail room tone=" + two_decimals(tail) + "s is at the top of ACX's 1.0-5.0s window");
  if (r.channels < 1) issues.emplace_back("missing audio channel");
  return issues;
}

std::vector<std::string> failing_issues(const std::vector<std::string>& issues) {
  std::vector<std::string> failing;
  for (const auto& issue : issues)
    if (!issue.starts_with("WARN:")) failing.push_back(issue);
  return failing;
}

bool acx_passed(const std::vector<std::string>& issues) { return failing_issues(issues).empty(); }

namespace {

// Measures the file (analyze_mp3 without its readings kept); `measured` tells whether
// every measurement ran, which only such a report may be kept for.
Result<AudioQcReport> measure_mp3(const fs::path& path, bool& measured) {
  measured = false;
  // A FIFO or a device would hold every reader below forever: refused before any opens it.
  QLM_TRY(require_regular_file(path));
  // The container facts are read from the frame headers, which decode nothing (from the
  // container probe only for a file that is not a plain MP3 stream); then one decode of the
  // whole file, timed by the length they give, reads the levels and the silences.
  AudioQcReport r;
  std::vector<int64_t> sizes;
  if (auto mp3 = read_mp3_facts(path)) {
    r.sample_rate = mp3->sample_rate;
    r.channels = mp3->channels;
    r.duration_seconds = mp3->duration;
    r.bitrate = static_cast<int32_t>(std::min<int64_t>(mp3->bit_rate, std::numeric_limits<int32_t>::max()) / 1000);
    r.file_size_bytes = mp3->size;
    sizes = std::move(mp3->frame_sizes);
  } else if (auto probed = probe_container(path, r); !probed) {
    return fail(std::move(probed.error()));
  }

  // Too few frame sizes to judge (or none, from the container probe): the bit rate decides.
  const std::optional<bool> constant = constant_bit_rate(sizes);
  const bool cbr_tested = constant.has_value();
  r.is_cbr = constant ? *constant : r.bitrate >= kBitrateMin;

  LevelRun run = level_run(
      path, audio_tool_timeout(r.duration_seconds > 0 ? std::optional<double>(r.duration_seconds) : std::nullopt));
  const bool level_failed = !run.levels;
  if (level_failed) {
    r.rms_db = -20.0;
    r.peak_db = -6.0;
    r.noise_floor_db = 0.0;
    r.head_silence_seconds = 0.0;
    r.tail_silence_seconds = 0.0;
  } else {
    r.rms_db = run.levels->mean_volume;
    r.peak_db = run.levels->max_volume;
    auto segs = parse_silence_segments(run.silences, r.duration_seconds);
    r.head_silence_seconds = head_silence(segs);
    // The tail is measured to the end of the sound, not of the frames (tail_silence).
    r.tail_silence_seconds =
        tail_silence(segs, run.decoded_seconds > 0.0 ? std::min(run.decoded_seconds, r.duration_seconds)
                                                     : r.duration_seconds);
    // The loudest stretch of room tone decides the floor. Each window is read by seeking to
    // it (a short decode of its own): a reading cut from the whole-file decode instead
    // differs by several dB at the edge of a short pause, and the floor must stay what it
    // has been.
    const auto windows = noise_windows(segs);
    const auto levels = run.early_levels.valid() && windows == run.early_windows ? run.early_levels.get()
                                                                                 : measure_windows(path, windows);
    std::optional<double> floor;
    for (const auto& v : levels)
      if (v && std::isfinite(*v)) floor = floor ? std::max(*floor, *v) : *v;
    if (!floor) {
      double window = std::min(std::max(r.duration_seconds, 0.05), 0.3);
      floor = measure_segment_levels(path, 0.0, window);
    }
    r.noise_floor_db = floor ? *floor : r.rms_db;
  }

  r.issues = acx_issues(r, level_failed, cbr_tested);
  r.passed = acx_passed(r.issues);
  measured = !level_failed;
  return r;
}

// What identifies one version of a file: the same inode with the same size and
// modification time has not been written since (a rename keeps all four).
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

std::optional<FileVersion> file_version(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileVersion{st.st_dev, st.st_ino, st.st_size,
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The readings of files measured so far, by device and inode. Bounded: a full table starts
// over, which costs a measurement again and nothing else.
constexpr size_t kKeptReadings = 512;

struct KeptReadings {
  Mutex lock;
  std::map<std::pair<dev_t, ino_t>, std::pair<FileVersion, AudioQcReport>> by_file GUARDED_BY(lock);
};

KeptReadings& kept_readings() {
  static KeptReadings* kept = new KeptReadings;  // never destroyed: workers may outlive main
  return *kept;
}

std::optional<AudioQcReport> kept_reading(const FileVersion& version) {
  KeptReadings& kept = kept_readings();
  MutexLock lk(kept.lock);
  auto it = kept.by_file.find({version.device, version.inode});
  if (it == kept.by_file.end() || !(it->second.first == version)) return std::nullopt;
  return it->second.second;
}

void keep_reading(const FileVersion& version, const AudioQcReport& report) {
  KeptReadings& kept = kept_readings();
  MutexLock lk(kept.lock);
  if (kept.by_file.size() >= kKeptReadings) kept.by_file.clear();
  kept.by_file[{version.device, version.inode}] = {version, report};
}

}  // namespace

Result<AudioQcReport> analyze_mp3(const fs::path& path) {
  const std::optional<FileVersion> version = file_version(path);
  std::optional<AudioQcReport> reading = version ? kept_reading(*version) : std::nullopt;
  if (!reading) {
    bool measured = false;
    AudioQcReport fresh = QLM_TRY(measure_mp3(path, measured));
    // Kept only when the file stayed the same version while it was read.
    if (measured && version && file_version(path) == version) keep_reading(*version, fresh);
    reading = std::move(fresh);
  }
  reading->id = new_uuid();
  reading->path = utf8_lossy(path.native());
  return std::move(*reading);
}

void forget_kept_readings() {
  KeptReadings& kept = kept_readings();
  MutexLock lk(kept.lock);
  kept.by_file.clear();
}

}  // namespace qlm

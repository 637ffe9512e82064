#pragma once
// Audio made on the spot for the mastering and check tests: flite narration, and short
// MP3s drawn from ffmpeg's sine and noise sources with known room tone and levels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/mp3_frames.hpp"
#include "util/json.hpp"
#include "util/tools.hpp"
#include "util/process.hpp"

namespace qlm::test {

// Speaks `text` with flite's rms voice into a 16 kHz mono WAV.
inline void flite_narration(const std::filesystem::path& wav, const std::string& text) {
  std::filesystem::path txt = std::filesystem::path(wav).replace_extension("txt");
  std::ofstream(txt) << text;
  ProcessSpec spec;
  spec.argv = {"flite", "-voice", "rms", "-f", txt.string(), "-o", wav.string()};
  auto r = run_process(spec);
  ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error().what());
}

inline const char* kNarrationText =
    "Chapter one. The lighthouse keeper climbed the stairs before dawn. The lamp was cold.";

// Runs ffmpeg with the arguments; the test fails when it does not succeed.
inline void ffmpeg(std::vector<std::string> args) {
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto r = run_process(spec);
  ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error().what());
}

// The first audio stream's sample rate as ffprobe reads it (0 when it cannot).
inline int sample_rate_of(const std::filesystem::path& file) {
  ProcessSpec spec;
  spec.argv = {init_ffprobe_path().string(), "-v", "error", "-select_streams", "a:0", "-show_entries",
               "stream=sample_rate", "-of", "default=noprint_wrappers=1:nokey=1", file.string()};
  auto r = run_process(spec);
  if (!r || !r->success()) return 0;
  return std::atoi(r->out.c_str());
}

// What ffprobe reports of a file's container and first audio stream, in the frame reader's
// record (no frame sizes; zeros for what it does not report).
inline Mp3Facts probe_facts(const std::filesystem::path& file) {
  Mp3Facts f;
  ProcessSpec probe;
  probe.argv = {init_ffprobe_path().string(), "-v", "quiet", "-print_format", "json", "-show_format",
                "-show_streams", file.string()};
  auto p = run_process(probe);
  EXPECT_TRUE(p && p->success()) << file;
  if (!p || !p->success()) return f;
  auto info = nlohmann::json::parse(p->out);
  for (const auto& st : info["streams"]) {
    if (st["codec_type"] != "audio") continue;
    f.sample_rate = std::stoi(st["sample_rate"].get<std::string>());
    f.channels = st["channels"].get<int>();
    break;
  }
  f.duration = std::stod(info["format"]["duration"].get<std::string>());
  f.bit_rate = std::stoll(info["format"]["bit_rate"].get<std::string>());
  f.size = std::stoll(info["format"]["size"].get<std::string>());
  return f;
}

// Room tone at the head and tail of a file as ffmpeg's own silencedetect hears it (under
// -50 dB for at least 0.2 s), not as the studio's check counts it.
struct RoomTone {
  double head = 0.0;
  double tail = 0.0;
};
inline RoomTone room_tone_by_ffmpeg(const std::filesystem::path& file) {
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-hide_banner", "-nostats", "-i", file.string(), "-af",
               "silencedetect=noise=-50dB:d=0.2", "-f", "null", "-"};
  spec.merge_stderr = true;
  auto r = run_process(spec);
  RoomTone t;
  if (!r || !r->success()) return t;
  ProcessSpec probe;
  probe.argv = {init_ffprobe_path().string(), "-v", "error", "-show_entries", "format=duration", "-of",
                "default=noprint_wrappers=1:nokey=1", file.string()};
  auto d = run_process(probe);
  const double duration = d && d->success() ? std::atof(d->out.c_str()) : 0.0;
  // "silence_start: S" and "silence_end: E | ..." lines, in order; an open start runs to the end.
  std::vector<std::pair<double, double>> segs;
  size_t at = 0;
  const std::string& out = r->out;
  while ((at = out.find("silence_", at)) != std::string::npos) {
    if (out.compare(at, 15, "silence_start: ") == 0) {
      segs.emplace_back(std::atof(out.c_str() + at + 15), duration);
      at += 15;
    } else if (out.compare(at, 13, "silence_end: ") == 0) {
      if (!segs.empty()) segs.back().second = std::atof(out.c_str() + at + 13);
      at += 13;
    } else {
      ++at;
    }
  }
  if (!segs.empty() && segs.front().first <= 0.05) t.head = segs.front().second - segs.front().first;
  if (!segs.empty() && duration - segs.back().second <= 0.05) t.tail = segs.back().second - segs.back().first;
  return t;
}

struct ToneFile {
  double head = 1.0;          // seconds of room tone before the "voice"
  double voice = 4.0;         // seconds of 440 Hz tone
  double tail = 2.0;          // seconds of room tone after it
  std::string voice_gain = "3.4dB";  // about -20 dB RMS over the whole default file
  std::string room = "anoisesrc=color=pink:amplitude=0.0005:sample_rate=44100";  // a source taking ":duration="
  std::string room_filter;    // filters after the room-tone source (",volume=0.5")
  bool click = false;         // a 50 ms burst at 0.9 of full scale in the middle of the voice
  std::vector<std::string> encode = {"-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0"};
};

// Renders the layout (room tone, tone, room tone) as a mono 44.1 kHz file.
inline void tone_file(const std::filesystem::path& out, const ToneFile& f) {
  auto sec = [](double s) { return std::to_string(s); };
  std::string voice = "sine=frequency=440:sample_rate=44100:duration=";
  auto room = [&](double d) { return f.room + ":duration=" + sec(d) + f.room_filter; };
  std::string g = room(f.head) + "[h];";
  if (f.click) {
    g += voice + sec(f.voice / 2) + ",volume=" + f.voice_gain + "[v1];";
    g += "sine=frequency=440:sample_rate=44100:duration=0.05,volume=7.2[c];";
    g += voice + sec(f.voice / 2) + ",volume=" + f.voice_gain + "[v2];";
    g += room(f.tail) + "[t];[h][v1][c][v2][t]concat=n=5:v=0:a=1";
  } else {
    g += voice + sec(f.voice) + ",volume=" + f.voice_gain + "[v];";
    g += room(f.tail) + "[t];[h][v][t]concat=n=3:v=0:a=1";
  }
  std::vector<std::string> args = {"-filter_complex", g, "-ar", "44100", "-ac", "1"};
  args.insert(args.end(), f.encode.begin(), f.encode.end());
  args.push_back(out.string());
  ffmpeg(args);
}

}  // namespace qlm::test

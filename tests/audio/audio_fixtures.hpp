#pragma once
// Audio made on the spot for the mastering and check tests: flite narration, and short
// MP3s drawn from ffmpeg's sine and noise sources with known room tone and levels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

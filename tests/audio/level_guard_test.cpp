// The check's and the mastering's numbers on fixed input stay what they were when each
// measure had a decode of its own: the readings below were taken from that code on the same
// input. Any rework of how the audio is decoded must land within 0.1 dB and 10 ms of them.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "audio/acx_check.hpp"
#include "audio/master.hpp"
#include "audio/audio_fixtures.hpp"
#include "test_support.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// Room tone, then stretches of "voice" separated by pauses of different lengths and noise
// levels, so that the first four pauses (one shorter than a noise window) decide the floor;
// long enough (over two minutes) that the check's early look at the first minute matters.
void paused_reading(const fs::path& out, int channels, std::vector<std::string> encode) {
  struct Stretch {
    bool voice;
    double seconds;
    double amplitude;  // noise amplitude for room tone
  };
  const std::vector<Stretch> layout = {{false, 1.2, 0.0005}, {true, 20, 0},  {false, 0.6, 0.001},
                                       {true, 35, 0},        {false, 0.12, 0.004}, {true, 40, 0},
                                       {false, 0.9, 0.002},  {true, 25, 0},  {false, 0.45, 0.0008},
                                       {true, 20, 0},        {false, 0.7, 0.003}, {true, 10, 0},
                                       {false, 2.3, 0.0006}};
  std::string g;
  std::string inputs;
  for (size_t i = 0; i < layout.size(); ++i) {
    const auto& s = layout[i];
    std::string d = std::to_string(s.seconds);
    if (s.voice)
      g += "sine=frequency=" + std::to_string(300 + 40 * i) + ":sample_rate=44100:duration=" + d +
           ",volume=3.4dB,tremolo=f=3:d=0.6[s" + std::to_string(i) + "];";
    else
      g += "anoisesrc=color=pink:seed=" + std::to_string(7 + i) + ":amplitude=" + std::to_string(s.amplitude) +
           ":sample_rate=44100:duration=" + d + "[s" + std::to_string(i) + "];";
    inputs += "[s" + std::to_string(i) + "]";
  }
  g += inputs + "concat=n=" + std::to_string(layout.size()) + ":v=0:a=1";
  std::vector<std::string> args = {"-filter_complex", g, "-ar", "44100", "-ac", std::to_string(channels)};
  args.insert(args.end(), encode.begin(), encode.end());
  args.push_back(out.string());
  test::ffmpeg(args);
}

struct Expected {
  double rms_db, peak_db, noise_floor_db, duration, head, tail;
  int32_t sample_rate, bitrate, channels;
  bool is_cbr;
  int64_t size;
  size_t issues;
};

TEST(AcxCheckGuard, ReadingsMatchTheSeparateRunCheck) {
  test::TempDir t;
  struct Case {
    const char* name;
    int channels;
    std::vector<std::string> encode;
    Expected want;
  };
  const std::vector<Case> cases = {
      {"mono CBR, no Xing frame", 1, {"-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0"},
       {-20.8, -14.9, -68.4, 156.3167, 1.2251, 2.3220, 44100, 192, 1, true, 3751646, 0}},
      {"stereo CBR with an Info frame", 2, {"-c:a", "libmp3lame", "-b:a", "192k"},
       {-23.8, -17.9, -71.6, 156.3167, 1.2000, 2.3000, 44100, 192, 2, true, 3752272, 1}},
      {"mono 48 kHz VBR", 1, {"-c:a", "libmp3lame", "-q:a", "4", "-ar", "48000"},
       {-20.6, -14.5, -68.3, 156.3120, 1.2000, 2.3000, 48000, 33, 1, false, 655797, 3}},
  };
  std::vector<std::future<Result<AudioQcReport>>> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    fs::path mp3 = t / ("guard" + std::to_string(i) + ".mp3");
    runs.push_back(std::async(std::launch::async, [mp3, c = cases[i]] {
      paused_reading(mp3, c.channels, c.encode);
      return analyze_mp3(mp3);
    }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto r = runs[i].get();
    ASSERT_TRUE(r) << c.name << ": " << r.error().what();
    const Expected& w = c.want;
    EXPECT_NEAR(r->rms_db, w.rms_db, 0.1) << c.name;
    EXPECT_NEAR(r->peak_db, w.peak_db, 0.1) << c.name;
    EXPECT_NEAR(r->noise_floor_db, w.noise_floor_db, 0.1) << c.name;
    EXPECT_NEAR(r->duration_seconds, w.duration, 0.01) << c.name;
    EXPECT_NEAR(r->head_silence_seconds, w.head, 0.01) << c.name;
    EXPECT_NEAR(r->tail_silence_seconds, w.tail, 0.01) << c.name;
    EXPECT_EQ(r->sample_rate, w.sample_rate) << c.name;
    EXPECT_EQ(r->bitrate, w.bitrate) << c.name;
    EXPECT_EQ(r->channels, w.channels) << c.name;
    EXPECT_EQ(r->is_cbr, w.is_cbr) << c.name;
    EXPECT_EQ(r->file_size_bytes, w.size) << c.name;
    EXPECT_EQ(r->issues.size(), w.issues) << c.name << ": " << (r->issues.empty() ? "" : r->issues.front());
  }
}

// Mastering the flite clip: the shaped audio's level, read now inside the shaping pass, sets
// the first pass's gain, so the master's level and length show any change in that reading.
// The room tone under the mix is random noise, so its floor is held to its own spread.
TEST(MasteringGuard, MasterReadsAsBefore) {
  test::TempDir t;
  fs::path wav = t / "narration.wav";
  test::flite_narration(wav, test::kNarrationText);
  struct Case {
    const char* channels;
    double rms_db, peak_db, floor_db, duration, head, tail;
    int64_t size;
  } cases[] = {
      {"mono", -20.4, -3.8, -69.8, 9.7959, 1.1708, 2.1323, 235147},
      {"stereo", -20.4, -3.8, -70.0, 9.7959, 1.1707, 2.1323, 235147},
  };
  for (const auto& c : cases) {
    fs::path out = t / (std::string(c.channels) + ".mp3");
    ASSERT_TRUE(master_to_mp3(wav, out, MasteringSettings{c.channels, -20.0, -3.0})) << c.channels;
    auto r = analyze_mp3(out);
    ASSERT_TRUE(r) << c.channels << ": " << r.error().what();
    EXPECT_NEAR(r->rms_db, c.rms_db, 0.1) << c.channels;
    EXPECT_NEAR(r->peak_db, c.peak_db, 0.1) << c.channels;
    EXPECT_NEAR(r->noise_floor_db, c.floor_db, 0.6) << c.channels;
    EXPECT_NEAR(r->duration_seconds, c.duration, 0.01) << c.channels;
    EXPECT_NEAR(r->head_silence_seconds, c.head, 0.01) << c.channels;
    EXPECT_NEAR(r->tail_silence_seconds, c.tail, 0.01) << c.channels;
    EXPECT_EQ(r->file_size_bytes, c.size) << c.channels;
    EXPECT_TRUE(r->passed) << c.channels;
  }
}

}  // namespace
}  // namespace qlm

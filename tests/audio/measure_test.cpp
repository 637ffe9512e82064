#include "audio/measure.hpp"
#include "util/media_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "util/tools.hpp"
#include "test_support.hpp"

namespace qlm {
namespace {

// Renders a filter graph to a 16-bit mono WAV with ffmpeg.
void render(const fs::path& out, const std::string& graph) {
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-f", "lavfi", "-i", graph,
               "-ac", "1", "-c:a", "pcm_s16le", out.string()};
  auto r = run_process(spec);
  ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error().what());
}

double db(double amplitude) { return 20.0 * std::log10(amplitude); }

TEST(ParseDbAfterTag, Readings) {
  struct Case {
    std::string text;
    std::optional<double> value;
  } cases[] = {
      {"[x] mean_volume: -23.4 dB\n", -23.4},
      {"mean_volume: -1.0 dB\nmean_volume: -9.5 dB\n", -1.0},  // the first line counts
      {"mean_volume:-7.25dB", -7.25},
      {"mean_volume:\u3000 -3 dB", -3.0},  // any Unicode white space is skipped
      {"mean_volume: -inf dB", std::nullopt},
      {"mean_volume: n/a", std::nullopt},
      {"mean_volume: ", std::nullopt},
      {"mean_volume: 1.2.3 dB", std::nullopt},
      {"max_volume: -3 dB", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_db_after_tag(c.text, "mean_volume:"), c.value) << c.text;
}

TEST(Measure, SineAtAKnownLevel) {
  test::TempDir t;
  // ffmpeg's sine source plays at 1/8 of full scale; halve it again.
  render(t / "sine.wav", "sine=frequency=1000:sample_rate=44100:duration=3.5,volume=0.5");
  auto d = probe_duration(t / "sine.wav");
  ASSERT_TRUE(d) << d.error().what();
  EXPECT_NEAR(*d, 3.5, 0.010);
  auto lv = measure_levels(t / "sine.wav");
  ASSERT_TRUE(lv);
  EXPECT_NEAR(lv->max_volume, db(0.0625), 0.1);
  EXPECT_NEAR(lv->mean_volume, db(0.0625 / std::sqrt(2.0)), 0.1);
}

TEST(Measure, SilenceAndAWindow) {
  test::TempDir t;
  // 2 s of silence, then 2 s of tone at 1/8 scale, then 1 s of silence.
  render(t / "mix.wav",
         "anullsrc=r=44100:cl=mono:d=2[a];sine=frequency=440:sample_rate=44100:duration=2[b];"
         "anullsrc=r=44100:cl=mono:d=1[c];[a][b][c]concat=n=3:v=0:a=1");
  auto d = probe_duration(t / "mix.wav");
  ASSERT_TRUE(d);
  EXPECT_NEAR(*d, 5.0, 0.010);

  auto silent = measure_segment_levels(t / "mix.wav", 0.5, 1);
  ASSERT_TRUE(silent);
  EXPECT_LE(*silent, -90.0);  // 16-bit digital silence reads as -91 dB
  auto tone = measure_segment_levels(t / "mix.wav", 2.5, 1);
  ASSERT_TRUE(tone);
  EXPECT_NEAR(*tone, db(0.125 / std::sqrt(2.0)), 0.1);
  auto tail = measure_segment_levels(t / "mix.wav", 4.25, 0.5);
  ASSERT_TRUE(tail);
  EXPECT_LE(*tail, -90.0);

  auto whole = measure_levels(t / "mix.wav");
  ASSERT_TRUE(whole);
  EXPECT_NEAR(whole->max_volume, db(0.125), 0.1);
  // Two of five seconds carry the tone: the mean power is 2/5 of the tone's.
  EXPECT_NEAR(whole->mean_volume, db(0.125 / std::sqrt(2.0)) + 10 * std::log10(0.4), 0.1);
}

// A decode that runs past its time-out is ended (the program killed, the reading stopped)
// and says so; the time-out grows with the audio's length.
TEST(Measure, ADecodePastItsTimeOutIsEnded) {
  size_t samples = 0;
  auto r = decode_samples({"-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=600"}, UniqueFd(),
                          [&](const PcmFormat&, std::span<const int16_t> s) { samples += s.size(); },
                          std::chrono::milliseconds(300));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "ffmpeg did not finish decoding in time");
  EXPECT_LT(samples, size_t{8000} * 600);

  struct Case {
    std::optional<double> seconds;
    int64_t ms;
  } cases[] = {{0.0, 60000}, {90.0, 240000}, {std::nullopt, 60000 + 7200 * 2000}, {-1.0, 60000 + 7200 * 2000}};
  for (const auto& c : cases) EXPECT_EQ(audio_tool_timeout(c.seconds).count(), c.ms) << c.seconds.value_or(-99);
}

TEST(Measure, Failures) {
  test::TempDir t;
  auto missing = probe_duration(t / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what(), "ffprobe duration failed");
  EXPECT_EQ(probe_duration(fs::path("/tmp/\xff.wav")).error().what(), "non-utf8 path");
  EXPECT_FALSE(measure_levels(t / "missing.wav"));
  EXPECT_FALSE(measure_segment_levels(t / "missing.wav", 0, 1));
  EXPECT_FALSE(measure_segment_levels(fs::path("/tmp/\xff.wav"), 0, 1));

  // A text file ffprobe opens but finds no duration in.
  {
    std::ofstream(t / "note.txt") << "not audio\n";
  }
  auto none = probe_duration(t / "note.txt");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().what() == "ffprobe duration failed" ||
              none.error().what().starts_with("ffprobe returned no duration: "))
      << none.error().what();
}

}  // namespace
}  // namespace qlm

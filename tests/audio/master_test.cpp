#include "audio/master.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

#include "audio/acx_check.hpp"
#include "audio/audio_fixtures.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

MasteringSettings defaults() { return MasteringSettings{"mono", -20.0, -3.0}; }

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(MasteringFilters, TextsWithTheDefaults) {
  EXPECT_EQ(shaping_filter(defaults()),
            "aformat=sample_rates=44100:channel_layouts=mono,apad=pad_dur=2.0,adelay=750|750,"
            "loudnorm=I=-20:TP=-3:LRA=11");
  EXPECT_EQ(shaping_filter(defaults(), VoiceSpan{0.125, 9.5}),
            "atrim=start=0.125:end=9.500,asetpts=PTS-STARTPTS,aformat=sample_rates=44100:channel_layouts=mono,"
            "apad=pad_dur=2.0,adelay=750|750,loudnorm=I=-20:TP=-3:LRA=11");
  MasteringSettings odd{"stereo", -19.5, -3.5};
  EXPECT_EQ(shaping_filter(odd),
            "aformat=sample_rates=44100:channel_layouts=stereo,apad=pad_dur=2.0,adelay=750|750,"
            "loudnorm=I=-19.5:TP=-3.5:LRA=11");
  std::string graph = mixing_graph(3.0, limiter_level(-3.0), "mono");
  EXPECT_TRUE(graph.starts_with("[0:a]volume=3.00dB,alimiter=limit=0.668343917")) << graph;
  EXPECT_NE(graph.find(":level=disabled:attack=5:release=50[v];[1:a]aformat=channel_layouts=mono[n];"
                       "[v][n]amix=inputs=2:duration=first:normalize=0"),
            std::string::npos)
      << graph;
  EXPECT_NE(mixing_graph(-1.254, 0.5, "mono").find("volume=-1.25dB"), std::string::npos);
  EXPECT_NE(mixing_graph(0.0, 0.5, "mono").find("volume=0.00dB"), std::string::npos);
  // Only exactly "stereo" selects two channels.
  EXPECT_EQ(channel_count(MasteringSettings{"Stereo", -20, -3}), "1");
  EXPECT_EQ(channel_layout(MasteringSettings{"Stereo", -20, -3}), "mono");
  EXPECT_EQ(channel_count(MasteringSettings{"stereo", -20, -3}), "2");
}

TEST(MasteringPasses, GainSteering) {
  struct Case {
    double mean, peak;
    std::optional<double> next;
  } cases[] = {
      {-20.3, -3.2, std::nullopt},  // within tolerance: one pass
      {-19.5, -3.0, std::nullopt},  // both edges inclusive
      {-21.0, -4.0, 3.0 + 1.0},     // the mean's shortfall is added
      {-20.0, -2.9, 3.0},           // a peak over the ceiling alone: the mean moves nothing
      {-18.0, -5.0, 3.0 - 2.0},
  };
  for (const auto& c : cases) EXPECT_EQ(next_pass_gain(3.0, LevelReading{c.mean, c.peak}, defaults()), c.next) << c.mean;
}

// Narration mastered twice into one folder at the same time (mono and stereo): both masters
// meet every ACX limit and no working file is left or shared.
TEST(MasterToMp3, FliteNarrationMeetsTheLimits) {
  test::TempDir t;
  fs::path wav = t / "narration.wav";
  test::flite_narration(wav, test::kNarrationText);
  fs::path out = t / "masters";
  auto mono = std::async(std::launch::async, [&] { return master_to_mp3(wav, out / "01_Mono.mp3", defaults()); });
  auto stereo = std::async(std::launch::async,
                           [&] { return master_to_mp3(wav, out / "02_Stereo.mp3", MasteringSettings{"stereo", -20, -3}); });
  ASSERT_TRUE(mono.get());
  ASSERT_TRUE(stereo.get());
  EXPECT_EQ(names_in(out), (std::set<std::string>{"01_Mono.mp3", "02_Stereo.mp3"}));

  for (auto [name, channels] : {std::pair{"01_Mono.mp3", 1}, std::pair{"02_Stereo.mp3", 2}}) {
    auto r = analyze_mp3(out / name);
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_TRUE(r->passed) << serialize_qc_report(*r);
    EXPECT_TRUE(r->issues.empty()) << serialize_qc_report(*r);
    EXPECT_EQ(r->channels, channels);
    EXPECT_EQ(r->sample_rate, 44100);
    EXPECT_EQ(r->bitrate, 192);
    EXPECT_TRUE(r->is_cbr);
    EXPECT_NEAR(r->rms_db, -20.0, 0.6);
    EXPECT_LE(r->peak_db, -3.0);
    EXPECT_LE(r->noise_floor_db, -60.0);
    // Within ACX's room-tone window: flite's own leading and trailing silence is cut.
    EXPECT_GE(r->head_silence_seconds, 0.5);
    EXPECT_LE(r->head_silence_seconds, 1.0);
    EXPECT_GE(r->tail_silence_seconds, 1.0);
    EXPECT_LE(r->tail_silence_seconds, 5.0);

    // The answer's JSON form: the sixteen keys in order.
    Json j = qc_report_to_json(*r);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "audio_file_id", "path", "rms_db", "peak_db", "noise_floor_db",
                                              "sample_rate", "bitrate", "is_cbr", "channels", "duration_seconds",
                                              "file_size_bytes", "head_silence_seconds", "tail_silence_seconds",
                                              "passed", "issues"}));
    EXPECT_EQ(j["path"], (out / name).string());
    EXPECT_EQ(j["audio_file_id"], "");
    EXPECT_EQ(j["id"].get<std::string>().size(), 36u);
  }
}

// An input ffmpeg cannot decode: shaping and the fallback both fail, the earlier master at
// the output path stays as it was, and no working file is left.
TEST(MasterToMp3, FailureLeavesTheOutputAlone) {
  test::TempDir t;
  fs::path bad = t / "in" / "broken.wav";
  fs::create_directories(bad.parent_path());
  std::ofstream(bad) << "RIFF but not really a wave file";
  fs::path out = t / "masters" / "01_A.mp3";
  fs::create_directories(out.parent_path());
  std::ofstream(out) << "the earlier master";

  auto r = master_to_mp3(bad, out, defaults());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "ffmpeg master failed");
  EXPECT_EQ(*read_file(out, 64 << 20), "the earlier master");
  EXPECT_EQ(names_in(out.parent_path()), std::set<std::string>{"01_A.mp3"});

  auto plain = simple_master_mp3(bad, out, "1");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().what(), "ffmpeg master failed");
  EXPECT_EQ(*read_file(out, 64 << 20), "the earlier master");
  EXPECT_EQ(names_in(out.parent_path()), std::set<std::string>{"01_A.mp3"});
}

// The check's and the mastering's numbers on fixed input stay what they were when each
// measure had a decode of its own: the readings below were taken from that code on the same
// input. Any rework of how the audio is decoded must land within 0.1 dB and 10 ms of them.
//
// Mastering the flite clip: the shaped audio's level, read now inside the shaping pass, sets
// the first pass's gain, so the master's level and length show any change in that reading.
// The room tone under the mix is random noise, so its floor is held to its own spread. The
// length, head and size were taken again when mastering began to cut flite's own leading
// silence (0.34 s less at the head, as much less in all).
TEST(MasteringGuard, MasterReadsAsBefore) {
  test::TempDir t;
  fs::path wav = t / "narration.wav";
  test::flite_narration(wav, test::kNarrationText);
  struct Case {
    const char* channels;
    double rms_db, peak_db, floor_db, duration, head, tail;
    int64_t size;
  } cases[] = {
      {"mono", -20.4, -3.8, -69.8, 9.4563, 0.8311, 2.1323, 226996},
      {"stereo", -20.4, -3.8, -70.0, 9.4563, 0.8315, 2.1323, 226996},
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

#include "audio/master.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

#include "audio/acx_check.hpp"
#include "audio/audio_fixtures.hpp"
#include "comma_locale.hpp"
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
  EXPECT_EQ(shaping_filter(defaults()), "aformat=sample_rates=44100:channel_layouts=mono,loudnorm=I=-20:TP=-3:LRA=11");
  MasteringSettings odd{"stereo", -19.5, -3.5};
  EXPECT_EQ(shaping_filter(odd), "aformat=sample_rates=44100:channel_layouts=stereo,loudnorm=I=-19.5:TP=-3.5:LRA=11");
  std::string graph = mixing_graph(3.0, limiter_level(-3.0), "mono");
  EXPECT_TRUE(graph.starts_with("[0:a]apad=pad_dur=2.0,adelay=750|750,volume=3.00dB,alimiter=limit=0.668343917"))
      << graph;
  EXPECT_NE(graph.find(":level=disabled:attack=5:release=50[v];[1:a]aformat=channel_layouts=mono[n];"
                       "[v][n]amix=inputs=2:duration=first:normalize=0"),
            std::string::npos)
      << graph;
  EXPECT_TRUE(mixing_graph(3.0, 0.5, "mono", VoiceSpan{41895, 141120})
                  .starts_with("[0:a]atrim=start_sample=41895:end_sample=141120,asetpts=PTS-STARTPTS,apad=pad_dur=2.0,"))
      << mixing_graph(3.0, 0.5, "mono", VoiceSpan{41895, 141120});
  EXPECT_NE(mixing_graph(-1.254, 0.5, "mono").find("volume=-1.25dB"), std::string::npos);
  EXPECT_NE(mixing_graph(0.0, 0.5, "mono").find("volume=0.00dB"), std::string::npos);
  EXPECT_EQ(room_tone_source(42), "anoisesrc=color=pink:amplitude=0.0005:sample_rate=44100:seed=42");
  // Only exactly "stereo" selects two channels.
  EXPECT_EQ(channel_count(MasteringSettings{"Stereo", -20, -3}), "1");
  EXPECT_EQ(channel_layout(MasteringSettings{"Stereo", -20, -3}), "mono");
  EXPECT_EQ(channel_count(MasteringSettings{"stereo", -20, -3}), "2");
}

// Shaped audio laid out second by second: each entry is a second of samples of that
// amplitude (a square wave, so every sample has it), in `channels` channels.
std::vector<int16_t> seconds_of(const std::vector<int16_t>& amplitudes, int channels = 1) {
  std::vector<int16_t> out;
  for (int16_t a : amplitudes)
    for (int i = 0; i < 44100 * channels; ++i) out.push_back(static_cast<int16_t>(i % 2 ? a : -a));
  return out;
}

ShapedBlocks blocks_of(const std::vector<int16_t>& samples, int channels = 1, size_t piece = 1000) {
  ShapedBlocks b;
  b.channels = channels;
  // Handed over in pieces that end inside frames and blocks, as a pipe gives them.
  for (size_t at = 0; at < samples.size(); at += piece)
    b.add(std::span<const int16_t>(samples).subspan(at, std::min(piece, samples.size() - at)));
  return b;
}

TEST(MasteringSpan, TheVoiceFromItsFirstToItsLastSound) {
  constexpr int16_t kVoice = 3277, kHiss = 20;  // about -20 dB and -64 dB
  struct Case {
    const char* name;
    std::vector<int16_t> seconds;
    int channels;
    std::optional<VoiceSpan> span;
  } cases[] = {
      // 50 ms before the first loud block, 200 ms after the last.
      {"silence around the voice", {0, kVoice, kVoice, 0}, 1, VoiceSpan{44100 - 2205, 3 * 44100 + 8820}},
      {"hiss is silence too", {kHiss, kVoice, kHiss, kHiss}, 1, VoiceSpan{44100 - 2205, 2 * 44100 + 8820}},
      {"two channels", {0, kVoice, 0}, 2, VoiceSpan{44100 - 2205, 2 * 44100 + 8820}},
      {"voice from the first sample to the last", {kVoice, kVoice}, 1, VoiceSpan{0, 2 * 44100}},
      {"nothing heard", {0, 0, 0}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    const ShapedBlocks b = blocks_of(seconds_of(c.seconds, c.channels), c.channels);
    EXPECT_EQ(b.frames, static_cast<int64_t>(c.seconds.size()) * 44100) << c.name;
    EXPECT_EQ(find_voice_span(b, -20.0), c.span) << c.name;
  }
  EXPECT_EQ(find_voice_span(ShapedBlocks{}, -20.0), std::nullopt);
}

// The first gain is the target less what volumedetect would read of the samples the first
// mixing pass plays: the kept span, with the head and tail room tone as silence.
TEST(MasteringSpan, TheFirstGainReadsTheKeptSpanAsVolumedetectWould) {
  for (int channels : {1, 2}) {
    const std::vector<int16_t> samples = seconds_of({0, 3277, 1000, 0, 0}, channels);
    const ShapedBlocks b = blocks_of(samples, channels);
    const auto span = find_voice_span(b, -20.0);
    ASSERT_TRUE(span);
    LevelHistogram played;
    played.add(std::span<const int16_t>(samples).subspan(static_cast<size_t>(span->start * channels),
                                                         static_cast<size_t>((span->end - span->start) * channels)));
    played.add(std::vector<int16_t>(static_cast<size_t>((33075 + 88200) * channels), 0));
    EXPECT_DOUBLE_EQ(first_pass_gain(b, span, -20.0), -20.0 - played.reading()->mean_volume) << channels;
    LevelHistogram whole;
    whole.add(samples);
    whole.add(std::vector<int16_t>(static_cast<size_t>((33075 + 88200) * channels), 0));
    EXPECT_DOUBLE_EQ(first_pass_gain(b, std::nullopt, -20.0), -20.0 - whole.reading()->mean_volume) << channels;
  }
  EXPECT_EQ(first_pass_gain(ShapedBlocks{}, std::nullopt, -20.0), 0.0);
}

TEST(MasteringSpan, TheRoomToneSeedFollowsTheRecording) {
  std::vector<int16_t> samples = seconds_of({0, 3277, 0});
  const uint32_t seed = room_tone_seed(blocks_of(samples));
  EXPECT_EQ(room_tone_seed(blocks_of(samples, 1, 4096)), seed);  // however the pipe cuts it
  samples[50000] += 1;
  EXPECT_NE(room_tone_seed(blocks_of(samples)), seed);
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

// The report's figures, without what differs from check to check (its id) or by name.
std::string figures_of(const fs::path& mp3) {
  auto r = analyze_mp3(mp3);
  if (!r) return r.error().what();
  r->id.clear();
  r->path.clear();
  return serialize_qc_report(*r);
}

// One recording masters to the same bytes every time (its room tone is drawn from a seed the
// recording gives), and under a desktop language that writes decimals with a comma to the
// same bytes as under C, where the check reads the same figures.
TEST(MasterToMp3, TheSameBytesEveryTimeAndInEveryLocale) {
  test::TempDir t;
  fs::path wav = t / "narration.wav";
  test::flite_narration(wav, test::kNarrationText);
  ASSERT_TRUE(master_to_mp3(wav, t / "a.mp3", defaults()));
  ASSERT_TRUE(master_to_mp3(wav, t / "b.mp3", defaults()));
  const std::string first = *read_file(t / "a.mp3", 64 << 20);
  EXPECT_EQ(*read_file(t / "b.mp3", 64 << 20), first);
  const std::string under_c = figures_of(t / "a.mp3");
  EXPECT_NE(under_c.find("\"passed\":true"), std::string::npos) << under_c;

  std::string under_comma;
  {
    test::CommaDecimals comma;
    if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale could be made (localedef)";
    ASSERT_TRUE(master_to_mp3(wav, t / "c.mp3", defaults()));
    under_comma = figures_of(t / "c.mp3");
  }
  EXPECT_EQ(under_comma, under_c);
  EXPECT_EQ(*read_file(t / "c.mp3", 64 << 20), first);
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

// The check's and the mastering's numbers on fixed input, exactly: the same recording masters
// to the same bytes (its room tone is drawn from a seed the recording gives), so each of the
// check's figures is fixed too. They were taken when the shaping pass began to find where
// the voice lies (and the mixing passes to cut the recording's own silence); any rework of
// how the audio is decoded or measured must give them again, or say why not.
TEST(MasteringGuard, MasterReadsAsBefore) {
  test::TempDir t;
  fs::path wav = t / "narration.wav";
  test::flite_narration(wav, test::kNarrationText);
  struct Case {
    const char* channels;
    double rms_db, peak_db, floor_db, duration, head, tail;
    int64_t size;
  } cases[] = {
      {"mono", -20.3, -3.8, -71.0, 9.456292, 0.831519, 2.1327, 226996},
      {"stereo", -20.3, -3.8, -70.8, 9.456292, 0.831519, 2.1327, 226996},
  };
  for (const auto& c : cases) {
    fs::path out = t / (std::string(c.channels) + ".mp3");
    ASSERT_TRUE(master_to_mp3(wav, out, MasteringSettings{c.channels, -20.0, -3.0})) << c.channels;
    auto r = analyze_mp3(out);
    ASSERT_TRUE(r) << c.channels << ": " << r.error().what();
    EXPECT_DOUBLE_EQ(r->rms_db, c.rms_db) << c.channels;
    EXPECT_DOUBLE_EQ(r->peak_db, c.peak_db) << c.channels;
    EXPECT_DOUBLE_EQ(r->noise_floor_db, c.floor_db) << c.channels;
    EXPECT_DOUBLE_EQ(r->duration_seconds, c.duration) << c.channels;
    EXPECT_DOUBLE_EQ(r->head_silence_seconds, c.head) << c.channels;
    EXPECT_DOUBLE_EQ(r->tail_silence_seconds, c.tail) << c.channels;
    EXPECT_EQ(r->file_size_bytes, c.size) << c.channels;
    EXPECT_TRUE(r->passed) << c.channels;
  }
}

}  // namespace
}  // namespace qlm

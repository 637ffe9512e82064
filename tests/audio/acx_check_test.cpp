#include "audio/acx_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "audio/audio_fixtures.hpp"
#include "audio/measure.hpp"
#include "util/json.hpp"
#include "test_support.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

std::string f2(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// A report that meets every limit; each case below breaks one thing.
AudioQcReport good() {
  AudioQcReport r;
  r.rms_db = -20.0;
  r.peak_db = -4.0;
  r.noise_floor_db = -70.0;
  r.sample_rate = 44100;
  r.bitrate = 192;
  r.is_cbr = true;
  r.channels = 1;
  r.duration_seconds = 600.0;
  r.file_size_bytes = 14400000;
  r.head_silence_seconds = 1.0;
  r.tail_silence_seconds = 2.0;
  return r;
}

TEST(AcxIssues, LimitsBoundariesAndOrder) {
  struct Case {
    const char* name;
    std::function<void(AudioQcReport&)> change;
    std::vector<std::string> issues;
    bool passed;
  } cases[] = {
      {"clean", [](AudioQcReport&) {}, {}, true},
      {"rms at both edges", [](AudioQcReport& r) { r.rms_db = -23.0; }, {}, true},
      {"rms top edge", [](AudioQcReport& r) { r.rms_db = -18.0; }, {}, true},
      {"rms just under", [](AudioQcReport& r) { r.rms_db = -23.01; }, {"rms=-23.01dB, need -23..-18"}, false},
      {"peak at ceiling", [](AudioQcReport& r) { r.peak_db = -3.0; }, {}, true},
      {"noise at limit", [](AudioQcReport& r) { r.noise_floor_db = -60.0; }, {}, true},
      {"48 kHz", [](AudioQcReport& r) { r.sample_rate = 48000; }, {"sample_rate=48000, need 44100"}, false},
      {"128 kbps", [](AudioQcReport& r) { r.bitrate = 128; }, {"bitrate=128kbps, need >=192 CBR"}, false},
      {"head 0.45 is enough", [](AudioQcReport& r) { r.head_silence_seconds = 0.45; }, {}, true},
      {"head 0.39", [](AudioQcReport& r) { r.head_silence_seconds = 0.39; }, {"head room tone=0.39s, need >= 0.5"}, false},
      {"tail 5.5 warns", [](AudioQcReport& r) { r.tail_silence_seconds = 5.5; },
       {"WARN: tail room tone=5.50s is at the top of ACX's 1.0-5.0s window"}, true},
      {"tail 6.5", [](AudioQcReport& r) { r.tail_silence_seconds = 6.5; }, {"tail room tone=6.50s, ACX allows at most 5.0"}, false},
      {"90 minutes warns only", [](AudioQcReport& r) { r.duration_seconds = 5400.0; },
       {"WARN: duration exceeds 78 minutes (PublishDrive/Libby)"}, true},
      {"130 minutes", [](AudioQcReport& r) { r.duration_seconds = 7800.0; },
       {"duration exceeds 120 minutes", "WARN: duration exceeds 78 minutes (PublishDrive/Libby)"}, false},
      {"size exactly 170 MiB", [](AudioQcReport& r) { r.file_size_bytes = 178257920; }, {}, true},
      {"size one byte over", [](AudioQcReport& r) { r.file_size_bytes = 178257921; }, {"file size exceeds 170MB"}, false},
      {"no channel", [](AudioQcReport& r) { r.channels = 0; }, {"missing audio channel"}, false},
      {"issues keep the check's order",
       [](AudioQcReport& r) {
         r.channels = 0;
         r.peak_db = -1.234;
         r.sample_rate = 22050;
         r.head_silence_seconds = 7.0;
       },
       {"sample_rate=22050, need 44100", "peak=-1.23dB, need <= -3", "head room tone=7.00s, ACX allows at most 5.0",
        "missing audio channel"},
       false},
  };
  for (const auto& c : cases) {
    AudioQcReport r = good();
    c.change(r);
    auto issues = acx_issues(r, false, true);
    EXPECT_EQ(issues, c.issues) << c.name;
    EXPECT_EQ(acx_passed(issues), c.passed) << c.name;
  }
}

TEST(AcxIssues, ConstantBitRateAndFailedLevelRun) {
  AudioQcReport r = good();
  r.is_cbr = false;
  // Too few packets to judge: no issue whatever is_cbr says.
  EXPECT_TRUE(acx_issues(r, false, false).empty());
  EXPECT_EQ(acx_issues(r, false, true), std::vector<std::string>{"variable bitrate detected, need CBR"});

  // What analyze_mp3 puts in the report when the level run fails.
  r = good();
  r.rms_db = -20.0;
  r.peak_db = -6.0;
  r.noise_floor_db = 0.0;
  r.head_silence_seconds = 0.0;
  r.tail_silence_seconds = 0.0;
  EXPECT_EQ(acx_issues(r, true, true),
            (std::vector<std::string>{"could not measure levels (is ffmpeg working?)", "noise_floor=0.00dB, need <= -60",
                                      "head room tone=0.00s, need >= 0.5", "tail room tone=0.00s, need >= 1.0"}));
}

TEST(SilenceSegments, ReadFromTheReport) {
  std::string report =
      "[silencedetect @ 0x1] silence_start: -0.0042\r\n"
      "[silencedetect @ 0x1] silence_end: 1.21 | silence_duration: 1.21\r\n"
      "[silencedetect @ 0x1] silence_end: 2.5 | silence_duration: 0.3\n"  // no open start: ignored
      "[silencedetect @ 0x1] silence_start: 4.35\n"
      "[silencedetect @ 0x1] silence_end: 4.68 | silence_duration: 0.33\n"
      "mean_volume: -20.3 dB\n"
      "[silencedetect @ 0x1] silence_start: 10.66";
  auto segs = parse_silence_segments(report, 12.83);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].start, 0.0);
  EXPECT_EQ(segs[0].end, 1.21);
  EXPECT_EQ(segs[2].start, 10.66);
  EXPECT_EQ(segs[2].end, 12.83);
  EXPECT_NEAR(head_silence(segs), 1.21, 1e-9);
  EXPECT_NEAR(tail_silence(segs, 12.83), 2.17, 1e-9);
  EXPECT_EQ(tail_silence(segs, 0.0), 0.0);
  // An open start at or past the end adds nothing.
  EXPECT_TRUE(parse_silence_segments("silence_start: 5", 5.0).empty());
  // Silent from start to end: one segment is both head and tail.
  auto whole = parse_silence_segments("silence_start: 0\n", 30.0);
  EXPECT_EQ(head_silence(whole), 30.0);
  EXPECT_EQ(tail_silence(whole, 30.0), 30.0);
}

TEST(QcReportJson, KeysInOrderCompact) {
  AudioQcReport r = good();
  r.id = "id-1";
  r.path = "/m/01_A.mp3";
  r.noise_floor_db = -INFINITY;
  r.issues = {"WARN: x"};
  r.passed = true;
  EXPECT_EQ(serialize_qc_report(r),
            "{\"id\":\"id-1\",\"audio_file_id\":\"\",\"path\":\"/m/01_A.mp3\",\"rms_db\":-20.0,\"peak_db\":-4.0,"
            "\"noise_floor_db\":null,\"sample_rate\":44100,\"bitrate\":192,\"is_cbr\":true,\"channels\":1,"
            "\"duration_seconds\":600.0,\"file_size_bytes\":14400000,\"head_silence_seconds\":1.0,"
            "\"tail_silence_seconds\":2.0,\"passed\":true,\"issues\":[\"WARN: x\"]}");
}

// Real files breaking the limits, a few limits per file to keep the number of ffmpeg runs
// down; the last one only warns.
TEST(AnalyzeMp3, FixturesFailWithTheirIssues) {
  test::TempDir t;
  using test::ToneFile;
  using Text = std::function<std::string(const AudioQcReport&)>;
  Text rms = [](const AudioQcReport& r) { return "rms=" + f2(r.rms_db) + "dB, need -23..-18"; };
  Text head_short = [](const AudioQcReport& r) {
    return "head room tone=" + f2(r.head_silence_seconds) + "s, need >= 0.5";
  };
  Text head_long = [](const AudioQcReport& r) {
    return "head room tone=" + f2(r.head_silence_seconds) + "s, ACX allows at most 5.0";
  };
  Text tail_short = [](const AudioQcReport& r) {
    return "tail room tone=" + f2(r.tail_silence_seconds) + "s, need >= 1.0";
  };
  Text tail_long = [](const AudioQcReport& r) {
    return "tail room tone=" + f2(r.tail_silence_seconds) + "s, ACX allows at most 5.0";
  };
  struct Case {
    const char* name;
    ToneFile file;
    std::vector<Text> issues;
    bool passed;
  };
  auto with = [](auto change) {
    ToneFile f;
    change(f);
    return f;
  };
  std::vector<Case> cases = {
      {"quiet, short head, long tail", with([](ToneFile& f) {
         f.voice_gain = "-5dB";
         f.head = 0.3;
         f.tail = 6.5;
       }),
       {rms, head_short, tail_long}, false},
      {"loud, long head, short tail", with([](ToneFile& f) {
         f.voice_gain = "8dB";
         f.head = 6.5;
         f.tail = 0.5;
       }),
       {rms, head_long, tail_short}, false},
      // A hum under silencedetect's -50 dB threshold that still sits near -55 dB, and a click.
      {"clipped peak over a noisy floor", with([](ToneFile& f) {
         f.click = true;
         f.room = "sine=frequency=120:sample_rate=44100";
         f.room_filter = ",volume=0.02";
       }),
       {[](const AudioQcReport& r) { return "peak=" + f2(r.peak_db) + "dB, need <= -3"; },
        [](const AudioQcReport& r) { return "noise_floor=" + f2(r.noise_floor_db) + "dB, need <= -60"; }},
       false},
      // Average-bit-rate encoding: frame sizes vary although the average is over 192 kbps.
      {"variable bit rate", with([](ToneFile& f) { f.encode = {"-c:a", "libmp3lame", "-abr", "1", "-b:a", "320k"}; }),
       {[](const AudioQcReport&) { return std::string("variable bitrate detected, need CBR"); }}, false},
      {"long tail only warns", with([](ToneFile& f) { f.tail = 5.5; }),
       {[](const AudioQcReport& r) {
         return "WARN: tail room tone=" + f2(r.tail_silence_seconds) + "s is at the top of ACX's 1.0-5.0s window";
       }},
       true},
  };
  // The fixtures are independent: make and check them side by side.
  std::vector<std::future<Result<AudioQcReport>>> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    fs::path mp3 = t / ("case" + std::to_string(i) + ".mp3");
    runs.push_back(std::async(std::launch::async, [mp3, f = cases[i].file] {
      test::tone_file(mp3, f);
      return analyze_mp3(mp3);
    }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto r = runs[i].get();
    ASSERT_TRUE(r) << c.name << ": " << r.error().what();
    std::vector<std::string> want;
    for (const auto& text : c.issues) want.push_back(text(*r));
    EXPECT_EQ(r->issues, want) << c.name;
    EXPECT_EQ(r->passed, c.passed) << c.name;
  }
}

// What ffprobe and ffmpeg's own volumedetect and silencedetect read from a file: the
// check counts the samples and reads the frame headers itself, and must read the same.
AudioQcReport read_by_ffmpeg(const fs::path& file) {
  AudioQcReport r;
  const Mp3Facts probed = test::probe_facts(file);
  r.sample_rate = probed.sample_rate;
  r.channels = probed.channels;
  r.duration_seconds = probed.duration;
  r.bitrate = static_cast<int32_t>(probed.bit_rate / 1000);
  r.file_size_bytes = probed.size;
  ProcessSpec levels;
  levels.argv = {init_ffmpeg_path().string(), "-hide_banner", "-nostats", "-i", file.string(), "-af",
                 "volumedetect,silencedetect=noise=-50dB:d=0.2", "-f", "null", "-"};
  auto l = run_process(levels);
  EXPECT_TRUE(l);
  if (!l) return r;
  r.rms_db = parse_db_after_tag(l->err, "mean_volume:").value_or(NAN);
  r.peak_db = parse_db_after_tag(l->err, "max_volume:").value_or(NAN);
  auto segs = parse_silence_segments(l->err, r.duration_seconds);
  r.head_silence_seconds = head_silence(segs);
  r.tail_silence_seconds = tail_silence(segs, r.duration_seconds);
  return r;
}

// An MP3 written with its encoder's information frame lists more frames than the sound it
// decodes to (the encoder's delay and padding, up to about 0.05 s): a file that ends in
// digital silence, as the retail sample does, has its whole tail counted whatever its
// padding. The lengths step 48 samples through one frame of 1152, so every padding is met.
TEST(AnalyzeMp3, DigitalSilenceAtTheEndIsTailRoomToneWhateverTheEncodersPadding) {
  test::TempDir t;
  for (int k = 0; k < 24; ++k) {
    SCOPED_TRACE(k);
    const fs::path mp3 = t / ("padded" + std::to_string(k) + ".mp3");
    const int voice_samples = 176400 + 48 * k;
    test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-af",
                  "atrim=end_sample=" + std::to_string(voice_samples) + ",volume=0.2,adelay=1000|1000,apad=pad_dur=1.5",
                  "-c:a", "libmp3lame", "-b:a", "192k", "-ac", "1", "-f", "mp3", mp3.string()});
    auto r = analyze_mp3(mp3);
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_NEAR(r->tail_silence_seconds, 1.5, 0.1);
    EXPECT_NEAR(r->head_silence_seconds, 1.0, 0.1);
    for (const auto& issue : r->issues) EXPECT_EQ(issue.find("room tone"), std::string::npos) << issue;
  }
}

TEST(AnalyzeMp3, ReadsWhatFfprobeAndFfmpegRead) {
  test::TempDir t;
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> encode;
  };
  const std::vector<Case> cases = {
      {"mono CBR without an information frame", "a.mp3",
       {"-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0"}},
      {"stereo CBR with an Info frame and an ID3v1 tag", "b.mp3",
       {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k", "-write_id3v1", "1", "-metadata", "title=Harbour"}},
      {"stereo VBR at 48 kHz with a Xing frame", "c.mp3",
       {"-ac", "2", "-ar", "48000", "-c:a", "libmp3lame", "-q:a", "4"}},
      {"MPEG-2 at 22.05 kHz without an information frame", "d.mp3",
       {"-ar", "22050", "-c:a", "libmp3lame", "-b:a", "64k", "-write_xing", "0"}},
      {"a WAV file, read through the container probe", "e.wav", {"-ac", "2", "-c:a", "pcm_s16le"}},
  };
  std::vector<std::future<std::pair<Result<AudioQcReport>, AudioQcReport>>> runs;
  for (const auto& c : cases) {
    fs::path file = t / c.file;
    runs.push_back(std::async(std::launch::async, [file, c] {
      test::ToneFile f;
      f.head = 1.3;
      f.tail = 2.2;
      f.encode = c.encode;
      test::tone_file(file, f);
      return std::make_pair(analyze_mp3(file), read_by_ffmpeg(file));
    }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    auto [got, want] = runs[i].get();
    const char* name = cases[i].name;
    ASSERT_TRUE(got) << name << ": " << got.error().what();
    EXPECT_EQ(got->sample_rate, want.sample_rate) << name;
    EXPECT_EQ(got->channels, want.channels) << name;
    EXPECT_EQ(got->duration_seconds, want.duration_seconds) << name;
    EXPECT_EQ(got->bitrate, want.bitrate) << name;
    EXPECT_EQ(got->file_size_bytes, want.file_size_bytes) << name;
    EXPECT_EQ(got->rms_db, want.rms_db) << name;
    EXPECT_EQ(got->peak_db, want.peak_db) << name;
    EXPECT_EQ(got->head_silence_seconds, want.head_silence_seconds) << name;
    EXPECT_EQ(got->tail_silence_seconds, want.tail_silence_seconds) << name;
  }
}

TEST(AnalyzeMp3, NoAudioStreamAndUnreadableFiles) {
  test::TempDir t;
  // A picture-only file under an .mp3 name: the container reads, but there is no audio.
  fs::path still = t / "still.mp3";
  test::ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=16x16:d=1:r=5", "-c:v", "mjpeg", "-f", "matroska",
                still.string()});
  auto r = analyze_mp3(still);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_FALSE(r->passed);
  EXPECT_EQ(r->channels, 0);
  EXPECT_EQ(r->sample_rate, 0);
  EXPECT_EQ(r->issues.front(), "could not measure levels (is ffmpeg working?)");
  EXPECT_EQ(r->issues.back(), "missing audio channel");

  fs::path junk = t / "junk.mp3";
  std::ofstream(junk) << "not audio at all";
  EXPECT_EQ(analyze_mp3(junk).error().what(), "ffprobe failed");
}

// A file is measured once while it stays the same version. Two encodings of the same length
// and bit rate have the same size, so the louder one can take the quieter one's place with
// the old modification time put back: what is answered then shows whether it was decoded.
TEST(AnalyzeMp3, KeepsAReadingWhileTheFileIsUnchanged) {
  test::TempDir t;
  auto tone = [&](const fs::path& out, const char* volume) {
    test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-af",
                  std::string("volume=") + volume, "-ac", "1", "-c:a", "libmp3lame", "-b:a", "192k", out.string()});
  };
  const fs::path master = t / "master.mp3", quiet = t / "quiet.mp3", loud = t / "loud.mp3";
  tone(quiet, "-30dB");
  tone(loud, "-10dB");
  ASSERT_EQ(fs::file_size(quiet), fs::file_size(loud));
  fs::copy_file(quiet, master);
  forget_kept_readings();

  auto first = analyze_mp3(master);
  ASSERT_TRUE(first) << first.error().what();
  struct stat before{};
  ASSERT_EQ(::stat(master.c_str(), &before), 0);
  auto put_in_place = [&](const fs::path& from, bool keep_time) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream(master, std::ios::binary | std::ios::trunc) << in.rdbuf();
    if (!keep_time) return;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, master.c_str(), times, 0), 0);
  };

  put_in_place(loud, true);
  auto kept = analyze_mp3(master);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->rms_db, first->rms_db);
  EXPECT_NE(kept->id, first->id);

  // Forgotten, the file is decoded again and the louder content shows.
  forget_kept_readings();
  auto fresh = analyze_mp3(master);
  ASSERT_TRUE(fresh);
  EXPECT_GT(fresh->rms_db, first->rms_db + 10);

  // Written again (a new modification time), it is measured again.
  put_in_place(quiet, false);
  struct timespec later[2] = {before.st_atim, before.st_mtim};
  later[1].tv_sec += 5;
  ASSERT_EQ(::utimensat(AT_FDCWD, master.c_str(), later, 0), 0);
  auto rewritten = analyze_mp3(master);
  ASSERT_TRUE(rewritten);
  EXPECT_NEAR(rewritten->rms_db, first->rms_db, 0.01);

  // A rename keeps the file as it was: the reading follows it under its new name.
  const fs::path moved = t / "moved.mp3";
  fs::rename(master, moved);
  auto renamed = analyze_mp3(moved);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->path, moved.string());
  EXPECT_EQ(renamed->rms_db, rewritten->rms_db);
}

// The check's and the mastering's numbers on fixed input stay what they were when each
// measure had a decode of its own: the readings below were taken from that code on the same
// input. Any rework of how the audio is decoded must land within 0.1 dB and 10 ms of them.
//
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

}  // namespace
}  // namespace qlm

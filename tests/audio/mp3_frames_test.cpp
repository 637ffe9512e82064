#include "audio/mp3_frames.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_fixtures.hpp"
#include "test_support.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// Real encodings, read from their frame headers and compared with what ffprobe reports of
// the same file; the frame sizes tell a constant bit rate from a varying one.
TEST(Mp3Facts, ReadAsTheContainerProbeReadsThem) {
  test::TempDir t;
  struct Case {
    const char* name;
    std::vector<std::string> encode;
    bool constant;
  };
  const std::vector<Case> cases = {
      {"mono CBR without an information frame", {"-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0"}, true},
      {"stereo CBR with an ID3v2 tag, an Info frame and an ID3v1 tag",
       {"-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k", "-write_id3v1", "1", "-metadata", "title=Harbour"},
       true},
      {"stereo VBR at 48 kHz with a Xing frame",
       {"-ac", "2", "-ar", "48000", "-c:a", "libmp3lame", "-q:a", "4"},
       false},
      {"average bit rate", {"-c:a", "libmp3lame", "-abr", "1", "-b:a", "320k"}, false},
      {"MPEG-2 at 22.05 kHz without an information frame",
       {"-ar", "22050", "-c:a", "libmp3lame", "-b:a", "64k", "-write_xing", "0"},
       true},
      {"MPEG-2.5 at 11.025 kHz", {"-ar", "11025", "-c:a", "libmp3lame", "-b:a", "32k"}, true},
  };
  std::vector<std::future<std::pair<std::optional<Mp3Facts>, Mp3Facts>>> runs;
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path file = t / ("case" + std::to_string(i) + ".mp3");
    runs.push_back(std::async(std::launch::async, [file, c = cases[i]] {
      test::ToneFile f;
      f.encode = c.encode;
      test::tone_file(file, f);
      return std::make_pair(read_mp3_facts(file), test::probe_facts(file));
    }));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    auto [got, want] = runs[i].get();
    const Case& c = cases[i];
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->sample_rate, want.sample_rate) << c.name;
    EXPECT_EQ(got->channels, want.channels) << c.name;
    EXPECT_EQ(got->duration, want.duration) << c.name;
    EXPECT_EQ(got->bit_rate, want.bit_rate) << c.name;
    EXPECT_EQ(got->size, want.size) << c.name;
    EXPECT_EQ(constant_bit_rate(got->frame_sizes), std::optional<bool>(c.constant)) << c.name;
  }
}

// A run of identical MPEG-1 layer III frames at 128 kbps, 44.1 kHz, no padding: 417 bytes
// each, 1152 samples. `mode` is the channel mode (3: a single channel).
std::string frames(int count, int mode = 1) {
  std::string frame(417, '\0');
  frame[0] = static_cast<char>(0xFF);
  frame[1] = static_cast<char>(0xFB);
  frame[2] = static_cast<char>(0x90);
  frame[3] = static_cast<char>(mode << 6 | 0x04);
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

// An ID3v2.4 tag whose body is `body` bytes of text.
std::string id3_tag(size_t body) {
  std::string tag = "ID3";
  tag += {4, 0, 0};
  for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((body >> shift) & 0x7F);
  return tag + std::string(body, 'x');
}

TEST(Mp3Facts, TagsBeforeTheFramesAndFilesThatAreNoStream) {
  test::TempDir t;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(t / name, std::ios::binary) << bytes;
    return t / name;
  };
  // Ten frames after a 110-byte tag and 20 NUL bytes: the length is the frames' alone
  // (4170 bytes at 128 kbps), the bit rate is over the whole file.
  auto tagged = read_mp3_facts(write("tagged.mp3", id3_tag(100) + std::string(20, '\0') + frames(10)));
  ASSERT_TRUE(tagged);
  EXPECT_EQ(tagged->duration, 0.260625);
  EXPECT_EQ(tagged->size, 4300);
  EXPECT_EQ(tagged->bit_rate, 131990);
  EXPECT_EQ(tagged->sample_rate, 44100);
  EXPECT_EQ(tagged->channels, 2);
  EXPECT_EQ(tagged->frame_sizes, std::vector<int64_t>(10, 417));
  EXPECT_EQ(constant_bit_rate(tagged->frame_sizes), true);
  auto mono = read_mp3_facts(write("mono.mp3", frames(4, 3)));
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->channels, 1);
  EXPECT_EQ(constant_bit_rate(mono->frame_sizes), std::nullopt);  // too few to judge

  const fs::path fifo = t / "fifo.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(t / "folder.mp3");
  std::string free_format = frames(10);
  for (size_t at = 2; at < free_format.size(); at += 417) free_format[at] = 0x00;
  const struct {
    const char* name;
    fs::path file;
  } none[] = {
      {"missing", t / "missing.mp3"},
      {"a FIFO, never opened", fifo},
      {"a folder", t / "folder.mp3"},
      {"empty", write("empty.mp3", "")},
      {"text", write("text.mp3", "not audio at all")},
      {"one frame, nothing after it", write("one.mp3", frames(1))},
      {"a tag larger than the file", write("big_tag.mp3", id3_tag(100000).substr(0, 10) + frames(10))},
      {"text between the tag and the frames", write("late.mp3", id3_tag(10) + "junk" + frames(10))},
      {"free-format headers", write("free.mp3", free_format)},
  };
  for (const auto& c : none) {
    EXPECT_EQ(read_mp3_facts(c.file).has_value(), false) << c.name;
    EXPECT_EQ(mp3_stream_duration(c.file), std::nullopt) << c.name;
  }
  EXPECT_EQ(mp3_stream_duration(t / "tagged.mp3"), 0.260625);
}

}  // namespace
}  // namespace qlm

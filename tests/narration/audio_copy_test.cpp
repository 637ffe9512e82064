// Audio copies for private listening through `quillmere invoke`: which chapters are
// copied from which file, the tags ffmpeg wrote, the note beside a web page's copies, and
// the folder a title names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "narration/audio_copy.hpp"
#include "narration_fixture.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void tone(const fs::path& out, double seconds, int hz) {
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-f", "lavfi", "-i",
               "sine=frequency=" + std::to_string(hz) + ":duration=" + std::to_string(seconds), out.string()};
  auto r = run_process(spec);
  ASSERT_TRUE(r && r->success());
}

struct Probed {
  json tags;
  double seconds = 0;
  std::string codec;
};
Probed probe(const fs::path& mp3) {
  ProcessSpec spec;
  spec.argv = {init_ffprobe_path().string(), "-v", "error", "-show_entries", "format=duration:format_tags:stream=codec_name",
               "-of", "json", mp3.string()};
  auto r = run_process(spec);
  if (!r || !r->success()) return {};
  json j = json::parse(r->out);
  return {j["format"].value("tags", json::object()), std::stod(j["format"]["duration"].get<std::string>()),
          j["streams"][0]["codec_name"]};
}

class AudioCopy : public test::InvokeStudio {
 protected:
  void set_audio(const std::string& chapter, const std::optional<fs::path>& raw, const std::optional<fs::path>& master) {
    exec("UPDATE chapters SET audio_raw_path=?1, audio_master_path=?2, state='generated' WHERE id=?3",
         {raw ? db::Value(raw->string()) : db::Value(nullptr), master ? db::Value(master->string()) : db::Value(nullptr),
          chapter});
  }
  test::TempDir dest_;
};

TEST_F(AudioCopy, NarratedChaptersBecomeTaggedMp3sFromTheirMasterElseTheirRecording) {
  std::string book = new_book("Storm / Book");
  fs::path dir = audio_dir(book);
  fs::create_directories(dir);
  add_chapter(book, 1, "Not narrated", "x");
  std::string two = add_chapter(book, 2, "Part One: The Storm / Arrival", "x");
  std::string three = add_chapter(book, 3, "Storm!", "x");
  std::string four = add_chapter(book, 4, "Lost master", "x");
  std::string five = add_chapter(book, 5, "Gone", "x");
  tone(dir / "two.wav", 1.0, 300);
  tone(dir / "three.wav", 1.0, 300);
  tone(dir / "four.wav", 2.0, 300);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tone(dir / "three.mp3", 3.0, 300);  // newer than its recording: a master that counts
  set_audio(two, dir / "two.wav", std::nullopt);
  set_audio(three, dir / "three.wav", dir / "three.mp3");
  set_audio(four, dir / "four.wav", dir / "deleted.mp3");  // the master is gone: the recording is copied
  set_audio(five, dir / "deleted.wav", std::nullopt);

  json folder = ok("save_audio_copy", {{"projectId", book}, {"destDir", dest_.path().string()}});
  const fs::path out = dest_.path() / "Storm Book";
  EXPECT_EQ(folder, out.string());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"02 Part One The Storm Arrival.mp3", "03 Storm.mp3", "04 Lost master.mp3"}));

  Probed p2 = probe(out / "02 Part One The Storm Arrival.mp3");
  EXPECT_EQ(p2.codec, "mp3");
  EXPECT_EQ(p2.tags.value("title", ""), "Part One: The Storm / Arrival");
  EXPECT_EQ(p2.tags.value("album", ""), "Storm / Book");
  EXPECT_EQ(p2.tags.value("artist", ""), "Ann Author");
  EXPECT_EQ(p2.tags.value("track", ""), "2");
  EXPECT_EQ(p2.tags.value("comment", ""), "Made with Quillmere.");
  EXPECT_NEAR(probe(out / "03 Storm.mp3").seconds, 3.0, 0.2);   // from the master
  EXPECT_NEAR(probe(out / "04 Lost master.mp3").seconds, 2.0, 0.2);  // from the recording

  // Saving again overwrites the same names.
  EXPECT_EQ(ok("save_audio_copy", {{"projectId", book}, {"destDir", dest_.path().string()}}), out.string());
}

TEST_F(AudioCopy, AWebPageIsLabelledAPersonalCopyWithANote) {
  std::string book = new_book("Article");
  exec("UPDATE projects SET source_format='web', source_path='https://example.org/essay' WHERE id=?1", {book});
  std::string one = add_chapter(book, 1, "Essay", "x");
  fs::create_directories(audio_dir(book));
  tone(audio_dir(book) / "one.wav", 1.0, 300);
  set_audio(one, audio_dir(book) / "one.wav", std::nullopt);

  fs::path out = ok("save_audio_copy", {{"projectId", book}, {"destDir", dest_.path().string()}}).get<std::string>();
  EXPECT_EQ(probe(out / "01 Essay.mp3").tags.value("comment", ""),
            "Personal listening copy of https://example.org/essay. Not licensed for publishing or distribution.");
  EXPECT_EQ(bytes(out / kAboutThisAudio),
            "This audio was narrated from a web page for personal listening:\nhttps://example.org/essay\n\n"
            "The writing belongs to its author. Do not publish, sell, upload or share this audio without the author's "
            "permission.\n");
}

TEST_F(AudioCopy, ATitleOfDotsOrSignsStaysInTheChosenFolder) {
  for (const char* title : {"..", "...", "/../", "???"}) {
    SCOPED_TRACE(title);
    test::TempDir parent;
    fs::path chosen = parent.path() / "chosen";
    fs::create_directories(chosen);
    std::string book = new_book(title);
    std::string one = add_chapter(book, 1, "One", "x");
    fs::create_directories(audio_dir(book));
    tone(audio_dir(book) / "one.wav", 0.5, 300);
    set_audio(one, audio_dir(book) / "one.wav", std::nullopt);
    json answer = ok("save_audio_copy", {{"projectId", book}, {"destDir", chosen.string()}});
    EXPECT_EQ(answer, chosen.string() + "/");
    EXPECT_TRUE(fs::exists(chosen / "01 One.mp3"));
    EXPECT_EQ(std::distance(fs::directory_iterator(parent.path()), fs::directory_iterator()), 1);
  }
}

TEST_F(AudioCopy, NothingNarratedIsRefused) {
  std::string book = new_book();
  add_chapter(book, 1, "One", "x");
  EXPECT_EQ(refused("save_audio_copy", {{"projectId", book}, {"destDir", dest_.path().string()}}),
            std::string(kNoAudioToCopy) + "\n");
}

}  // namespace
}  // namespace qlm

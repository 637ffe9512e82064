/*
 * Drives the run_audio_lab and fix_audio_issues commands through a test::Studio and compares both
 * the JSON answer and what is left on disk. Each test builds its own studio and fills its masters
 * folder with ffmpeg tones or plain text posing as audio. The scan must list only MP3s lying
 * directly in that folder. The fix must refuse a bad path or action with the files unchanged, and
 * replace a good master in place. Errors come back as a JSON string, so the expected texts carry
 * their own quotes.
 */
#include "audio/audio_lab.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "audio/audio_fixtures.hpp"
#include "audio/studio_fixture.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// A set compares equal whatever order the directory is read in. Subfolders and links are named
// too, but not entered, so a leftover working file shows up as an extra name.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(AudioLab, ListsTheMastersOfTheFolderOnly) {
  test::Studio s;
  // A project with no masters folder is an empty list, not an error.
  auto empty = s.invoke("run_audio_lab", {{"projectId", "project-without-folder"}});
  ASSERT_TRUE(empty.ok) << empty.json;
  EXPECT_EQ(empty.json, "[]");

  // This also creates the masters folder itself, which ffmpeg would not do for its output file.
  fs::create_directories(s.masters() / "old");
  test::tone_file(s.masters() / "b.mp3", test::ToneFile{});
  fs::copy_file(s.masters() / "b.mp3", s.masters() / "a.mp3");
  fs::copy_file(s.masters() / "b.mp3", s.masters() / "old" / "c.mp3");
  fs::copy_file(s.masters() / "b.mp3", s.masters() / "Chapter.MP3");
  // std::filesystem reads a name that is only ".mp3" as a stem without an extension.
  fs::copy_file(s.masters() / "b.mp3", s.masters() / ".mp3");
  std::ofstream(s.masters() / "notes.txt") << "notes";

  auto a = s.invoke("run_audio_lab", {{"projectId", s.project_id()}});
  ASSERT_TRUE(a.ok) << a.json;
  auto list = nlohmann::json::parse(a.json);
  // Of the five MP3 copies and the text file, only two count: the subfolder, the upper-case
  // extension and the bare ".mp3" drop out. a.mp3 must come first although b.mp3 was written
  // before it.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["audio_file_id"], "a.mp3");
  EXPECT_EQ(list[0]["path"], (s.masters() / "a.mp3").string());
  EXPECT_EQ(list[1]["audio_file_id"], "b.mp3");
  EXPECT_EQ(list[1]["passed"], true);

  // One file the check cannot read fails the whole scan.
  std::ofstream(s.masters() / "broken.mp3") << "not audio";
  auto broken = s.invoke("run_audio_lab", {{"projectId", s.project_id()}});
  EXPECT_FALSE(broken.ok);
  EXPECT_EQ(broken.json, "\"ffprobe failed\"");
}

TEST(AudioFix, RefusalsTouchNothing) {
  test::Studio s;
  fs::create_directories(s.masters());
  const fs::path file = s.masters() / "01_A.mp3";
  std::ofstream(file) << "not audio";
  // Only MP3s directly inside: renormalising a credit's WAV would put MP3 data under its
  // name; a link would let the fix rewrite the file it points at.
  const fs::path credit = s.masters() / "00_Opening_Credits.wav";
  std::ofstream(credit) << "a credit's recording";
  const fs::path outside = s.dir() / "victim.mp3";
  std::ofstream(outside) << "not in the masters folder";
  fs::create_symlink(outside, s.masters() / "02_Link.mp3");
  fs::create_directories(s.masters() / "old");
  std::ofstream(s.masters() / "old" / "03_C.mp3") << "one level down";
  const std::string refused = std::string("\"") + kFixPathRefused + "\"";
  // The first two cases give a valid path, so only the action can be refused. The last two pass
  // both checks and reach ffmpeg, which fails on the text. The ".." path leads to the same valid
  // file and is still refused.
  struct Case {
    std::string path, action, answer;
  } cases[] = {
      {file.string(), "Renormalize", "\"Unknown fix action: Renormalize\""},
      {file.string(), "", "\"Unknown fix action: \""},
      {(s.dir() / "elsewhere.mp3").string(), "reencode", std::string("\"") + kFixPathRefused + "\""},
      {(s.masters() / ".." / "masters" / "01_A.mp3").string(), "reencode", std::string("\"") + kFixPathRefused + "\""},
      {"01_A.mp3", "renormalize", std::string("\"") + kFixPathRefused + "\""},
      {credit.string(), "renormalize", refused},
      {credit.string(), "reencode", refused},
      {(s.masters() / "02_Link.mp3").string(), "renormalize", refused},
      {(s.masters() / "old" / "03_C.mp3").string(), "renormalize", refused},
      {(s.masters() / "01_A.MP3").string(), "renormalize", refused},
      // ffmpeg fails: the file stays, and no half-written sibling is left for the lab to list.
      {file.string(), "renormalize", "\"renormalize failed\""},
      {file.string(), "reencode", "\"ffmpeg master failed\""},
  };
  for (const auto& c : cases) {
    auto a = s.invoke("fix_audio_issues", {{"path", c.path}, {"action", c.action}});
    EXPECT_FALSE(a.ok) << c.action;
    EXPECT_EQ(a.json, c.answer) << c.path << " " << c.action;
  }
  // Checked once after all the cases, so a change made by any one of them shows here.
  EXPECT_EQ(*read_file(file, 64 << 20), "not audio");
  EXPECT_EQ(*read_file(credit, 64 << 20), "a credit's recording");
  EXPECT_EQ(*read_file(outside, 64 << 20), "not in the masters folder");
  EXPECT_EQ(names_in(s.masters()),
            (std::set<std::string>{"01_A.mp3", "00_Opening_Credits.wav", "02_Link.mp3", "old"}));
  // The target is written without trailing zeros: -20.0 gives I=-20, while -19.5 keeps its
  // decimal.
  EXPECT_EQ(renormalize_filter(-20.0), "loudnorm=I=-20:TP=-3:LRA=11");
  EXPECT_EQ(renormalize_filter(-19.5), "loudnorm=I=-19.5:TP=-3:LRA=11");
}

// A chapter master too quiet to pass is mastered again in place: the answer passes, only the
// file itself remains, and the chapter that points at it takes the new verdict.
TEST(AudioFix, ReencodeRepairsAFailingMaster) {
  test::Studio s;
  fs::create_directories(s.masters());
  const fs::path file = s.masters() / "03_Intro.mp3";
  test::ToneFile quiet;
  // The default gain of 3.4 dB gives about -20 dB RMS; -6 dB is 9.4 dB lower, so this file reads
  // about -29 dB.
  quiet.voice_gain = "-6dB";
  test::tone_file(file, quiet);
  fs::path raw = s.dir() / "raw.wav";
  std::ofstream(raw) << "older recording";
  fs::last_write_time(raw, fs::last_write_time(file) - std::chrono::hours(1));
  std::string id = s.add_chapter(3, "Intro", raw.string());
  {
    // The inner block releases db_lock before the command is invoked. The state starts as qc_fail,
    // so the qc_pass read later must come from the fix.
    std::lock_guard lk(s.state().db_lock);
    ASSERT_TRUE(s.state().db.execute("UPDATE chapters SET audio_master_path=?1, state='qc_fail' WHERE id=?2",
                                     {file.string(), id}));
  }

  // Without this check a master that passed from the start would make the repair look successful.
  auto before = analyze_mp3(file);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->passed);

  auto a = s.invoke("fix_audio_issues", {{"path", file.string()}, {"action", "reencode"}});
  ASSERT_TRUE(a.ok) << a.json;
  auto report = nlohmann::json::parse(a.json);
  EXPECT_EQ(report["path"], file.string());
  // The fix leaves this id empty, whereas the scan fills it with the file name.
  EXPECT_EQ(report["audio_file_id"], "");
  EXPECT_EQ(report["passed"], true) << a.json;
  EXPECT_EQ(names_in(s.masters()), std::set<std::string>{"03_Intro.mp3"});
  EXPECT_EQ(s.value("SELECT state FROM chapters WHERE id=?1", {id}), "qc_pass");

  // Renormalising replaces the file in place too (its loudness target gates out the room
  // tone, so the verdict is whatever the check finds).
  const std::string reencoded = *read_file(file, 64 << 20);
  auto b = s.invoke("fix_audio_issues", {{"path", file.string()}, {"action", "renormalize"}});
  ASSERT_TRUE(b.ok) << b.json;
  EXPECT_EQ(nlohmann::json::parse(b.json)["path"], file.string());
  // Different bytes prove the file was really rewritten, which an ok answer alone would not.
  EXPECT_NE(*read_file(file, 64 << 20), reencoded);
  EXPECT_EQ(names_in(s.masters()), std::set<std::string>{"03_Intro.mp3"});
}

}  // namespace
}  // namespace qlm

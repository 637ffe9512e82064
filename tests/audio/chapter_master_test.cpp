#include "audio/chapter_master.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "audio/audio_fixtures.hpp"
#include "audio/studio_fixture.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(MasterFileName, NumberAndSlug) {
  struct Case {
    int number;
    std::string title;
    std::string name;
  } cases[] = {
      {3, "The Long Road", "03_The_Long_Road.mp3"},
      // Only ASCII letters and digits survive; each other character is one underscore.
      {7, "\xC3\x89t\xC3\xA9: l'\xC3\xA9t\xC3\xA9", "07__t___l__t_.mp3"},
      {112, "X", "112_X.mp3"},
      {5, "", "05_.mp3"},
      {1, "abcdefghijklmnopqrstuvwxyz0123456789", "01_abcdefghijklmnopqrstuvwxyz012345.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(master_file_name(c.number, c.title), c.name) << c.title;
}

// Mastering a narrated chapter writes the master, its rows and the verdict; a second
// mastering adds rows; a failed one leaves the master and the chapter row as they were.
TEST(MasterChapter, MastersRecordsAndSurvivesAFailure) {
  test::Studio s;
  fs::path wav = s.dir() / "ch3.wav";
  test::flite_narration(wav, test::kNarrationText);
  std::string id = s.add_chapter(3, "The Long Road", wav.string());

  auto a = s.invoke("master_chapter", {{"chapterId", id}});
  ASSERT_TRUE(a.ok) << a.json;
  auto chapter = nlohmann::json::parse(a.json);
  const fs::path master = s.masters() / "03_The_Long_Road.mp3";
  EXPECT_EQ(chapter["id"], id);
  EXPECT_EQ(chapter["state"], "qc_pass");
  EXPECT_EQ(chapter["audio_master_path"], master.string());
  EXPECT_GT(chapter["duration_seconds"].get<double>(), 5.0);
  EXPECT_EQ(names_in(s.masters()), std::set<std::string>{"03_The_Long_Road.mp3"});

  const std::string af_id = s.value("SELECT id FROM audio_files WHERE chapter_id=?1", {id});
  EXPECT_EQ(s.value("SELECT kind || '|' || path || '|' || project_id FROM audio_files WHERE id=?1", {af_id}),
            "chapter_master|" + master.string() + "|" + s.project_id());
  EXPECT_EQ(s.value("SELECT audio_file_id || '|' || path || '|' || passed || '|' || issues_json || '|' || sample_rate "
                    "|| '|' || bitrate || '|' || is_cbr || '|' || channels FROM qc_reports"),
            af_id + "|" + master.string() + "|1|[]|44100|192|1|1");
  EXPECT_TRUE(parse_rfc3339(s.value("SELECT created_at FROM qc_reports")));
  EXPECT_EQ(s.value("SELECT duration_seconds = (SELECT duration_seconds FROM chapters) FROM qc_reports"), "1");

  auto again = s.invoke("master_chapter", {{"chapterId", id}});
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(s.value("SELECT COUNT(*) FROM audio_files"), "2");
  EXPECT_EQ(s.value("SELECT COUNT(*) FROM qc_reports"), "2");
  const std::string good_master = *read_file(master, 64 << 20);

  // A new recording ffmpeg cannot read: the mastering fails, the old master is not touched
  // and not replaced by half a file, and the chapter, whose master is now older than its
  // recording, reads as "generated".
  std::ofstream(wav, std::ios::trunc) << "not a recording any more";
  auto failed = s.invoke("master_chapter", {{"chapterId", id}});
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, "\"ffmpeg master failed\"");
  EXPECT_EQ(*read_file(master, 64 << 20), good_master);
  EXPECT_EQ(names_in(s.masters()), std::set<std::string>{"03_The_Long_Road.mp3"});
  EXPECT_EQ(s.value("SELECT COUNT(*) FROM qc_reports"), "2");
  auto list = s.invoke("list_chapters", {{"projectId", s.project_id()}});
  ASSERT_TRUE(list.ok) << list.json;
  EXPECT_EQ(nlohmann::json::parse(list.json)[0]["state"], "generated");
}

TEST(MasterChapter, Refusals) {
  test::Studio s;
  std::string id = s.add_chapter(1, "Unnarrated", std::nullopt);
  auto a = s.invoke("master_chapter", {{"chapterId", id}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"Generate chapter audio before mastering\"");
  EXPECT_TRUE(names_in(s.masters()).empty());
  EXPECT_EQ(s.value("SELECT COUNT(*) FROM audio_files"), "0");

  auto none = s.invoke("master_chapter", {{"chapterId", "no-such-chapter"}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.json, "\"Query returned no rows\"");
}

// Without a working ffmpeg the command answers the FFmpeg message before it reads the
// chapter (here the program itself runs with no ffmpeg to be found).
TEST(MasterChapter, NoFfmpegAnswersTheMessageFirst) {
  test::TempDir home;
  ProcessSpec spec;
  spec.argv = {QLM_BINARY, "invoke", "master_chapter", R"({"chapterId":"nope"})"};
  spec.env_set = {{"HOME", home.path().string()},
                  {"XDG_DATA_HOME", (home / "data").string()},
                  {"QLM_CREDENTIAL_STORE", "memory"},
                  {"PATH", (home / "empty").string()}};
  spec.env_unset = {"QLM_FFMPEG", "QLM_FFPROBE"};
  auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(r->err, std::string(kFfmpegMessage) + "\n");
}

}  // namespace
}  // namespace qlm

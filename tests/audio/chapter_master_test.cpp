#include "audio/chapter_master.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "audio/audio_fixtures.hpp"
#include "audio/studio_fixture.hpp"
#include "db/project.hpp"
#include "db/store.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/uuid.hpp"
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

// The working files in a folder (none of a user's own files is named like them).
std::vector<std::string> working_files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (is_working_file_name(e.path().filename().string())) out.push_back(e.path().filename().string());
  return out;
}

// Processes whose command line names `needle` (an ffmpeg left writing after its parent went).
int processes_naming(const std::string& needle) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    auto cmdline = read_file(e.path() / "cmdline", 1 << 20);
    if (cmdline && cmdline->find(needle) != std::string::npos && cmdline->find("ffmpeg") != std::string::npos) ++n;
  }
  return n;
}

// A mastering stopped by SIGTERM leaves no working file and no ffmpeg behind, and one a
// stopped run left earlier is swept at the next start.
TEST(StoppedMastering, LeavesNoWorkingFileBehind) {
  using namespace std::chrono_literals;
  test::TempDir home;
  const fs::path data = test::data_dir_for(home.path());
  std::string chapter_id, project_id;
  {
    auto opened = open_app_state(data);
    ASSERT_TRUE(opened) << opened.error().what();
    auto project = create_project(**opened, "Book", "A", std::nullopt, std::nullopt);
    ASSERT_TRUE(project);
    project_id = project->id;
    // Ten minutes of audio: long enough to be stopped while ffmpeg works on it.
    const fs::path raw = data / "projects" / project_id / "audio" / "01.wav";
    ProcessSpec gen;
    gen.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                "sine=frequency=300:sample_rate=44100:duration=600", "-ac", "1", raw.string()};
    ASSERT_TRUE(run_process(gen)->success());
    chapter_id = new_uuid();
    std::lock_guard lk((*opened)->db_lock);
    ASSERT_TRUE((*opened)->db.execute(
        "INSERT INTO chapters (id, project_id, chapter_number, title, text_content, state, audio_raw_path) "
        "VALUES (?1,?2,1,'One','text','generated',?3)",
        {chapter_id, project_id, raw.string()}));
  }
  const fs::path masters = data / "projects" / project_id / "masters";

  ChildSpec spec;
  spec.argv = {QLM_BINARY, "invoke", "master_chapter", "{\"chapterId\":\"" + chapter_id + "\"}"};
  spec.env_set = {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home.path() / "data").string()},
                  {"QLM_CREDENTIAL_STORE", "memory"}};
  spec.out = ChildStream::null();
  spec.err = ChildStream::null();
  auto child = ChildProcess::start(spec);
  ASSERT_TRUE(child) << child.error().what();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (working_files_in(masters).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(working_files_in(masters).empty()) << "mastering never began";
  child->signal(SIGTERM);
  ExitStatus ended = child->wait();
  EXPECT_EQ(ended.exit_code, 128 + SIGTERM);
  EXPECT_EQ(working_files_in(masters), std::vector<std::string>{});
  EXPECT_EQ(processes_naming(masters.string()), 0);
  std::this_thread::sleep_for(300ms);  // an orphan still writing would show again
  EXPECT_EQ(working_files_in(masters), std::vector<std::string>{});

  // What an older, killed run left: swept when the program next starts.
  const fs::path stale = masters / ".01_One.mp3.0f8fad5b-d9cb-469f-a165-70867728950e.shaped.wav";
  ASSERT_TRUE(write_file(stale, "left by a killed run"));
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(write_file(masters / "notes.txt", "the user's"));
  EXPECT_EQ(test::run_invoke(home.path(), "list_projects").exit_code, 0);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(masters / "notes.txt"));
}

}  // namespace
}  // namespace qlm

/*
 * Checks how a chapter's state and audio fields change as narrations, masters, verdicts, version
 * swaps and repairs are recorded. The first tests pin the stored texts and the mapping from
 * verdict to state without a database. The fixture then runs the transitions on an in-memory store
 * with the migrated schema and reads the columns back as text, to compare whole rows at once. The
 * last test opens no database: it searches the source tree for statements that write chapter or
 * project rows outside db/.
 */
#include "db/chapter_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "build_paths.hpp"
#include "db/project_status.hpp"
#include "db/row.hpp"
#include "db/schema.hpp"
#include "util/files.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// The texts are read by the page and stored in every existing database: they never change.
TEST(ChapterStateText, EachStateHasItsStoredText) {
  // Checked in both directions, so a state that is written can be read back as the same state.
  const std::pair<ChapterState, std::string> cases[] = {
      {ChapterState::Imported, "imported"},         {ChapterState::Split, "split"},
      {ChapterState::Generating, "generating"},     {ChapterState::Generated, "generated"},
      {ChapterState::Mastered, "mastered"},         {ChapterState::MasterCheckPassed, "qc_pass"},
      {ChapterState::MasterCheckFailed, "qc_fail"},
  };
  for (const auto& [state, text] : cases) {
    EXPECT_EQ(chapter_state_text(state), text);
    EXPECT_EQ(parse_chapter_state(text), state) << text;
  }
  // Parsing is exact: another case, a shortened text or a leading space gives nullopt, not the
  // nearest state.
  for (const char* unknown : {"", "QC_PASS", "qc", "exported", " generated"})
    EXPECT_EQ(parse_chapter_state(unknown), std::nullopt) << unknown;
}

TEST(ChapterStateText, OnlyTheMasterStatesRestOnTheMaster) {
  const std::pair<ChapterState, bool> cases[] = {
      {ChapterState::Imported, false},         {ChapterState::Split, false},   {ChapterState::Generating, false},
      {ChapterState::Generated, false},        {ChapterState::Mastered, true}, {ChapterState::MasterCheckPassed, true},
      {ChapterState::MasterCheckFailed, true},
  };
  for (const auto& [state, rests] : cases) EXPECT_EQ(state_rests_on_master(state), rests) << chapter_state_text(state);
  // Passed, Failed and Unjudged lead to the three states that rest on the master, so a recorded
  // master never leaves a chapter in an earlier state.
  EXPECT_EQ(state_for_master(MasterVerdict::Passed), ChapterState::MasterCheckPassed);
  EXPECT_EQ(state_for_master(MasterVerdict::Failed), ChapterState::MasterCheckFailed);
  EXPECT_EQ(state_for_master(MasterVerdict::Unjudged), ChapterState::Mastered);
}

// A store in memory with one project and its chapters.
class ChapterTransitions : public ::testing::Test {
 protected:
  // An in-memory database lives only as long as its connection, so every test starts empty. SQLite
  // sets foreign_keys per connection, which is why it is switched on here. 't0' is a marker that a
  // real timestamp will differ from.
  void SetUp() override {
    auto c = db::Connection::open(":memory:");
    ASSERT_TRUE(c) << c.error().what();
    db_ = std::move(*c);
    ASSERT_TRUE(db_.exec_batch("PRAGMA foreign_keys=ON"));
    ASSERT_TRUE(db::migrate_schema(db_));
    exec("INSERT INTO projects (id, title, status, created_at, updated_at) VALUES ('p', 'Book', 'split', 't0', 't0')");
  }
  // The ASSERT returns only from this helper; the test goes on after a failed statement, with the
  // failure recorded.
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    auto r = db_.execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  void add(const std::string& id, int number, const std::string& state) {
    exec(
        "INSERT INTO chapters (id, project_id, chapter_number, title, text_content, state) VALUES (?1, 'p', ?2, ?3, "
        "'x', ?4)",
        {id, int64_t{number}, "Chapter " + id, state});
  }
  // One column of one row as text, "NULL" for NULL.
  std::string cell(const std::string& sql, const std::string& id) {
    auto r = db_.query_row(sql, {id}, [](db::Statement& s) { return s.is_null(0) ? std::string("NULL") : s.text(0); });
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().what());
    return r.value_or("?");
  }
  // column goes into the statement as it is, so it may be a whole SQL expression as well as a
  // single name.
  std::string chapter(const std::string& column, const std::string& id) {
    return cell("SELECT " + column + " FROM chapters WHERE id=?1", id);
  }
  std::string project(const std::string& column) {
    return cell("SELECT " + column + " FROM projects WHERE id=?1", "p");
  }

  // Stands in for work done alongside a transition that fails; its message lets a test see whether
  // the error comes through unchanged.
  static Status refuse(db::Connection&) { return fail("disk full"); }

  db::Connection db_;
};

TEST_F(ChapterTransitions, AnAbandonedNarrationPutsTheEarlierStateBackUnlessAnotherWasWritten) {
  struct Case {
    const char* name;
    const char* earlier;
    std::optional<std::string> written_meanwhile;
    const char* after;
  };
  // The third case shows that the earlier state is kept as text: a value no ChapterState knows is
  // put back as it was. In the fourth, qc_pass is written during the narration, and abandoning
  // does not overwrite it with "generated".
  const Case cases[] = {
      {"split chapter", "split", std::nullopt, "split"},
      {"checked master", "qc_fail", std::nullopt, "qc_fail"},
      {"a text the page stored", "reviewed by Ann", std::nullopt, "reviewed by Ann"},
      {"mastered meanwhile", "generated", "qc_pass", "qc_pass"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter supplies both the id and the chapter number, c1 with 1, c2 with 2, so the cases
    // share one project without clashing.
    const std::string id = "c" + std::to_string(++n);
    add(id, n, c.earlier);
    auto begun = begin_narration(db_, id);
    ASSERT_TRUE(begun) << c.name << ": " << begun.error().what();
    EXPECT_EQ(chapter("state", id), "generating") << c.name;
    if (c.written_meanwhile) exec("UPDATE chapters SET state=?1 WHERE id=?2", {*c.written_meanwhile, id});
    // Takes what begin_narration returned, which carries the chapter and its earlier state, so the
    // two calls belong together.
    ASSERT_TRUE(abandon_narration(db_, *begun)) << c.name;
    EXPECT_EQ(chapter("state", id), c.after) << c.name;
  }
  auto unknown = begin_narration(db_, "nope");
  ASSERT_FALSE(unknown);
  // An unknown chapter is reported as not found, which callers can tell from other database
  // errors.
  EXPECT_TRUE(unknown.error().is_not_found());
}

TEST_F(ChapterTransitions, ANarrationRecordsTheRecordingThePreviousVersionAndTheProject) {
  add("c", 1, "generating");
  // Gives the chapter an older recording, master, length and voice, so that each can be seen
  // replaced, cleared or kept.
  exec(
      "UPDATE chapters SET audio_raw_path='/old.wav', audio_master_path='/old.mp3', duration_seconds=9, "
      "audio_voice_id='v-old' WHERE id='c'");
  NarrationRecord rec;
  rec.chapter_id = "c";
  rec.project_id = "p";
  rec.recording = "/new.wav";
  rec.duration_seconds = 12.5;
  rec.voice_id = "v-new";
  // The previous paths differ from the old current ones, /previous/old.wav against /old.wav: the
  // caller names where the files were moved, and the record stores those paths.
  rec.previous_recording = "/previous/old.wav";
  rec.previous_master = "/previous/old.mp3";
  rec.previous_duration_seconds = 9;
  rec.previous_voice_id = "v-old";
  bool alongside_ran = false;
  ASSERT_TRUE(record_narration(db_, rec, [&](db::Connection&) -> Status {
    alongside_ran = true;
    return {};
  }));
  EXPECT_TRUE(alongside_ran);
  EXPECT_EQ(chapter("state || ' ' || audio_raw_path || ' ' || duration_seconds || ' ' || audio_voice_id", "c"),
            "generated /new.wav 12.5 v-new");
  // The old master was made from the old recording, so a new narration clears it.
  EXPECT_EQ(chapter("audio_master_path", "c"), "NULL");
  // The length was given as the integer 9 but reads back as 9.0, since the column holds it as a
  // real number.
  EXPECT_EQ(
      chapter("previous_audio_raw_path || ' ' || previous_audio_master_path || ' ' || previous_duration_seconds || "
              "' ' || previous_voice_id",
              "c"),
      "/previous/old.wav /previous/old.mp3 9.0 v-old");
  EXPECT_EQ(project("status"), "generated");
  EXPECT_NE(project("updated_at"), "t0");

  // Without a moved recording the previous version stays as it was.
  rec.recording = "/newer.wav";
  // The previous length and voice stay set in rec, yet nothing of the previous version's path
  // changes: without previous_recording the stored one is kept.
  rec.previous_recording.reset();
  rec.previous_master.reset();
  // The work alongside may be left out.
  ASSERT_TRUE(record_narration(db_, rec));
  EXPECT_EQ(chapter("audio_raw_path || ' ' || previous_audio_raw_path", "c"), "/newer.wav /previous/old.wav");
}

// Each transition with work alongside: a failure of that work leaves the chapter and the
// project exactly as they were.
TEST_F(ChapterTransitions, FailedWorkAlongsideLeavesTheRowsAsTheyWere) {
  add("c", 1, "generating");
  exec("UPDATE chapters SET audio_raw_path='/a.wav', audio_master_path='/a.mp3', duration_seconds=3 WHERE id='c'");
  // All four columns are filled by the update above, so the joined text is not NULL and a change
  // in any of them shows up.
  const std::string columns = "state || ' ' || audio_raw_path || ' ' || audio_master_path || ' ' || duration_seconds";
  const std::string before = chapter(columns, "c");
  // Filled by position, so the order of the fields matters: chapter, project, recording, length,
  // voice, then the previous recording, master, length and voice.
  NarrationRecord rec{"c", "p", "/b.wav", 4.0, std::nullopt, "/prev.wav", std::nullopt, 3.0, std::nullopt};
  // Lambdas, so that each transition runs inside the loop and its rows are checked before the next
  // one starts.
  const std::pair<const char*, std::function<Status()>> cases[] = {
      {"narration", [&] { return record_narration(db_, rec, refuse); }},
      {"master", [&] { return record_master(db_, "c", "/b.mp3", 4.0, MasterVerdict::Passed, refuse); }},
      {"verdict", [&] { return record_master_verdict(db_, "c", 4.0, MasterVerdict::Failed, refuse); }},
  };
  for (const auto& [name, run] : cases) {
    auto r = run();
    ASSERT_FALSE(r) << name;
    // The caller gets the error of the work itself, not a general one about the transaction.
    EXPECT_EQ(r.error().what(), "disk full") << name;
    EXPECT_EQ(chapter(columns, "c"), before) << name;
    EXPECT_EQ(chapter("previous_audio_raw_path", "c"), "NULL") << name;
    // A successful narration would have set the project to "generated"; it still reads "split".
    EXPECT_EQ(project("status"), "split") << name;
  }
}

TEST_F(ChapterTransitions, TheAudioLabsVerdictGoesToTheChapterNamedNotToOthers) {
  add("a", 1, "generated");
  add("b", 2, "generated");
  ASSERT_TRUE(record_master(db_, "a", "/m/01.mp3", 61.0, MasterVerdict::Passed));
  ASSERT_TRUE(record_master(db_, "b", "/m/02.mp3", 62.0, MasterVerdict::Passed));
  EXPECT_EQ(chapter("state || ' ' || audio_master_path || ' ' || duration_seconds", "a"), "qc_pass /m/01.mp3 61.0");

  auto found = chapter_with_master(db_, "/m/02.mp3");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "b");
  // Finding no chapter is a success that holds nullopt. Only a failed query is an error, so
  // callers need both checks.
  auto none = chapter_with_master(db_, "/m/03.mp3");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  // A verdict changes the state and the length, 62.0 to 60.5, and leaves the master's path in
  // place. Chapter a keeps its own values.
  ASSERT_TRUE(record_master_verdict(db_, "b", 60.5, MasterVerdict::Failed));
  EXPECT_EQ(chapter("state || ' ' || audio_master_path || ' ' || duration_seconds", "b"), "qc_fail /m/02.mp3 60.5");
  EXPECT_EQ(chapter("state || ' ' || duration_seconds", "a"), "qc_pass 61.0");
}

TEST_F(ChapterTransitions, SwappingVersionsExchangesLengthAndVoiceAndTakesTheStateOfTheMasterNowCurrent) {
  struct Case {
    const char* name;
    std::optional<std::string> master, previous_master;
    MasterVerdict verdict;
    const char* state;
  };
  // The paths are those wanted after the swap. The verdict counts only while there is a current
  // master: the first two cases pass Passed and Failed, yet both end as "generated" because master
  // is empty.
  const Case cases[] = {
      {"no master either side", std::nullopt, std::nullopt, MasterVerdict::Passed, "generated"},
      {"the current master set aside", std::nullopt, "/m/prev/01.mp3", MasterVerdict::Failed, "generated"},
      {"masters swapped, passed", "/m/01.mp3", "/m/prev/01.mp3", MasterVerdict::Passed, "qc_pass"},
      {"previous master back, failed", "/m/01.mp3", std::nullopt, MasterVerdict::Failed, "qc_fail"},
      {"a master not judged", "/m/01.mp3", std::nullopt, MasterVerdict::Unjudged, "mastered"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "c" + std::to_string(++n);
    add(id, n, "qc_pass");
    // Each side has its own length and voice, 10 with 'now' and 20 with 'before', so an exchange
    // can be told from a copy: afterwards they read 20.0 10.0 and before now.
    exec(
        "UPDATE chapters SET duration_seconds=10, audio_voice_id='now', previous_duration_seconds=20, "
        "previous_voice_id='before' WHERE id=?1",
        {id});
    ASSERT_TRUE(swap_to_previous_version(db_, id, c.master, c.previous_master, c.verdict)) << c.name;
    EXPECT_EQ(chapter("state", id), c.state) << c.name;
    EXPECT_EQ(chapter("audio_master_path", id), c.master.value_or("NULL")) << c.name;
    EXPECT_EQ(chapter("previous_audio_master_path", id), c.previous_master.value_or("NULL")) << c.name;
    EXPECT_EQ(chapter("duration_seconds || ' ' || previous_duration_seconds", id), "20.0 10.0") << c.name;
    EXPECT_EQ(chapter("audio_voice_id || ' ' || previous_voice_id", id), "before now") << c.name;
  }
}

TEST_F(ChapterTransitions, ARepairKeepsTheMasterAndVoice) {
  add("c", 1, "qc_fail");
  exec("UPDATE chapters SET audio_raw_path='/a.wav', audio_master_path='/a.mp3', audio_voice_id='v' WHERE id='c'");
  ASSERT_TRUE(record_repaired_narration(db_, "c", "/a.wav", 33.0));
  // The failed check no longer holds for the changed recording, so the state drops to "generated"
  // while the master's path stays. After a repair, "generated" does not mean that there is no
  // master.
  EXPECT_EQ(chapter("state || ' ' || duration_seconds || ' ' || audio_master_path || ' ' || audio_voice_id", "c"),
            "generated 33.0 /a.mp3 v");
  EXPECT_EQ(project("status"), "split") << "a repair is not a new narration of the project";
}

// Chapter state and project status are written by db/ alone: no statement elsewhere in the
// program changes or makes a chapter or project row.
TEST(StateWrites, NoChapterOrProjectRowIsWrittenOutsideTheStore) {
  const fs::path src = fs::path(QLM_SOURCE_DIR) / "src";
  // Ignores case and allows any white space, so "INSERT OR REPLACE INTO chapters" is caught. The
  // closing \b keeps out longer names such as chapters_old, because the underscore counts as a
  // word character. Deletions are not searched for.
  const std::regex write(R"((update|insert(\s+or\s+\w+)?\s+into|replace\s+into)\s+(chapters|projects)\b)",
                         std::regex::icase);
  std::vector<std::string> found;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), src);
    const std::string ext = rel.extension().string();
    if (ext != ".cpp" && ext != ".hpp") continue;
    // Counted before db/ is skipped, so the number stands for the whole tree and not just for the
    // files searched.
    ++files;
    // Looks at the first part of the relative path, so only the top-level db folder is exempt,
    // with all that lies below it.
    if (*rel.begin() == "db") continue;
    auto text = read_file(entry.path(), 16 << 20);
    ASSERT_TRUE(text) << rel << ": " << text.error().what();
    std::smatch m;
    // Records the first match in a file, with its path, which is enough to fail the test and find
    // the place.
    if (std::regex_search(*text, m, write)) found.push_back(rel.string() + ": " + m.str());
  }
  // Without this, a wrong directory with no sources in it would give an empty list and pass.
  EXPECT_GT(files, 100u) << "the source tree was not found at " << src;
  // Compared with an empty list instead of testing empty(), so that a failure prints the files and
  // statements found.
  EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace
}  // namespace qlm

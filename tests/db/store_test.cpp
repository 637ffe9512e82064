/*
 * Opens the whole application state on temporary folders and checks, mostly through plain SQL,
 * what the open created, migrated, filled in or left alone. A test that needs an earlier state
 * makes it in an inner scope, either with a first open or by writing an old studio.db by hand, and
 * that scope must end before the folder is opened again. The last test checks the finished schema
 * itself: which duplicates are refused and which rows go when a voice or project is deleted.
 */
#include "db/store.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

#include "platform/credentials.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

using test::TempDir;

// Records a failure and returns null instead of stopping, because a fatal gtest assertion cannot
// be used in a function that returns a value. Callers that go on to use the state should assert on
// it first.
std::unique_ptr<AppState> open_ok(const fs::path& dir) {
  auto st = open_app_state(dir, read_config());
  if (!st) ADD_FAILURE() << st.error().debug();
  return st ? std::move(*st) : nullptr;
}

// Reads the first column of each row as text, so counts and flags are compared as "1" and not as
// numbers. A failed query is recorded as a test failure, and the rows gathered until then are
// returned.
std::vector<std::string> strings(db::Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  auto r = c.query(sql, {}, [&](db::Statement& s) { out.push_back(s.text(0)); });
  EXPECT_TRUE(r) << (r ? "" : r.error().what());
  return out;
}

TEST(OpenStore, FreshFolderGetsSchemaVoicesSettingsAndFolders) {
  TempDir tmp;
  // Neither "nested" nor "data" is made here, so the open has to create the parent folder as well.
  fs::path dir = tmp / "nested" / "data";
  auto st = open_ok(dir);
  ASSERT_TRUE(st);
  auto& c = st->db;
  EXPECT_EQ(strings(c, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(strings(c, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  // Tables and indexes come back in one list, without SQLite's own. The loop below checks only
  // that the expected names are present, so a new table does not break this test.
  auto tables = strings(c, "SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE 'sqlite_%' ORDER BY name");
  std::set<std::string> have(tables.begin(), tables.end());
  for (const char* t : {"settings", "projects", "chapters", "spans", "voices", "cast_assignments", "audio_files", "qc_reports",
                        "royalty_parties", "pronunciations", "jobs", "episodes", "conversation_scripts", "chapter_qc", "span_qc",
                        "studio_lexicon", "studio_lexicon_word", "studio_cast", "studio_cast_speaker", "studio_qc"}) {
    EXPECT_TRUE(have.count(t)) << t;
  }
  // Added columns stand after the created ones, in the order they were added.
  auto chapter_cols = strings(c, "SELECT name FROM pragma_table_info('chapters')");
  // Takes the last five columns, so a migration that adds another column to chapters must also
  // change this list.
  std::vector<std::string> tail(chapter_cols.end() - 5, chapter_cols.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"previous_audio_raw_path", "previous_audio_master_path",
                                            "previous_duration_seconds", "previous_voice_id", "text_changed_ns"}));
  // Ordering by rowid gives the order in which the voices were inserted, which is therefore fixed
  // by this test.
  EXPECT_EQ(strings(c, "SELECT name FROM voices WHERE is_stock = 1 ORDER BY rowid"),
            (std::vector<std::string>{"Narrator Neutral", "Narrator Warm", "Character Bright", "Character Deep"}));
  // All four stock voices carry one and the same creation time.
  EXPECT_EQ(strings(c, "SELECT COUNT(DISTINCT created_at) FROM voices"), std::vector<std::string>{"1"});
  auto row = strings(c, "SELECT value FROM settings WHERE key = 'app'");
  ASSERT_EQ(row.size(), 1u);
  // The defaults depend on the data folder, so the expected row is built from the same dir.
  EXPECT_EQ(row[0], json_dump(settings_to_json(default_settings(dir))));
  for (const char* sub : {"models", "projects", "voices", "exports"}) EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
  struct stat sb{};
  ASSERT_EQ(::stat(dir.c_str(), &sb), 0);
  // The mask drops the file type and leaves the permission bits: full access for the owner and
  // none for group or others.
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  EXPECT_EQ(st->engine->port, 18765);
  EXPECT_EQ(st->engine->models_dir, dir / "models");
}

// The store and the files SQLite keeps beside it are the user's alone from the first start.
TEST(OpenStore, ANewStoreIsPrivate) {
  TempDir home;
  auto st = open_ok(home.path() / "d");
  ASSERT_TRUE(st);
  for (const char* name : {"studio.db", "studio.db-wal", "studio.db-shm"}) {
    struct stat s{};
    // A side file that is not there has no mode to check and is passed over.
    if (::stat((home.path() / "d" / name).c_str(), &s) != 0) continue;
    // 077 picks out the group and other bits: a mode of 0600 gives 0, while 0644 would give 044
    // and fail.
    EXPECT_EQ(s.st_mode & 077, 0u) << name;
  }
  struct stat d{};
  ASSERT_EQ(::stat((home.path() / "d").c_str(), &d), 0);
  EXPECT_EQ(d.st_mode & 0777, 0700u);
}

TEST(OpenStore, SecondOpenChangesNothing) {
  TempDir tmp;
  std::vector<std::string> ids, settings_row;
  {
    auto st = open_ok(tmp.path());
    // Ids are compared rather than names, so voices deleted and seeded again under new ids would
    // be noticed.
    ids = strings(st->db, "SELECT id FROM voices ORDER BY id");
    settings_row = strings(st->db, "SELECT value FROM settings");
  }
  auto st = open_ok(tmp.path());
  EXPECT_EQ(strings(st->db, "SELECT id FROM voices ORDER BY id"), ids);
  EXPECT_EQ(strings(st->db, "SELECT value FROM settings"), settings_row);
}

TEST(OpenStore, StockVoicesReseededOnlyWhenNoneLeft) {
  TempDir tmp;
  {
    auto st = open_ok(tmp.path());
    // Leaves one stock voice of four. The next open must not fill up the other three; only after
    // the second delete, with none left, do all four return.
    ASSERT_TRUE(st->db.execute("DELETE FROM voices WHERE name <> 'Narrator Warm'"));
  }
  {
    auto st = open_ok(tmp.path());
    EXPECT_EQ(strings(st->db, "SELECT COUNT(*) FROM voices"), std::vector<std::string>{"1"});
    ASSERT_TRUE(st->db.execute("DELETE FROM voices"));
  }
  auto st = open_ok(tmp.path());
  EXPECT_EQ(strings(st->db, "SELECT COUNT(*) FROM voices WHERE is_stock = 1"), std::vector<std::string>{"4"});
}

// A store written by an earlier version: no added columns, rows to keep, a chapter
// recorded before the recorded voice existed, and QC rows for the history.
TEST(OpenStore, OlderSchemaMigratesKeepsRowsAndBackfills) {
  TempDir tmp;
  {
    // Writes the old database directly under the name the application opens. The connection closes
    // at the end of this scope, before open_ok reads the file.
    auto c = db::Connection::open((tmp / "studio.db").string());
    ASSERT_TRUE(c);
    // The four chapters differ in where a recorded voice can be found: in a QC row, in the chapter
    // itself, in the project's cast, or nowhere because there is no recording. The QC row 'gone'
    // belongs to no chapter, which this old table allows as it has no foreign key.
    ASSERT_TRUE(c->exec_batch(R"SQL(
      CREATE TABLE projects (id TEXT PRIMARY KEY, title TEXT NOT NULL, author TEXT NOT NULL DEFAULT '', source_path TEXT,
        source_format TEXT, status TEXT NOT NULL DEFAULT 'imported', output_dir TEXT, opening_credits TEXT NOT NULL DEFAULT '',
        closing_credits TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
      CREATE TABLE chapters (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, chapter_number INTEGER NOT NULL, title TEXT NOT NULL,
        spoken_header TEXT NOT NULL DEFAULT '', text_content TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'imported',
        audio_raw_path TEXT, audio_master_path TEXT, duration_seconds REAL, voice_id TEXT,
        FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE);
      CREATE TABLE voices (id TEXT PRIMARY KEY, name TEXT NOT NULL, source TEXT NOT NULL, engine TEXT NOT NULL,
        sample_path TEXT, is_stock INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);
      CREATE TABLE cast_assignments (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, speaker TEXT NOT NULL, voice_id TEXT NOT NULL,
        UNIQUE(project_id, speaker));
      CREATE TABLE chapter_qc (chapter_id TEXT PRIMARY KEY, project_id TEXT NOT NULL, transcript TEXT NOT NULL DEFAULT '',
        mean_wer REAL, failing_span_count INTEGER NOT NULL DEFAULT 0, names_wrong INTEGER NOT NULL DEFAULT 0,
        missing_sentence_count INTEGER NOT NULL DEFAULT 0, summary TEXT NOT NULL DEFAULT '', asr_engine TEXT, asr_error TEXT,
        tts_engine TEXT, tts_device TEXT, voice_id TEXT, voice_name TEXT, consent_confirmed_at TEXT, model_hash TEXT,
        created_at TEXT NOT NULL);
      INSERT INTO projects (id, title, created_at, updated_at) VALUES ('p1', 'Old Book', 't', 't');
      INSERT INTO voices VALUES ('v-old', 'Mine', 'user-cloned', 'chatterbox', '/x.wav', 0, 't');
      INSERT INTO cast_assignments VALUES ('a1', 'p1', 'NARRATOR', 'v-cast');
      INSERT INTO chapters (id, project_id, chapter_number, title, text_content, audio_raw_path, voice_id)
        VALUES ('c-qc', 'p1', 1, 'One', 'x', '/a.wav', 'v-own'),
               ('c-own', 'p1', 2, 'Two', 'x', '/b.wav', 'v-own'),
               ('c-cast', 'p1', 3, 'Three', 'x', '/c.wav', NULL),
               ('c-none', 'p1', 4, 'Four', 'x', NULL, NULL);
      INSERT INTO chapter_qc (chapter_id, project_id, mean_wer, summary, voice_id, created_at)
        VALUES ('c-qc', 'p1', 0.05, 'ok', 'v-qc', 'q1'), ('gone', 'p1', 0.1, 'x', NULL, 'q2');
    )SQL"));
  }
  auto st = open_ok(tmp.path());
  ASSERT_TRUE(st);
  auto& c = st->db;
  EXPECT_EQ(strings(c, "SELECT title || ':' || project_type FROM projects"), std::vector<std::string>{"Old Book:book"});
  // The QC row comes first, so c-qc gets v-qc although its own voice is v-own. Next comes the
  // chapter's voice, then the cast voice of the narrator, found here though the speaker is written
  // 'NARRATOR'. c-none has no audio and stays NULL.
  EXPECT_EQ(strings(c, "SELECT id || '=' || COALESCE(audio_voice_id, 'NULL') FROM chapters ORDER BY chapter_number"),
            (std::vector<std::string>{"c-qc=v-qc", "c-own=v-own", "c-cast=v-cast", "c-none=NULL"}));
  // The history takes its titles from the project and chapter, so the QC row 'gone', which has no
  // chapter, is left out.
  EXPECT_EQ(strings(c, "SELECT chapter_id || ':' || project_title || ':' || chapter_title FROM studio_qc"),
            std::vector<std::string>{"c-qc:Old Book:One"});
  // A user voice counts for nothing: the stock voices are still seeded beside it.
  EXPECT_EQ(strings(c, "SELECT COUNT(*) FROM voices"), std::vector<std::string>{"5"});
}

TEST(OpenStore, ExistingHistoryRowIsKept) {
  TempDir tmp;
  {
    auto st = open_ok(tmp.path());
    // Both tables hold a row for chapter 'c', with the summaries 'new' and 'old'. If the next open
    // copied the QC row over the history, the result would read 'new' and the 3 would be lost.
    ASSERT_TRUE(st->db.exec_batch(R"SQL(
      INSERT INTO projects (id, title, created_at, updated_at) VALUES ('p', 'T', 't', 't');
      INSERT INTO chapters (id, project_id, chapter_number, title, text_content) VALUES ('c', 'p', 1, 'C', 'x');
      INSERT INTO chapter_qc (chapter_id, project_id, summary, created_at) VALUES ('c', 'p', 'new', 'n');
      INSERT INTO studio_qc (chapter_id, project_id, project_title, chapter_number, chapter_title, keep_best_take, summary, created_at)
        VALUES ('c', 'p', 'T', 1, 'C', 3, 'old', 'o');
    )SQL"));
  }
  auto st = open_ok(tmp.path());
  EXPECT_EQ(strings(st->db, "SELECT summary || ':' || keep_best_take FROM studio_qc"), std::vector<std::string>{"old:3"});
}

TEST(OpenStore, FileInPlaceOfAFolderFailsWithTheSystemText) {
  TempDir tmp;
  ASSERT_TRUE(create_dir_all(tmp.path()));
  // A plain file takes the name of a folder that the open has to make.
  ASSERT_TRUE(write_file(tmp / "exports", "not a folder"));
  auto st = open_app_state(tmp.path(), read_config());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), AppError::Kind::Io);
  // The system's own text for the error, passed on without a path or prefix.
  EXPECT_EQ(st.error().what(), "File exists");
  // The settings were loaded and saved before the folders were made.
  auto c = db::Connection::open((tmp / "studio.db").string());
  EXPECT_EQ(strings(*c, "SELECT COUNT(*) FROM settings"), std::vector<std::string>{"1"});
}

TEST(OpenStore, SchemaRelationsHoldAsDesigned) {
  TempDir tmp;
  auto st = open_ok(tmp.path());
  auto& c = st->db;
  // Parents are inserted before their children because foreign keys are enforced. Both 'Narrator'
  // and 'narrator' are accepted in cast_assignments, where case counts. The qc_reports row names
  // no columns, so a column added to that table means a value added here.
  ASSERT_TRUE(c.exec_batch(R"SQL(
    INSERT INTO projects (id, title, created_at, updated_at) VALUES ('p', 'T', 't', 't');
    INSERT INTO voices (id, name, source, engine, is_stock, created_at) VALUES ('v', 'Mine', 'user-cloned', 'chatterbox', 0, 't');
    INSERT INTO chapters (id, project_id, chapter_number, title, text_content, voice_id) VALUES ('c', 'p', 1, 'C', 'x', 'v');
    INSERT INTO spans (id, chapter_id, span_index, text_content) VALUES ('s', 'c', 0, 'x');
    INSERT INTO span_qc (span_id, chapter_id, project_id, span_index, created_at) VALUES ('s', 'c', 'p', 0, 't');
    INSERT INTO cast_assignments (id, project_id, speaker, voice_id) VALUES ('a1', 'p', 'Narrator', 'v'), ('a2', 'p', 'narrator', 'v');
    INSERT INTO studio_cast (id, speaker, voice_id, created_at, updated_at) VALUES ('sc', 'Narrator', 'v', 't', 't');
    INSERT INTO qc_reports VALUES ('q', 'af', '/x', -20, -3, -70, 44100, 192000, 1, 1, 10, 100, 1, 1, 1, '[]', 't');
    INSERT INTO studio_qc (chapter_id, project_id, project_title, chapter_number, chapter_title, created_at) VALUES ('c', 'p', 'T', 1, 'C', 't');
  )SQL"));
  EXPECT_EQ(strings(c, "SELECT missing_at_json FROM span_qc"), std::vector<std::string>{"[]"});
  // The same speaker in the same case is refused within one project.
  EXPECT_FALSE(c.execute("INSERT INTO cast_assignments (id, project_id, speaker, voice_id) VALUES ('a3', 'p', 'Narrator', 'v')"));
  // studio_cast ignores case, so 'NARRATOR' clashes with the 'Narrator' already there.
  EXPECT_FALSE(c.execute("INSERT INTO studio_cast (id, speaker, voice_id, created_at, updated_at) VALUES ('x', 'NARRATOR', 'v', 't', 't')"));
  ASSERT_TRUE(c.execute("DELETE FROM voices WHERE id = 'v'"));
  EXPECT_EQ(strings(c, "SELECT COUNT(*) FROM cast_assignments"), std::vector<std::string>{"0"});
  EXPECT_EQ(strings(c, "SELECT COUNT(*) FROM studio_cast"), std::vector<std::string>{"0"});
  // Deleting a voice removes its cast rows, but the chapter keeps the id of a voice that no longer
  // exists. Code that reads voice_id has to expect that.
  EXPECT_EQ(strings(c, "SELECT voice_id FROM chapters"), std::vector<std::string>{"v"});
  ASSERT_TRUE(c.execute("DELETE FROM projects WHERE id = 'p'"));
  // The delete runs down the chain from project to chapters to spans and their QC rows.
  for (const char* t : {"chapters", "spans", "span_qc"}) EXPECT_EQ(strings(c, std::string("SELECT COUNT(*) FROM ") + t), std::vector<std::string>{"0"}) << t;
  // These rows outlive the project, so a reader cannot count on finding the project or chapter
  // they name.
  for (const char* t : {"qc_reports", "studio_qc"}) EXPECT_EQ(strings(c, std::string("SELECT COUNT(*) FROM ") + t), std::vector<std::string>{"1"}) << t;
}

}  // namespace
}  // namespace qlm

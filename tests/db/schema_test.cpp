#include "db/schema.hpp"

#include <gtest/gtest.h>

#include <set>

#include "db/row.hpp"

namespace qlm {
namespace {

class Migrations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::Connection::open(":memory:");
    ASSERT_TRUE(c) << c.error().what();
    db_ = std::move(*c);
  }
  int version() {
    auto v = db::schema_version(db_);
    EXPECT_TRUE(v) << (v ? "" : v.error().what());
    return v.value_or(-1);
  }
  std::vector<std::string> columns(const std::string& table) {
    std::vector<std::string> out;
    auto r = db_.query("SELECT name FROM pragma_table_info(?1)", {table},
                       [&](db::Statement& s) { out.push_back(s.text(0)); });
    EXPECT_TRUE(r);
    return out;
  }
  std::set<std::string> names(const std::string& type) {
    std::set<std::string> out;
    auto r = db_.query("SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%'", {type},
                       [&](db::Statement& s) { out.insert(s.text(0)); });
    EXPECT_TRUE(r);
    return out;
  }
  // Everything a store at the latest version has: tables, indexes and their columns.
  std::string shape() {
    std::string out;
    for (const auto& t : names("table")) {
      out += t + "(";
      for (const auto& c : columns(t)) out += c + ",";
      out += ")\n";
    }
    for (const auto& i : names("index")) out += "index " + i + "\n";
    return out;
  }
  std::string fresh_shape() {
    auto c = db::Connection::open(":memory:");
    EXPECT_TRUE(c && db::migrate_schema(*c));
    std::swap(db_, *c);
    std::string s = shape();
    std::swap(db_, *c);
    return s;
  }

  db::Connection db_;
};

TEST_F(Migrations, ANewStoreGetsEveryMigrationAndItsNumber) {
  ASSERT_EQ(version(), 0);
  ASSERT_TRUE(db::migrate_schema(db_));
  EXPECT_EQ(version(), db::kSchemaVersion);
  const std::string before = shape();
  EXPECT_NE(before.find("studio_qc("), std::string::npos);
  EXPECT_NE(before.find("index chapters_unvoiced_recordings"), std::string::npos);
  // A second run finds nothing to do and fails nowhere.
  ASSERT_TRUE(db::migrate_schema(db_));
  EXPECT_EQ(shape(), before);
}

// A store written before the numbering: some of the later columns and tables are there,
// others not; the one-time look at it brings it to the same shape as a new store.
TEST_F(Migrations, AStoreFromBeforeTheNumberingIsBroughtUpOnceAndNumbered) {
  ASSERT_TRUE(db_.exec_batch(R"SQL(
    CREATE TABLE projects (id TEXT PRIMARY KEY, title TEXT NOT NULL, author TEXT NOT NULL DEFAULT '', source_path TEXT,
      source_format TEXT, status TEXT NOT NULL DEFAULT 'imported', output_dir TEXT, opening_credits TEXT NOT NULL DEFAULT '',
      closing_credits TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
      project_type TEXT NOT NULL DEFAULT 'book');
    CREATE TABLE chapters (id TEXT PRIMARY KEY, project_id TEXT NOT NULL, chapter_number INTEGER NOT NULL, title TEXT NOT NULL,
      spoken_header TEXT NOT NULL DEFAULT '', text_content TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'imported',
      audio_raw_path TEXT, audio_master_path TEXT, duration_seconds REAL, voice_id TEXT, audio_voice_id TEXT);
    INSERT INTO projects (id, title, created_at, updated_at) VALUES ('p1', 'Old Book', 't', 't');
  )SQL"));
  ASSERT_TRUE(db::migrate_schema(db_));
  EXPECT_EQ(version(), db::kSchemaVersion);
  EXPECT_EQ(shape(), fresh_shape());
  auto kept = db_.query_row("SELECT title || ':' || project_type FROM projects", {},
                            [](db::Row r) { return r.text(0); });
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "Old Book:book");
}

// A numbered store gets exactly the migrations after its number; one that fails (here a
// column that should not be there yet) stops the open and leaves the number as it was.
TEST_F(Migrations, ANumberedStoreGetsOnlyTheLaterMigrations) {
  ASSERT_TRUE(db::migrate_schema(db_));
  ASSERT_TRUE(
      db_.exec_batch("DROP INDEX chapters_project_number; DROP INDEX chapters_unvoiced_recordings;"
                     "ALTER TABLE projects DROP COLUMN chapters_source_format;"
                     "ALTER TABLE chapters DROP COLUMN text_changed_ns;"
                     "ALTER TABLE chapter_qc DROP COLUMN header_seconds; PRAGMA user_version = 5;"));
  ASSERT_TRUE(db::migrate_schema(db_));
  EXPECT_EQ(version(), db::kSchemaVersion);
  EXPECT_EQ(shape(), fresh_shape());

  ASSERT_TRUE(db_.exec_batch("PRAGMA user_version = 4"));
  auto r = db::migrate_schema(db_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "duplicate column name: audio_voice_id");
  EXPECT_EQ(version(), 4);
}

// Chapters a store holds already were split from the source it holds now: a web page's
// chapters keep their project unpublishable after the migration too.
TEST_F(Migrations, ExistingChaptersRememberTheSourceTheyWereSplitFrom) {
  ASSERT_TRUE(db::migrate_schema(db_));
  ASSERT_TRUE(db_.exec_batch(R"SQL(
    ALTER TABLE projects DROP COLUMN chapters_source_format;
    ALTER TABLE chapters DROP COLUMN text_changed_ns;
    ALTER TABLE chapter_qc DROP COLUMN header_seconds; PRAGMA user_version = 6;
    INSERT INTO projects (id, title, created_at, updated_at, source_format) VALUES
      ('web', 'W', 't', 't', 'web'), ('md', 'M', 't', 't', 'md'), ('bare', 'B', 't', 't', 'web');
    INSERT INTO chapters (id, project_id, chapter_number, title, text_content) VALUES
      ('c1', 'web', 1, 'One', 'x'), ('c2', 'md', 1, 'One', 'x');
  )SQL"));
  ASSERT_TRUE(db::migrate_schema(db_));
  std::vector<std::string> rows;
  ASSERT_TRUE(db_.query("SELECT id || ':' || COALESCE(chapters_source_format, '-') FROM projects ORDER BY id", {},
                        [&](db::Statement& st) { rows.push_back(db::Row(st).text(0).value()); }));
  EXPECT_EQ(rows, (std::vector<std::string>{"bare:-", "md:md", "web:web"}));
}

}  // namespace
}  // namespace qlm

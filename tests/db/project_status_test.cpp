/*
 * Checks the stored texts of the project status and the three functions that move a project on:
 * recording its source, its split and its export. The transition tests run on an in-memory
 * database with the real schema, insert a draft project, call one function and read the rows back
 * as joined strings. What a failed step leaves behind is checked as well as what a successful one
 * writes.
 */
#include "db/project_status.hpp"

#include <gtest/gtest.h>

#include "db/schema.hpp"

namespace qlm {
namespace {

// The texts are read by the page and stored in every existing database: they never change.
TEST(ProjectStatusText, EachStatusHasItsStoredText) {
  const std::pair<ProjectStatus, std::string> cases[] = {
      {ProjectStatus::Draft, "draft"},         {ProjectStatus::Imported, "imported"}, {ProjectStatus::Split, "split"},
      {ProjectStatus::Generated, "generated"}, {ProjectStatus::Exported, "exported"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(project_status_text(status), text);
    EXPECT_EQ(parse_project_status(text), status) << text;
  }
  // Parsing is case sensitive and has no fallback. "qc_pass" and "generating" occur as chapter
  // states but are not project statuses.
  for (const char* unknown : {"", "Draft", "qc_pass", "generating"})
    EXPECT_EQ(parse_project_status(unknown), std::nullopt) << unknown;
}

class ProjectTransitions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::Connection::open(":memory:");
    ASSERT_TRUE(c) << c.error().what();
    db_ = std::move(*c);
    // SQLite does not enforce foreign keys by default, and the setting belongs to the connection,
    // so it has to be switched on for each one opened.
    ASSERT_TRUE(db_.exec_batch("PRAGMA foreign_keys=ON"));
    ASSERT_TRUE(db::migrate_schema(db_));
  }
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    auto r = db_.execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  // Both times are set to 't0', a marker that a later real timestamp will differ from.
  void add_project(const std::string& id, const std::string& title, const std::string& author) {
    exec(
        "INSERT INTO projects (id, title, author, status, created_at, updated_at) VALUES (?1, ?2, ?3, 'draft', 't0', "
        "'t0')",
        {id, title, author});
  }
  // Collects the first column of each row. Joining with || gives NULL as soon as one part is NULL,
  // so an unset column turns the whole row into "NULL" unless the query wraps it in COALESCE.
  std::vector<std::string> texts(const std::string& sql, const std::vector<db::Value>& params = {}) {
    std::vector<std::string> out;
    auto r = db_.query(sql, params, [&](db::Statement& s) { out.push_back(s.is_null(0) ? "NULL" : s.text(0)); });
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().what());
    return out;
  }
  // The project id is fixed to "p", so a test has to add that project before it stores these
  // chapters.
  Chapter chapter(const std::string& id, int number, const std::string& text) {
    Chapter c;
    c.id = id;
    c.project_id = "p";
    c.chapter_number = number;
    c.title = "T" + id;
    c.text_content = text;
    c.state = "generated";  // a split's chapters start as Split whatever the record says
    return c;
  }

  db::Connection db_;
};

TEST_F(ProjectTransitions, AnImportKeepsATitleAndAuthorTheUserGave) {
  struct Case {
    const char* title;
    const char* author;
    const char* title_after;
    const char* author_after;
  };
  // An empty title or exactly "Untitled" counts as not given and is replaced by the one read from
  // the manuscript; lower-case "untitled" is kept as the user's own. Title and author are decided
  // separately, so "Untitled" with author "Me" gives "Read Title" and "Me".
  const Case cases[] = {
      {"", "", "Read Title", "Read Author"},
      {"Untitled", "Me", "Read Title", "Me"},
      {"My Book", "", "My Book", "Read Author"},
      {"untitled", "Me", "untitled", "Me"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "p" + std::to_string(++n);
    add_project(id, c.title, c.author);
    ASSERT_TRUE(record_project_source(db_, id, {"/data/p/manuscript.epub", "epub", "Read Title", "Read Author"}));
    EXPECT_EQ(texts("SELECT title || '|' || author || '|' || status || '|' || source_path || '|' || source_format "
                    "FROM projects WHERE id=?1",
                    {id}),
              std::vector<std::string>{std::string(c.title_after) + "|" + c.author_after +
                                       "|imported|/data/p/manuscript.epub|epub"})
        << c.title;
  }
}

TEST_F(ProjectTransitions, ASplitReplacesTheChaptersWithTheirSpansAndMarksTheProject) {
  add_project("p", "Book", "A");
  // This earlier chapter must be gone after the split; the queries below have no filter, so a
  // leftover row would show up.
  exec(
      "INSERT INTO chapters (id, project_id, chapter_number, title, text_content, state) VALUES ('old', 'p', 1, 'Old', "
      "'x', 'qc_pass')");
  ASSERT_TRUE(record_project_split(db_, "p", {chapter("a", 1, "One.\n\nTwo."), chapter("b", 2, "Three.")}, "Hello",
                                   "Bye", std::nullopt));
  EXPECT_EQ(texts("SELECT id || ':' || chapter_number || ':' || state FROM chapters ORDER BY chapter_number"),
            (std::vector<std::string>{"a:1:split", "b:2:split"}));
  // Spans are made in the same step, one for each paragraph: "One.\n\nTwo." gives two for chapter
  // a.
  EXPECT_EQ(texts("SELECT chapter_id || ':' || text_content FROM spans ORDER BY chapter_id, span_index"),
            (std::vector<std::string>{"a:One.", "a:Two.", "b:Three."}));
  EXPECT_EQ(texts("SELECT status || '|' || opening_credits || '|' || closing_credits FROM projects"),
            std::vector<std::string>{"split|Hello|Bye"});
}

TEST_F(ProjectTransitions, AFailedSplitLeavesTheOldChaptersAndStatus) {
  add_project("p", "Book", "A");
  exec(
      "INSERT INTO chapters (id, project_id, chapter_number, title, text_content, state) VALUES ('old', 'p', 1, 'Old', "
      "'x', 'qc_pass')");
  // Two chapters with one id: the second insert fails after the first went in.
  auto r = record_project_split(db_, "p", {chapter("a", 1, "One."), chapter("a", 2, "Two.")}, "Hello", "Bye",
                                std::nullopt);
  ASSERT_FALSE(r);
  // The old chapter is back, no span of the first new chapter remains, and the status and credits
  // are unchanged, so the replacement takes effect as a whole or not at all.
  EXPECT_EQ(texts("SELECT id || ':' || state FROM chapters"), std::vector<std::string>{"old:qc_pass"});
  EXPECT_EQ(texts("SELECT COUNT(*) FROM spans"), std::vector<std::string>{"0"});
  EXPECT_EQ(texts("SELECT status || '|' || opening_credits FROM projects"), std::vector<std::string>{"draft|"});
}

TEST_F(ProjectTransitions, AnExportRecordsItsFolder) {
  add_project("p", "Book", "A");
  // A second project shows that the update is limited to the given id: its status stays draft and
  // its folder stays unset.
  add_project("q", "Other", "B");
  ASSERT_TRUE(record_project_exported(db_, "p", "/exports/Book/2026"));
  // The comparison with 't0' yields 1 when the row's update time was renewed and 0 when it was
  // not. COALESCE keeps the missing folder of q from turning its whole line into NULL.
  EXPECT_EQ(texts("SELECT id || '|' || status || '|' || COALESCE(output_dir, 'NULL') || '|' || (updated_at <> 't0') "
                  "FROM projects ORDER BY id"),
            (std::vector<std::string>{"p|exported|/exports/Book/2026|1", "q|draft|NULL|0"}));
}

}  // namespace
}  // namespace qlm

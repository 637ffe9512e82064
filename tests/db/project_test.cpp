/*
 * Exercises project creation, listing, loading, deletion, the studio cast copy and the refusal of
 * web sources against a database opened in a temporary directory. A test calls the store functions
 * without holding db_lock, then checks their effect through direct SQL, the folders on disk and
 * the settings. The fixture's SQL helpers take the lock for one statement and release it on
 * return, so the two kinds of call can be mixed freely.
 */
#include "db/project.hpp"

#include <gtest/gtest.h>

#include "db/store.hpp"
#include "test_support.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

// GoogleTest builds a new fixture object for each test, so no rows, folders or settings carry over
// from one to the next.
class ProjectStore : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so st() is not used on a null state_
  // after a failed open.
  void SetUp() override {
    auto s = open_database(dir_.path(), read_config());
    ASSERT_TRUE(s) << s.error().what();
    state_ = std::move(*s);
  }
  AppState& st() { return *state_; }
  // Reads the first column of a one-row query. The result is dereferenced unchecked, so the SQL
  // must return a row; COUNT(*) does so even when nothing matches.
  int64_t count(const std::string& sql, const std::vector<db::Value>& params = {}) {
    std::lock_guard lk(st().db_lock);
    return *st().db.query_row(sql, params, [](db::Statement& r) { return r.int64(0); });
  }
  // ASSERT_TRUE leaves only this helper, not the test that called it: after a failed statement the
  // failure is recorded and the test runs on.
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    std::lock_guard lk(st().db_lock);
    auto r = st().db.execute(sql, params);
    ASSERT_TRUE(r) << r.error().what();
  }
  // Inserts that name a voice need one that exists while foreign keys are enforced. Ordering by
  // name makes the choice repeatable.
  std::string stock_voice() {
    std::lock_guard lk(st().db_lock);
    return *st().db.query_row("SELECT id FROM voices WHERE is_stock = 1 ORDER BY name LIMIT 1", {},
                              [](db::Statement& r) { return r.text(0); });
  }
  // ASSERT macros cannot be used in a function that returns a value, so a failed create is
  // recorded with EXPECT and an empty Project comes back.
  Project make(const std::string& title, std::optional<std::string> type = std::nullopt,
               std::optional<std::string> source = std::nullopt) {
    auto p = create_project(st(), title, "Author", type, source);
    EXPECT_TRUE(p) << p.error().what();
    return p.value_or(Project{});
  }
  void mark_web(const std::string& id) { exec("UPDATE projects SET source_format='web' WHERE id=?1", {id}); }

  // Members are destroyed in reverse order, so state_ goes first and the directory object outlives
  // the database opened inside it.
  test::TempDir dir_;
  std::unique_ptr<AppState> state_;
};

TEST_F(ProjectStore, NewProjectReadsBackAsDraftWithItsFoldersAndListsFirst) {
  Project older = make("Older");
  Project p = make("Storm");
  EXPECT_EQ(p.status, "draft");
  EXPECT_EQ(p.project_type, "book");
  EXPECT_EQ(p.created_at, p.updated_at);
  EXPECT_FALSE(p.source_path || p.source_format || p.output_dir || p.source_book_id);
  for (const char* sub : {"audio", "masters", "episodes", "feed"})
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "projects" / p.id / sub)) << sub;

  auto list = list_projects(st());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, p.id);
  EXPECT_EQ((*list)[1].id, older.id);
  EXPECT_EQ(st().settings_copy().last_project_id, p.id);

  // Titles may repeat, but ids may not. The type defaults to book only when none is given: an
  // empty string is kept as it is.
  Project twin = make("Storm");
  EXPECT_NE(twin.id, p.id);
  EXPECT_EQ(make("Show", std::string("show")).project_type, "show");
  EXPECT_EQ(make("Blank", std::string("")).project_type, "");
}

TEST_F(ProjectStore, JsonHasTheElevenKeysInOrder) {
  Project p = make("Storm");
  Json j = project_to_json(p);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "author", "source_path", "source_format", "status",
                                            "output_dir", "project_type", "source_book_id", "created_at",
                                            "updated_at"}));
  EXPECT_TRUE(j["source_path"].is_null());
}

TEST_F(ProjectStore, EmptyStoreListsNothing) {
  auto list = list_projects(st());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(json_dump(projects_to_json(*list)), "[]");
}

TEST_F(ProjectStore, NewProjectGetsACopyOfTheStudioCast) {
  std::string voice = stock_voice();
  exec("INSERT INTO studio_cast (id, speaker, voice_id, created_at, updated_at) VALUES ('s1','Narrator',?1,'t','t')",
       {voice});
  exec("INSERT INTO studio_cast (id, speaker, voice_id, created_at, updated_at) VALUES ('s2','alice',?1,'t','t')",
       {voice});
  Project p = make("Cast");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cast_assignments WHERE project_id=?1", {p.id}), 2);
  // The copies keep speaker and voice but get ids of their own, so neither s1 nor s2 may turn up
  // here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cast_assignments WHERE project_id=?1 AND voice_id=?2 AND id NOT IN ('s1','s2') "
                  "AND speaker IN ('Narrator','alice')",
                  {p.id, voice}),
            2);
  // Speakers already cast (in any letter case) are left alone.
  auto again = apply_studio_cast(st(), p.id);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
  exec("DELETE FROM studio_cast");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cast_assignments WHERE project_id=?1", {make("Bare").id}), 0);
}

// A studio cast entry whose voice is gone (a store written with foreign keys off) is
// skipped; the entries after it are still copied.
TEST_F(ProjectStore, StudioCastEntryWithoutItsVoiceIsSkipped) {
  std::string voice = stock_voice();
  // With enforcement on, the insert naming the voice 'gone' would be rejected. It is switched on
  // again before the project is made, so the copy runs under the usual rules and has to step over
  // Aaron to reach Narrator.
  exec("PRAGMA foreign_keys=OFF");
  exec("INSERT INTO studio_cast (id, speaker, voice_id, created_at, updated_at) VALUES ('s0','Aaron','gone','t','t')");
  exec("PRAGMA foreign_keys=ON");
  exec("INSERT INTO studio_cast (id, speaker, voice_id, created_at, updated_at) VALUES ('s1','Narrator',?1,'t','t')",
       {voice});
  Project p = make("Cast");
  EXPECT_EQ(count("SELECT COUNT(*) FROM cast_assignments WHERE project_id=?1", {p.id}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cast_assignments WHERE project_id=?1 AND speaker='Narrator' AND voice_id=?2",
                  {p.id, voice}),
            1);
}

TEST_F(ProjectStore, SourceBookRulesForNewShows) {
  Project book = make("Book");
  Project show = make("Show", std::string("show"), book.id);
  EXPECT_EQ(show.source_book_id, book.id);

  Project web = make("Article");
  mark_web(web.id);
  // Three projects exist here: book, show and web. Neither refusal below may leave a fourth row
  // behind.
  int64_t before = count("SELECT COUNT(*) FROM projects");
  auto refused = create_project(st(), "From web", "A", std::string("show"), web.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what(), kWebLinkRefusal);
  auto missing = create_project(st(), "From nothing", "A", std::string("show"), std::string("no-such-id"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what(), "Query returned no rows");
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), before);
}

TEST_F(ProjectStore, EnsurePublishableFollowsOneLevelOfSourceBook) {
  Project book = make("Book");
  Project show = make("Show", std::string("show"), book.id);
  EXPECT_TRUE(ensure_publishable(st(), show.id));

  // The show's own format is still unset, so this refusal can only come from looking up its source
  // book.
  mark_web(book.id);
  auto refused = ensure_publishable(st(), show.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Message);
  EXPECT_EQ(refused.error().what(), kWebLinkRefusal);

  ASSERT_TRUE(delete_project(st(), book.id));
  EXPECT_TRUE(ensure_publishable(st(), show.id)) << "a deleted source book does not refuse";
  mark_web(show.id);
  EXPECT_FALSE(ensure_publishable(st(), show.id));
  EXPECT_EQ(ensure_publishable(st(), "nope").error().what(), "Query returned no rows");
}

TEST_F(ProjectStore, GetProjectRemembersOnlyAProjectThatLoads) {
  Project a = make("A");
  Project b = make("B");
  // b was made last and is therefore the remembered project, so seeing a afterwards proves that
  // the load changed it.
  ASSERT_TRUE(get_project(st(), a.id));
  EXPECT_EQ(st().settings_copy().last_project_id, a.id);

  auto missing = get_project(st(), "no-such-project");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(missing.error().what(), "Query returned no rows");
  EXPECT_EQ(st().settings_copy().last_project_id, a.id);

  // Stored, not only in memory: a fresh open reads it back.
  ASSERT_TRUE(get_project(st(), b.id));
  // Dropping the first state before reopening means the id can only come from disk. state_ is null
  // from here on, so st() must not be used.
  state_.reset();
  auto reopened = open_database(dir_.path(), read_config());
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->settings_copy().last_project_id, b.id);
}

TEST_F(ProjectStore, DeleteTakesRowsAndFolderButLeavesStudioHistory) {
  Project p = make("Doomed");
  Project other = make("Kept");
  exec("INSERT INTO chapters (id, project_id, chapter_number, title, text_content) VALUES ('c1', ?1, 1, 'One', 'x')",
       {p.id});
  // A span is tied to the project only through chapter c1, so it shows whether the delete reaches
  // two levels down.
  exec("INSERT INTO spans (id, chapter_id, span_index, text_content) VALUES ('sp1', 'c1', 0, 'x')");
  exec("INSERT INTO studio_qc (chapter_id, project_id, project_title, chapter_number, chapter_title, created_at) "
       "VALUES ('c1', ?1, 'Doomed', 1, 'One', 't')",
       {p.id});
  exec("INSERT INTO jobs (id, project_id, kind, status, created_at, updated_at) VALUES ('j1', ?1, 'k', 's', 't', 't')",
       {p.id});
  // other was made last; loading p makes it the remembered project, which the settings check after
  // the delete relies on.
  ASSERT_TRUE(get_project(st(), p.id));

  ASSERT_TRUE(delete_project(st(), p.id));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "projects" / p.id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE id=?1", {p.id}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chapters WHERE project_id=?1", {p.id}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM spans WHERE chapter_id=?1", {"c1"}), 0);
  // Rows in studio_qc and jobs carry the project id but survive its delete. So does the remembered
  // id, which then names a project that no longer exists.
  EXPECT_EQ(count("SELECT COUNT(*) FROM studio_qc WHERE project_id=?1", {p.id}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE project_id=?1", {p.id}), 1);
  EXPECT_EQ(st().settings_copy().last_project_id, p.id);
  EXPECT_TRUE(delete_project(st(), p.id)) << "a second delete is not an error";
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "projects" / other.id));
}

TEST_F(ProjectStore, DeleteWithAnIdThatIsNoFolderNameRemovesNothing) {
  Project kept = make("Kept");
  // Joined to the projects folder, the empty id and "." name that folder itself, ".." its parent,
  // and "../projects" leads back to it; removing one of those would take the kept project along.
  // The call still reports success, as a second delete does.
  for (const char* id : {"", ".", "..", "../projects", "a/b"}) {
    ASSERT_TRUE(delete_project(st(), id)) << id;
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "projects" / kept.id)) << id;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
}

}  // namespace
}  // namespace qlm

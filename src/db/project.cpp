/*
 * Reads and writes project rows, makes and removes each project's folder, and decides whether a
 * project may be published. Rows selected with kProjectColumns become a Project in row_to_project,
 * and project_to_json turns that into JSON. The functions that query through AppState lock the
 * database themselves, so they call one another only while holding no lock; the helpers marked
 * REQUIRES run under their caller's. The refusal of web articles starts in made_from_web and is
 * answered by ensure_publishable, which create_project and set_source_book ask about a source
 * book.
 */
#include "db/project.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "db/project_status.hpp"
#include "db/row.hpp"
#include "db/store.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

const std::string kSelectProjects = std::string("SELECT ") + kProjectColumns + " FROM projects";
// Maps fields to columns, whose orders differ after output_dir: counting from 0, project_type is
// field 7 but column 9, and created_at is field 9 but column 7.
constexpr auto kProjectColumnOrder = fields::column_order(kProjectFields, kProjectColumns);

Result<Project> load_project_locked(db::Connection& c, const std::string& project_id) REQUIRES(c) {
  return c.query_row(kSelectProjects + " WHERE id = ?1", {project_id}, row_to_project);
}

}  // namespace

Json project_to_json(const Project& p) { return fields::to_json(p, kProjectFields); }

Json projects_to_json(const std::vector<Project>& list) {
  Json out = Json::array();
  for (const auto& p : list) out.push_back(project_to_json(p));
  return out;
}

Result<Project> row_to_project(const db::Row& row) {
  return fields::read_row<Project, kProjectFields, kProjectColumnOrder>(row);
}

std::optional<std::filesystem::path> project_dir(const AppState& state, const std::string& project_id) {
  return child_path(state.data_dir / "projects", project_id);
}

Result<Project> load_project(AppState& state, const std::string& project_id) {
  DbLock lk(state);
  return load_project_locked(state.db, project_id);
}

Result<Project> get_project(AppState& state, const std::string& project_id) {
  Project project = QLM_TRY(load_project(state, project_id));
  // Remembered only for a project that exists, so the next start never reopens a ghost.
  change_setting(state, [&](AppSettings& s) {
    if (s.last_project_id == project_id) return false;
    s.last_project_id = project_id;
    return true;
  });
  return project;
}

Result<std::vector<Project>> list_projects(AppState& state) {
  std::vector<Project> out;
  DbLock lk(state);
  QLM_TRY(state.db.query(kSelectProjects + " ORDER BY updated_at DESC", {}, [&](db::Row row) -> Status {
    out.push_back(QLM_TRY(row_to_project(row)));
    return {};
  }));
  return out;
}

namespace {

// True when the project's manuscript is a web page or its chapters were split from one.
Result<bool> made_from_web(db::Connection& c, const std::string& project_id) REQUIRES(c) {
  // Comparing a NULL format gives NULL, which COALESCE turns into 0: a NULL source_format with
  // chapters from 'web' is 0 OR 1, so the flag is true. A missing project is an error, not false.
  return c.query_row(
      "SELECT COALESCE(source_format = 'web', 0) OR COALESCE(chapters_source_format = 'web', 0) AS web "
      "FROM projects WHERE id = ?1",
      {project_id}, [](db::Row row) { return row.flag("web"); });
}

}  // namespace

Result<std::vector<std::filesystem::path>> studio_output_folders(AppState& state) {
  // The settings are read before the database lock is taken, which keeps the order settings lock,
  // then database lock.
  std::vector<std::filesystem::path> out{state.data_dir, state.settings_copy().output_dir};
  DbLock lk(state);
  QLM_TRY(state.db.query("SELECT output_dir FROM projects WHERE output_dir IS NOT NULL AND output_dir <> ''", {},
                         [&](db::Row row) -> Status {
                           out.emplace_back(QLM_TRY(row.text("output_dir")));
                           return {};
                         }));
  return out;
}

Status ensure_publishable(AppState& state, const std::string& project_id) {
  // load_project takes and releases the lock itself, so it must finish before the lock below is
  // taken.
  Project project = QLM_TRY(load_project(state, project_id));
  DbLock lk(state);
  if (QLM_TRY(made_from_web(state.db, project_id))) return fail(kWebLinkRefusal);
  if (!project.source_book_id) return {};
  // The book's own source book is not looked at. An error here, such as the missing row of a
  // deleted book, is not passed on and does not refuse.
  auto book = made_from_web(state.db, *project.source_book_id);
  if (book && *book) return fail(kWebLinkRefusal);
  return {};
}

Result<Project> set_source_book(AppState& state, const std::string& project_id,
                                const std::optional<std::string>& source_book_id) {
  QLM_TRY(load_project(state, project_id));
  if (source_book_id) {
    if (*source_book_id == project_id) return fail("A project cannot be its own source book.");
    const Project book = QLM_TRY(load_project(state, *source_book_id));
    if (book.project_type != "book") return fail("Choose a book as the source.");
    QLM_TRY(ensure_publishable(state, *source_book_id));
  }
  {
    // Held for this block alone, because the load_project after it takes the lock again.
    DbLock lk(state);
    QLM_TRY(state.db.execute("UPDATE projects SET source_book_id=?1, updated_at=?2 WHERE id=?3",
                             {db::opt_text(source_book_id), now_rfc3339(), project_id}));
  }
  return load_project(state, project_id);
}

Status insert_project(AppState& state, const std::string& id, const std::string& title, const std::string& author,
                      const std::string& created_at, const std::string& project_type,
                      const std::optional<std::string>& source_book_id) {
  DbLock lk(state);
  QLM_TRY(state.db.execute(
      "INSERT INTO projects (id, title, author, status, created_at, updated_at, project_type, source_book_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7)",
      {id, title, author, std::string(project_status_text(ProjectStatus::Draft)), created_at, project_type,
       db::opt_text(source_book_id)}));
  return {};
}

Result<int64_t> apply_studio_cast(AppState& state, const std::string& project_id) {
  DbLock lk(state);
  std::vector<std::pair<std::string, std::string>> entries;
  // An entry whose voice was deleted since is skipped: its row would fail the voice's
  // foreign key and stop the copy of every entry after it.
  QLM_TRY(
      state.db.query("SELECT speaker, voice_id FROM studio_cast WHERE voice_id IN (SELECT id FROM voices) "
                     "ORDER BY speaker COLLATE NOCASE",
                     {}, [&](db::Row row) -> Status {
                       std::string speaker = QLM_TRY(row.text("speaker"));
                       entries.emplace_back(std::move(speaker), QLM_TRY(row.text("voice_id")));
                       return {};
                     }));
  int64_t added = 0;
  for (const auto& [speaker, voice_id] : entries) {
    bool cast = false;
    // NOCASE folds ASCII letters only: ANNA already cast blocks Anna, but É and é count as two
    // speakers. Rows added earlier in this loop are seen too, so two studio entries that differ
    // only in ASCII case add one row.
    QLM_TRY(state.db.query("SELECT 1 FROM cast_assignments WHERE project_id=?1 AND speaker=?2 COLLATE NOCASE",
                           {project_id, speaker}, [&](db::Statement&) { cast = true; }));
    if (cast) continue;
    QLM_TRY(state.db.execute("INSERT INTO cast_assignments (id, project_id, speaker, voice_id) VALUES (?1, ?2, ?3, ?4)",
                             {new_uuid(), project_id, speaker, voice_id}));
    ++added;
  }
  return added;
}

Result<Project> create_project(AppState& state, const std::string& title, const std::string& author,
                               const std::optional<std::string>& project_type,
                               const std::optional<std::string>& source_book_id) {
  std::string id = new_uuid();
  std::string now = now_rfc3339();
  // Checked before a folder or row is made, so a refusal leaves nothing behind.
  if (source_book_id) QLM_TRY(ensure_publishable(state, *source_book_id));
  std::string type = project_type.value_or("book");
  auto dir = project_dir(state, id);
  if (!dir) return fail("project folder name refused");
  // The folders come before the row, so a folder that cannot be made leaves no project in the
  // list.
  for (const char* sub : {"audio", "masters", "episodes", "feed"}) QLM_TRY(create_dir_all(*dir / sub));
  // The row must exist before the cast is copied, since the cast rows carry its id.
  QLM_TRY(insert_project(state, id, title, author, now, type, source_book_id));
  // A cast copy that fails part-way keeps what it added; the project itself stands.
  (void)apply_studio_cast(state, id);
  return get_project(state, id);
}

Status delete_project(AppState& state, const std::string& project_id) {
  {
    DbLock lk(state);
    // The row goes first: if this fails, the folder is left untouched. The lock is dropped at the
    // end of the block, so it is not held while files are removed.
    QLM_TRY(state.db.execute("DELETE FROM projects WHERE id = ?1", {project_id}));
  }
  // An id that is not a single folder name gives no path, so remove_all does not run outside the
  // projects folder.
  if (auto dir = project_dir(state, project_id)) {
    std::error_code ec;
    // This overload reports a failed removal through ec instead of throwing a filesystem error,
    // and the project counts as deleted either way.
    std::filesystem::remove_all(*dir, ec);
  }
  return {};
}

}  // namespace qlm

#include "db/project.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "db/row.hpp"
#include "db/store.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

const std::string kSelectProjects = std::string("SELECT ") + kProjectColumns + " FROM projects";

// REQUIRES: db lock held.
Result<Project> load_project_locked(db::Connection& c, const std::string& project_id) {
  auto st = c.prepare(kSelectProjects + " WHERE id = ?1");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind_all({project_id}); !b) return fail(std::move(b.error()));
  auto more = st->step();
  if (!more) return fail(std::move(more.error()));
  if (!*more) return fail(AppError::db(db::kNoRows));
  return row_to_project(*st);
}

}  // namespace

Json project_to_json(const Project& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["title"] = p.title;
  j["author"] = p.author;
  j["source_path"] = json_opt(p.source_path);
  j["source_format"] = json_opt(p.source_format);
  j["status"] = p.status;
  j["output_dir"] = json_opt(p.output_dir);
  j["project_type"] = p.project_type;
  j["source_book_id"] = json_opt(p.source_book_id);
  j["created_at"] = p.created_at;
  j["updated_at"] = p.updated_at;
  return j;
}

Json projects_to_json(const std::vector<Project>& list) {
  Json out = Json::array();
  for (const auto& p : list) out.push_back(project_to_json(p));
  return out;
}

Result<Project> row_to_project(const db::Statement& row) {
  Project p;
  auto text = [&](int col, const char* name, std::string& out) -> Status {
    auto v = db::row_text(row, col, name);
    if (!v) return fail(std::move(v.error()));
    out = std::move(*v);
    return {};
  };
  auto opt = [&](int col, const char* name, std::optional<std::string>& out) -> Status {
    auto v = db::row_opt_text(row, col, name);
    if (!v) return fail(std::move(v.error()));
    out = std::move(*v);
    return {};
  };
  for (auto r : {text(0, "id", p.id), text(1, "title", p.title), text(2, "author", p.author),
                 opt(3, "source_path", p.source_path), opt(4, "source_format", p.source_format),
                 text(5, "status", p.status), opt(6, "output_dir", p.output_dir),
                 text(7, "created_at", p.created_at), text(8, "updated_at", p.updated_at),
                 text(9, "COALESCE(project_type,'book')", p.project_type),
                 opt(10, "source_book_id", p.source_book_id)}) {
    if (!r) return fail(std::move(r.error()));
  }
  return p;
}

std::optional<std::filesystem::path> project_dir(const AppState& state, const std::string& project_id) {
  return child_path(state.data_dir / "projects", project_id);
}

Result<Project> load_project(AppState& state, const std::string& project_id) {
  std::lock_guard lk(state.db_lock);
  return load_project_locked(state.db, project_id);
}

Result<Project> get_project(AppState& state, const std::string& project_id) {
  auto project = load_project(state, project_id);
  if (!project) return project;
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
  std::lock_guard lk(state.db_lock);
  auto r = state.db.query(kSelectProjects + " ORDER BY updated_at DESC", {}, [&](db::Statement& row) -> Status {
    auto p = row_to_project(row);
    if (!p) return fail(std::move(p.error()));
    out.push_back(std::move(*p));
    return {};
  });
  if (!r) return fail(std::move(r.error()));
  return out;
}

Status ensure_publishable(AppState& state, const std::string& project_id) {
  auto project = load_project(state, project_id);
  if (!project) return fail(std::move(project.error()));
  if (project->source_format == "web") return fail(kWebLinkRefusal);
  if (!project->source_book_id) return {};
  auto book = load_project(state, *project->source_book_id);
  if (!book) return {};
  if (book->source_format == "web") return fail(kWebLinkRefusal);
  return {};
}

Status insert_project(AppState& state, const std::string& id, const std::string& title, const std::string& author,
                      const std::string& created_at, const std::string& project_type,
                      const std::optional<std::string>& source_book_id) {
  std::lock_guard lk(state.db_lock);
  auto r = state.db.execute(
      "INSERT INTO projects (id, title, author, status, created_at, updated_at, project_type, source_book_id) "
      "VALUES (?1, ?2, ?3, 'draft', ?4, ?4, ?5, ?6)",
      {id, title, author, created_at, project_type, db::opt_text(source_book_id)});
  if (!r) return fail(std::move(r.error()));
  return {};
}

Result<int64_t> apply_studio_cast(AppState& state, const std::string& project_id) {
  std::lock_guard lk(state.db_lock);
  std::vector<std::pair<std::string, std::string>> entries;
  auto r = state.db.query("SELECT speaker, voice_id FROM studio_cast ORDER BY speaker COLLATE NOCASE", {},
                          [&](db::Statement& row) -> Status {
                            auto speaker = db::row_text(row, 0, "speaker");
                            if (!speaker) return fail(std::move(speaker.error()));
                            auto voice = db::row_text(row, 1, "voice_id");
                            if (!voice) return fail(std::move(voice.error()));
                            entries.emplace_back(std::move(*speaker), std::move(*voice));
                            return {};
                          });
  if (!r) return fail(std::move(r.error()));
  int64_t added = 0;
  for (const auto& [speaker, voice_id] : entries) {
    bool cast = false;
    auto exists = state.db.query("SELECT 1 FROM cast_assignments WHERE project_id=?1 AND speaker=?2 COLLATE NOCASE",
                                 {project_id, speaker}, [&](db::Statement&) { cast = true; });
    if (!exists) return fail(std::move(exists.error()));
    if (cast) continue;
    auto ins = state.db.execute("INSERT INTO cast_assignments (id, project_id, speaker, voice_id) VALUES (?1, ?2, ?3, ?4)",
                                {new_uuid(), project_id, speaker, voice_id});
    if (!ins) return fail(std::move(ins.error()));
    ++added;
  }
  return added;
}

Result<Project> create_project(AppState& state, const std::string& title, const std::string& author,
                               const std::optional<std::string>& project_type,
                               const std::optional<std::string>& source_book_id) {
  std::string id = new_uuid();
  std::string now = now_rfc3339();
  if (source_book_id) {
    if (auto ok = ensure_publishable(state, *source_book_id); !ok) return fail(std::move(ok.error()));
  }
  std::string type = project_type.value_or("book");
  auto dir = project_dir(state, id);
  if (!dir) return fail("project folder name refused");
  for (const char* sub : {"audio", "masters", "episodes", "feed"}) {
    if (auto r = create_dir_all(*dir / sub); !r) return fail(std::move(r.error()));
  }
  if (auto r = insert_project(state, id, title, author, now, type, source_book_id); !r) return fail(std::move(r.error()));
  // A cast copy that fails part-way keeps what it added; the project itself stands.
  (void)apply_studio_cast(state, id);
  return get_project(state, id);
}

Status delete_project(AppState& state, const std::string& project_id) {
  {
    std::lock_guard lk(state.db_lock);
    auto r = state.db.execute("DELETE FROM projects WHERE id = ?1", {project_id});
    if (!r) return fail(std::move(r.error()));
  }
  if (auto dir = project_dir(state, project_id)) {
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
  }
  return {};
}

}  // namespace qlm

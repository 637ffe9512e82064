#include "manuscript/manuscript_import.hpp"

#include <mutex>
#include <system_error>

#include "manuscript/manuscript_reader.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"

namespace qlm::manuscript {
namespace {

// A byte copy of `from` at `to`, replacing what is there. Picking the project's own stored
// copy again must not empty it, so a file copied onto itself is left as it is.
Status copy_manuscript(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  if (std::filesystem::equivalent(from, to, ec)) return {};
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(AppError::io(ec.value()));
  return {};
}

}  // namespace

Result<Project> import_manuscript(AppState& state, const std::string& project_id, const std::filesystem::path& path) {
  auto manuscript = read_manuscript_file(path);
  if (!manuscript) return fail(std::move(manuscript.error()));
  // Files written for a project that does not exist would only be left behind.
  if (auto exists = load_project(state, project_id); !exists) return fail(std::move(exists.error()));
  auto dir = project_dir(state, project_id);
  if (!dir) return fail("project folder name refused");
  if (auto made = create_dir_all(*dir); !made) return fail(std::move(made.error()));

  const std::filesystem::path copy = *dir / ("manuscript." + manuscript->format);
  if (auto copied = copy_manuscript(path, copy); !copied) return fail(std::move(copied.error()));
  if (auto written = write_file_atomic(*dir / "manuscript.txt", manuscript->text); !written) {
    return fail(std::move(written.error()));
  }
  {
    MutexLock lk(state.db_lock);
    auto updated = state.db.execute(
        "UPDATE projects SET source_path=?1, source_format=?2, "
        "title=CASE WHEN title='' OR title='Untitled' THEN ?3 ELSE title END, "
        "author=CASE WHEN author='' THEN ?4 ELSE author END, status='imported', updated_at=?5 WHERE id=?6",
        {copy.string(), manuscript->format, manuscript->title, manuscript->author, now_rfc3339(), project_id});
    if (!updated) return fail(std::move(updated.error()));
  }
  return get_project(state, project_id);
}

}  // namespace qlm::manuscript

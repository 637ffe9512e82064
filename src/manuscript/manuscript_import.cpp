#include "manuscript/manuscript_import.hpp"

#include <mutex>

#include "db/project_status.hpp"
#include "manuscript/manuscript_reader.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"

namespace qlm::manuscript {
Result<Project> import_manuscript(AppState& state, const std::string& project_id, const std::filesystem::path& path) {
  // A FIFO or a device would hold the command thread (and every screen) or never end.
  QLM_TRY(require_regular_file(path));
  auto manuscript = read_manuscript_file(path, state.config.debug_drops);
  if (!manuscript) return fail(std::move(manuscript.error()));
  // Files written for a project that does not exist would only be left behind.
  if (auto exists = load_project(state, project_id); !exists) return fail(std::move(exists.error()));
  auto dir = project_dir(state, project_id);
  if (!dir) return fail("project folder name refused");
  if (auto made = create_dir_all(*dir); !made) return fail(std::move(made.error()));

  // The copy, the text and the row change together or not at all: a full disk halfway
  // must not leave a new copy beside the old text, or a row that vouches for either.
  const std::filesystem::path copy = *dir / ("manuscript." + manuscript->format);
  FileSetReplacement files;
  QLM_TRY(files.stage_copy(copy, path));
  QLM_TRY(files.stage(*dir / "manuscript.txt", manuscript->text));
  QLM_TRY(files.commit());
  {
    DbLock lk(state);
    // The source named is the file the user chose; the copy is the project's own business.
    auto updated = record_project_source(state.db, project_id,
                                         {std::filesystem::absolute(path).lexically_normal().string(),
                                          manuscript->format, manuscript->title, manuscript->author});
    if (!updated) {
      files.undo();
      return fail(std::move(updated.error()));
    }
  }
  return get_project(state, project_id);
}

}  // namespace qlm::manuscript

#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/project.hpp"
#include "export/store_packs.hpp"

namespace qlm::commands {

void register_export_commands() {
  // Rebuilt from the folder on disk each time, so the answer shows the export as it is now.
  register_handler("last_pack_export", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project_id = QLM_TRY(args.text("projectId"));
    auto project = QLM_TRY(load_project(st, project_id));
    auto last = delivery::last_export_in(project.output_dir);
    if (!last) return nullptr;
    return delivery::serialize_export_result(*last);
  });
}

}  // namespace qlm::commands

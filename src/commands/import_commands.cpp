// The manuscript import command: read the arguments, hand the file to the importer, answer
// the project.
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/project.hpp"
#include "manuscript/manuscript_import.hpp"

namespace qlm::commands {

void register_import_commands() {
  register_handler("import_manuscript", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("projectId"));
    auto path = QLM_TRY(args.path("path"));
    return project_to_json(QLM_TRY(manuscript::import_manuscript(st, id, path)));
  });
}

}  // namespace qlm::commands

// The manuscript import command: read the arguments, hand the file to the importer, answer
// the project.
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/project.hpp"
#include "manuscript/manuscript_import.hpp"

namespace qlm::commands {

void register_import_commands() {
  register_handler("import_manuscript", [](AppState& st, const Args& args) -> Result<Json> {
    auto id = args.text("projectId");
    if (!id) return fail(std::move(id.error()));
    auto path = args.text("path");
    if (!path) return fail(std::move(path.error()));
    auto project = manuscript::import_manuscript(st, *id, *path);
    if (!project) return fail(std::move(project.error()));
    return project_to_json(*project);
  });
}

}  // namespace qlm::commands

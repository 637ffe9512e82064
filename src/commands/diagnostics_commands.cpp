/*
 * Registers the command that exports diagnostics, with an optional project id, and answers the
 * resulting path through utf8_lossy, since a path's bytes need not be UTF-8.
 */
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "diagnostics/diagnostic_bundle.hpp"
#include "util/utf8_text.hpp"

namespace qlm::commands {

void register_diagnostics_commands() {
  register_handler("export_diagnostics", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.opt_text("projectId"));
    return utf8_lossy(QLM_TRY(diagnostics::export_diagnostics(st, project)).string());
  });
}

}  // namespace qlm::commands

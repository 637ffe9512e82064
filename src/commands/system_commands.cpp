// The shell's own commands: the update check (without the application state) and showing
// a folder or a file the studio wrote.
#include "app/dispatcher.hpp"
#include "app/update_check.hpp"
#include "commands/registry.hpp"
#include "db/project.hpp"
#include "platform/opener.hpp"

namespace qlm::commands {

void register_system_commands() {
  register_stateless_handler("check_for_updates", Mode::Sync, [](const Args&) -> Result<Json> {
    return update_check_to_json(QLM_TRY(check_for_updates(update_feed_url())));
  });

  register_handler("open_export_folder", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto reveal = QLM_TRY(args.opt_bool("reveal"));
    // A full path only: a relative one would name a place under wherever the studio started.
    auto path = QLM_TRY(args.folder("path"));
    QLM_TRY(platform::show_path(path.string(), reveal.value_or(false), QLM_TRY(studio_output_folders(st))));
    return nullptr;
  });
}

}  // namespace qlm::commands

// The shell's own commands: the update check and showing a folder. Neither needs the
// application state.
#include <sys/stat.h>

#include "app/dispatcher.hpp"
#include "app/update_check.hpp"
#include "commands/registry.hpp"
#include "platform/opener.hpp"

namespace qlm::commands {

void register_system_commands() {
  register_stateless_handler("check_for_updates", Mode::Sync, [](const Args&) -> Result<Json> {
    return update_check_to_json(QLM_TRY(check_for_updates(update_feed_url())));
  });

  register_stateless_handler("open_export_folder", Mode::Sync, [](const Args& args) -> Result<Json> {
    auto path = QLM_TRY(args.path("path"));
    auto reveal = QLM_TRY(args.opt_bool("reveal"));
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return fail("Path does not exist");
    QLM_TRY(reveal.value_or(false) ? platform::reveal_path(path) : platform::open_path(path));
    return nullptr;
  });
}

}  // namespace qlm::commands

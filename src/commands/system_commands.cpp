// The shell's own commands: the update check and showing a folder. Neither needs the
// application state.
#include <sys/stat.h>

#include "app/dispatcher.hpp"
#include "app/update_check.hpp"
#include "commands/registry.hpp"
#include "platform/opener.hpp"

namespace qlm::commands {

void register_system_commands() {
  register_stateless_handler("check_for_updates", [](const Args&) -> Result<Json> {
    auto r = check_for_updates(update_feed_url());
    if (!r) return fail(std::move(r.error()));
    return update_check_to_json(*r);
  });

  register_stateless_handler("open_export_folder", [](const Args& args) -> Result<Json> {
    auto path = args.text("path");
    if (!path) return fail(std::move(path.error()));
    auto reveal = args.opt_bool("reveal");
    if (!reveal) return fail(std::move(reveal.error()));
    struct stat st{};
    if (path->empty() || ::stat(path->c_str(), &st) != 0) return fail("Path does not exist");
    auto r = reveal->value_or(false) ? platform::reveal_path(*path) : platform::open_path(*path);
    if (!r) return fail(std::move(r.error()));
    return nullptr;
  });
}

}  // namespace qlm::commands

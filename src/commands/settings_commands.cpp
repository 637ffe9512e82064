#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/store.hpp"

namespace qlm::commands {

void register_settings_commands() {
  register_handler("get_settings", Mode::Sync, [](AppState& st, const Args&) -> Result<Json> {
    return settings_to_json(st.settings_copy());
  });

  register_handler("update_settings", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    const nlohmann::json* raw = QLM_TRY(args.record("settings", "AppSettings"));
    auto settings = settings_from_json(*raw);
    if (!settings) return fail(args.error("settings", settings.error().what()));
    // The two paths of the record reach the file system: a NUL would cut them short there.
    for (const std::string* p : {&settings->output_dir, settings->llm_model_path ? &*settings->llm_model_path : nullptr}) {
      if (p && p->find('\0') != std::string::npos)
        return fail(args.error("settings", "a path must not hold a NUL character"));
    }
    QLM_TRY(check_settings_change(st.settings_copy(), *settings));
    // Saved before anything changes in memory: a failed save leaves both as they were.
    QLM_TRY(save_settings(st, *settings));
    {
      MutexLock lk(st.settings_lock);
      st.settings = clone_app_settings(*settings);
    }
    return settings_to_json(*settings);
  });
}

}  // namespace qlm::commands

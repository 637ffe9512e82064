/*
 * Copies the settings under their lock, so callers read them unlocked.
 */
#include "db/state.hpp"

namespace qlm {

AppSettings AppState::settings_copy() {
  std::lock_guard lk(settings_lock);
  return clone_app_settings(settings);
}

}  // namespace qlm

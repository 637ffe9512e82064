#include "db/state.hpp"

#include <signal.h>

namespace qlm {

VoiceEngineHandle::~VoiceEngineHandle() {
  pid_t pid = live_pid.exchange(-1);
  if (!child) return;
  // Only the last reference of the handle goes here, at exit: the engine is killed but not
  // waited for.
  if (pid > 0 && pid == child->pid()) child->signal(SIGKILL);
  child->release();
}

void stop_voice_engine(VoiceEngineHandle& handle) {
  if (!handle.child) return;
  pid_t expected = handle.child->pid();
  if (!handle.child->reaped() && expected > 0 && handle.live_pid.compare_exchange_strong(expected, -1))
    handle.child->kill();
  else
    handle.child->release();
  handle.child.reset();
}

void kill_voice_engine_now(VoiceEngineHandle& handle) { kill_and_reap(handle.live_pid.exchange(-1)); }

AppSettings AppState::settings_copy() {
  std::lock_guard lk(settings_lock);
  return clone_app_settings(settings);
}

}  // namespace qlm

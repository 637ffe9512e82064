#include "db/state.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace qlm {
namespace {
void close_pipes(EngineChild& c) {
  for (int* fd : {&c.stdin_fd, &c.stdout_fd, &c.stderr_fd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}
}  // namespace

VoiceEngineHandle::~VoiceEngineHandle() {
  pid_t pid = live_pid.exchange(-1);
  if (pid > 0) ::kill(pid, SIGKILL);
  if (child) close_pipes(*child);
}

void stop_voice_engine(VoiceEngineHandle& handle) {
  if (!handle.child) return;
  EngineChild& c = *handle.child;
  pid_t expected = c.pid;
  // Whoever swaps the mirror first does the kill and the reaping.
  if (!c.reaped && c.pid > 0 && handle.live_pid.compare_exchange_strong(expected, -1)) {
    ::kill(c.pid, SIGKILL);
    int status = 0;
    while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {}
  }
  close_pipes(c);
  handle.child.reset();
}

void kill_voice_engine_now(VoiceEngineHandle& handle) {
  pid_t pid = handle.live_pid.exchange(-1);
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

AppSettings AppState::settings_copy() {
  std::lock_guard lk(settings_lock);
  return clone_app_settings(settings);
}

}  // namespace qlm

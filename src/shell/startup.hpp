#pragma once
// The program's life from the entry to the exit, for the two ways that serve the page:
// the desktop window (`quillmere`, `--automation`) and `--serve [--port N]`.
// Order: logging, the command table, the configuration (built on a thread with an 8 MiB
// stack), the window when there is a display, the setup hook (before any command), the
// voice engine's warm start, the loopback server, then the GTK loop or the wait for
// SIGINT/SIGTERM. At exit the window state is written, then the voice engine is killed
// without waiting for its lock (a narration may hold it for minutes).
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "db/state.hpp"
#include "util/config.hpp"

namespace qlm::shell {

// The window prefers one port from run to run, because the page's local storage belongs
// to its origin (host and port); another is taken when it is busy.
inline constexpr uint16_t kWindowPort = 18766;

struct StartOptions {
  bool serve = false;
  bool automation = false;
  std::optional<uint16_t> port;  // --port N (0 = any free port)
};

// The start every road of the program shares, `invoke` included, in this order: the
// development .env files (app/setup load_development_env), the one read of the
// configuration (read_config), its hand-out to the lookups that keep it (hand_out_config),
// logging to `log_out` with the .env notes, the update feed's address and the command
// table. Answers the configuration, which the caller passes to setup_app.
Config start_up(std::FILE* log_out);

// Reads the arguments after the program name: --serve, --port N, --automation.
Result<StartOptions> parse_start_options(const std::vector<std::string>& args);

// Runs `job` on a new thread with an 8 MiB stack and waits for it. Fails with
// "unable to create thread with 8MiB stack: REASON".
Status run_on_large_stack(const char* thread_name, const std::function<void()>& job);

// Kills the voice engine without waiting for the handle's lock, then tidies the handle
// when the lock is free. Safe with no engine running.
void stop_engine_at_exit(AppState& state);

// The quit path's last step before the process ends: the children of running commands get
// SIGTERM (SIGKILL after the grace) and the working files they were making are removed.
void stop_children_and_remove_working_files();

// Runs the program; ends the process itself. Start-up failures print their message on
// standard error and end with status 1.
[[noreturn]] void run_app(int argc, char** argv, const StartOptions& options);

}  // namespace qlm::shell

// Quillmere: the desktop window (`quillmere`, `--automation`), `--serve [--port N]` (the
// same page for any browser) and `invoke COMMAND [JSON]` (one command for scripts and tests).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <string>
#include <vector>


#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "app/setup.hpp"
#include "shell/startup.hpp"
#include "util/mutex.hpp"
#include "util/process.hpp"

namespace {

// `invoke` runs one command to its end; stopped by SIGTERM or SIGINT, it stops that
// command's children and removes their working files first. The signals are blocked
// before any thread starts, so only this thread takes them (children start unblocked).
void stop_cleanly_on_quit_signals() {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &quit, nullptr) != 0) return;
  std::thread([quit] {
    int sig = 0;
    if (sigwait(&quit, &sig) != 0) return;
    qlm::shell::stop_children_and_remove_working_files();
    std::fflush(nullptr);
    std::_Exit(128 + sig);
  }).detach();
}

int run_invoke(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: quillmere invoke COMMAND [JSON]\n";
    return 2;
  }
  std::string name = argv[2];
  nlohmann::json payload = nlohmann::json::object();
  if (argc >= 4) {
    if (!qlm::json_depth_within(argv[3])) {
      std::cerr << "invalid JSON arguments: " << qlm::json_too_deep_text() << "\n";
      return 2;
    }
    auto parsed = qlm::parse_command_payload(name, argv[3]);
    if (!parsed) {
      std::cerr << parsed.error().what() << "\n";
      return 2;
    }
    payload = std::move(*parsed);
  }
  stop_cleanly_on_quit_signals();
  // Standard output carries nothing but the answer: the log goes to standard error.
  const qlm::Config config = qlm::shell::start_up(stderr);
  auto state = qlm::setup_app(config);
  if (!state) {
    std::cerr << "Failed to setup app: error encountered during setup hook: " << state.error().what() << "\n";
    return 1;
  }
  // Long work says how far it is on standard error, a stage line each time it moves on.
  // Reports may come from several threads of one check at once.
  struct StageLines {
    qlm::Mutex lock;
    std::string last GUARDED_BY(lock);
  } lines;
  const int listener = qlm::events::add_listener([&lines](const std::string& event, const qlm::Json& p) {
    if (event != qlm::events::kWorkProgress) return;
    std::string line = qlm::events::work_progress_line(p);
    qlm::MutexLock lk(lines.lock);
    if (line == lines.last) return;
    lines.last = line;
    std::cerr << line << std::endl;
  });
  qlm::Answer answer = qlm::invoke_and_wait(state->get(), name, std::move(payload));
  qlm::events::remove_listener(listener);
  // Stopped by a signal: the command failed because its children were stopped; the quit
  // thread is removing their working files and ends the process with the signal's status.
  if (qlm::children_stopping()) {
    for (;;) ::pause();
  }
  if (answer.ok) {
    std::cout << answer.json << "\n";
    return 0;
  }
  // The failure is a JSON string; print its text.
  std::cerr << nlohmann::json::parse(answer.json).get<std::string>() << "\n";
  return 1;
}

constexpr const char* kUsage =
    "usage: quillmere                    the desktop window\n"
    "       quillmere --serve [--port N] the page for a browser (port 0 = any free port)\n"
    "       quillmere --automation       the window, drivable by WebKitWebDriver\n"
    "       quillmere invoke COMMAND [JSON]\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "invoke") return run_invoke(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  auto options = qlm::shell::parse_start_options(args);
  if (!options) {
    std::cerr << options.error().what() << "\n" << kUsage;
    return 2;
  }
  qlm::shell::run_app(argc, argv, *options);
}

#include "shell/startup.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/events.hpp"
#include "app/logging.hpp"
#include "app/setup.hpp"
#include "app/update_check.hpp"
#include "commands/registry.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/permissions.hpp"
#include "shell/server.hpp"
#include "shell/window.hpp"
#include "tts/engine_process.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"

namespace qlm::shell {
namespace {

int g_quit_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  char c = 1;
  // Only async-signal-safe calls here; a full pipe already holds a wake-up.
  [[maybe_unused]] ssize_t n = ::write(g_quit_pipe[1], &c, 1);
}

// A handler rather than a blocked mask: it works whichever thread the signal lands on,
// including threads that libraries start on their own.
void install_quit_handlers() {
  if (::pipe2(g_quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa{};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

void wait_for_quit_signal() {
  for (;;) {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(g_quit_pipe[0], &fds);
    int r = ::select(g_quit_pipe[0] + 1, &fds, nullptr, nullptr, nullptr);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ::pause();
      continue;
    }
    char c;
    if (::read(g_quit_pipe[0], &c, 1) == 1) return;
  }
}

[[noreturn]] void die(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Worker threads may still be inside a command that uses the state; tearing shared
// objects down under them would be worse than letting the process end (SQLite's journal
// keeps the store whole).
[[noreturn]] void finish(int code) {
  spdlog::default_logger()->flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

// Each open connection of the loopback server takes two descriptors (its socket and the
// head deadline's copy): the soft limit goes up to the hard one (at most 65,536), so that
// the server's connection limit, not a default of 1,024 descriptors, is what binds.
void raise_descriptor_limit() {
  struct rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  const rlim_t want = std::min<rlim_t>(rl.rlim_max, 65536);
  if (rl.rlim_cur >= want) return;
  rl.rlim_cur = want;
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace

Result<StartOptions> parse_start_options(const std::vector<std::string>& args) {
  StartOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--serve") {
      o.serve = true;
    } else if (a == "--automation") {
      o.automation = true;
    } else if (a == "--port" || a.starts_with("--port=")) {
      std::string value;
      if (a == "--port") {
        if (i + 1 >= args.size()) return fail("--port needs a number");
        value = args[++i];
      } else {
        value = a.substr(7);
      }
      unsigned v = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec != std::errc() || p != value.data() + value.size() || v > 65535) {
        return fail("--port needs a number from 0 to 65535, not " + value);
      }
      o.port = static_cast<uint16_t>(v);
    } else {
      return fail("unknown argument " + a);
    }
  }
  if (o.serve && o.automation) return fail("--automation drives the window; it does not go with --serve");
  return o;
}

Status run_on_large_stack(const char* thread_name, const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread{};
  struct Job {
    const std::function<void()>* fn;
  } j{&job};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          (*static_cast<Job*>(p)->fn)();
          return nullptr;
        },
        &j);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, thread_name);
  pthread_join(thread, nullptr);
  return {};
}

void stop_children_and_remove_working_files() {
  // A mastering or a synthesis still running would go on writing after we are gone and
  // leave its working file (as large as a chapter) where nothing ever removes it.
  stop_running_children();
  remove_working_files();
}

void stop_engine_at_exit(AppState& state) {
  if (!state.engine) return;
  kill_voice_engine_now(*state.engine);
  if (state.engine->lock.try_lock()) {
    stop_voice_engine(*state.engine);
    state.engine->lock.unlock();
  }
}

Config start_up(std::FILE* log_out) {
  const std::vector<std::string> env_notes = load_development_env();
  Config config = read_config();
  hand_out_config(config);
  logging::init_logging(log_out, config);
  for (const auto& note : env_notes) spdlog::warn("{}", note);
  set_update_feed(config);
  commands::register_all_commands();
  return config;
}

void run_app(int argc, char** argv, const StartOptions& options) {
  const Config config = start_up(stdout);
  ::signal(SIGPIPE, SIG_IGN);
  raise_descriptor_limit();

  bool window = !options.serve;
  const WindowModule* wm = nullptr;
  if (window) {
    if (auto m = load_window_module(); m) {
      wm = *m;
    } else {
      std::fprintf(stderr, "The window cannot be shown (%s): carrying on without it.\n", m.error().what().c_str());
      window = false;
    }
  }
  if (window && !wm->open_display(&argc, &argv)) {
    std::fprintf(stderr, "No display is available: carrying on without a window; open the address below in a browser.\n");
    window = false;
  }
  if (!window) install_quit_handlers();

  std::filesystem::path data_dir = resolve_data_dir().value_or(std::filesystem::path());
  AppContext context;
  if (auto r = run_on_large_stack("app-config", [&] { context = generate_context(data_dir); }); !r) {
    die(r.error().what());
  }

  DesktopWindow* win = nullptr;
  std::filesystem::path state_file = context.folders.config / kWindowStateFile;
  if (window) {
    // The web view would otherwise create the data folder first, open to everyone.
    if (!data_dir.empty()) (void)create_dir_all(data_dir, 0700);
    WindowOptions wo;
    wo.config = context.window;
    wo.web_data_dir = data_dir / "webview";
    wo.web_cache_dir = context.folders.cache / "webview";
    WindowStates saved = read_window_states(state_file);
    if (auto it = saved.find(context.window.label); it != saved.end()) wo.saved = it->second;
    wo.automation = options.automation;
    if (const EmbeddedAsset* icon = find_asset(context.assets, kWindowIconAsset);
        icon && icon->path == kWindowIconAsset) {
      wo.icon_png = decompress_asset(*icon).value_or(std::string());
    }
    wo.emit = [](const std::string& name, const Json& payload) { events::emit(name, payload); };
    wo.link_allowed = [](std::string_view url) { return link_allowed(url); };
    win = wm->create_window(wo);
  }

  auto state = setup_app(config);
  if (!state) die("Failed to setup app: error encountered during setup hook: " + state.error().what());
  // Only the window and --serve keep the state for the rest of the process, so only they
  // warm the engine; `invoke` runs its one command without it.
  start_warm_start_thread(**state, warm_voice_engine_on_launch);

  DesktopHooks hooks;
  ServerConfig cfg;
  cfg.state = state->get();
  cfg.context = &context;
  if (window) {
    hooks = wm->desktop_hooks(*win);
    cfg.hooks = &hooks;
    cfg.port = options.port.value_or(kWindowPort);
    cfg.any_port_when_taken = !options.port.has_value();
  } else {
    cfg.port = options.port.value_or(0);
    // A browser keeps cookies apart by host name, not by port: a name of this run's own
    // keeps the token's cookie from every other server on 127.0.0.1.
    cfg.own_host_name = true;
  }
  auto server = start_loopback_server(cfg);
  if (!server) die("Failed to start the loopback server: " + server.error().what());

  int code = 0;
  if (window) {
    wm->load_start_url(*win, start_url(**server));
    WindowState final_state;
    code = wm->run_window_loop(*win, final_state);
    // Written before the engine is stopped; a failed write does not hold the exit.
    WindowStates all = read_window_states(state_file);
    all[context.window.label] = final_state;
    if (auto r = write_window_states(state_file, all); !r) spdlog::warn("cannot write the window state: {}", r.error().what());
  } else {
    std::printf("Quillmere is ready at %s\n", start_url(**server).c_str());
    std::fflush(stdout);
    wait_for_quit_signal();
  }
  spdlog::info("shutting down");
  stop_engine_at_exit(**state);
  stop_children_and_remove_working_files();
  finish(code);
}

}  // namespace qlm::shell

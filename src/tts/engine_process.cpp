#include "tts/engine_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "util/tools.hpp"
#include "platform/machine.hpp"
#include "tts/engine_protocol.hpp"
#include "util/number_text.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/secret.hpp"
#include "util/unicode_text.hpp"


namespace qlm {
namespace {

constexpr int kProbes = 40;

// Where Debian's python3-pocketsphinx puts the module /usr/bin/python3 imports.
constexpr const char* kDebianPocketsphinx = "/usr/lib/python3/dist-packages/pocketsphinx/__init__.py";
constexpr auto kProbeSleep = std::chrono::milliseconds(150);

bool probe_until_alive(const EngineLink& engine) {
  for (int i = 0; i < kProbes; ++i) {
    std::this_thread::sleep_for(kProbeSleep);
    if (engine_ping(engine)) return true;
  }
  return false;
}

// Health checks, 150 ms apart, until one is answered or `window` has passed.
bool answers_within(const EngineLink& engine, std::chrono::milliseconds window) {
  const auto deadline = std::chrono::steady_clock::now() + window;
  do {
    if (engine_ping(engine)) return true;
    std::this_thread::sleep_for(kProbeSleep);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// What became of a child just started while it was probed.
enum class StartOutcome { Answered, Exited, Silent };

// The probes of a fresh child (as probe_until_alive), ended early when the child exits: it
// could not listen on its port, or could not run at all.
StartOutcome probe_new_child(VoiceEngineHandle& h) REQUIRES(h.lock) {
  for (int i = 0; i < kProbes; ++i) {
    std::this_thread::sleep_for(kProbeSleep);
    if (engine_ping(h.link())) return StartOutcome::Answered;
    if (poll_engine_child(h) == ChildState::Exited) return StartOutcome::Exited;
  }
  return StartOutcome::Silent;
}

std::string port_taken_note(uint16_t set_port, uint16_t run_port) {
  return "Port " + std::to_string(set_port) +
         " (the voice engine's port in Settings) is in use by another program, so this studio's engine listens on "
         "port " +
         std::to_string(run_port) + " for this run.";
}

// Standard error of the child: logs/voice-engine.log beside the models folder, appended;
// the null device when the folder or file cannot be made.
UniqueFd open_engine_log(const fs::path& models_dir) {
  if (models_dir.has_parent_path()) {
    fs::path logs = models_dir.parent_path() / "logs";
    (void)create_dir_all(logs);
    UniqueFd fd(::open((logs / "voice-engine.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (fd) return fd;
  }
  return UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
}

// Starts the server detached from our pipes: standard input inherited, output discarded,
// error to the engine log. Answers the child or the system's error.
// (The interpreter is a path, or a bare name already missing from PATH: not found either way.)
Result<ChildProcess> spawn_engine(std::vector<std::string> argv, const std::map<std::string, std::string>& env_set,
                                  const fs::path& models_dir) {
  UniqueFd log = open_engine_log(models_dir);
  ChildSpec spec;
  spec.argv = std::move(argv);
  spec.env_set = env_set;
  spec.out = ChildStream::null();
  if (log) spec.err = ChildStream::to_fd(log.get());
  return ChildProcess::start(spec);
}

}  // namespace

// Looks at the child without reaping it first, so a quit that kills it through the
// mirrored pid and this poll never both reap (and never signal a recycled pid).
ChildState poll_engine_child(VoiceEngineHandle& h) {
  if (!h.child || h.child->reaped()) return ChildState::Exited;
  ChildProcess& c = *h.child;
  ChildState seen = c.peek();
  if (seen != ChildState::Exited) return seen;
  pid_t expected = c.pid();
  if (h.live_pid.compare_exchange_strong(expected, -1)) c.wait();
  else c.release();
  return ChildState::Exited;
}

bool neural_engine_installed(const fs::path& data_dir) {
  return is_regular_file_followed(data_dir / "venv" / "bin" / "python") &&
         is_regular_file_followed(data_dir / "venv" / ".qlm-neural-ok");
}

std::optional<fs::path> stock_engine_interpreter() {
  const fs::path python = "/usr/bin/python3";
  if (!is_regular_file_followed(python)) return std::nullopt;
  // The server finds flite on the PATH it inherits.
  if (!search_path("flite")) return std::nullopt;
  if (!is_regular_file_followed(kDebianPocketsphinx)) return std::nullopt;
  return python;
}

bool voice_engine_installed(const fs::path& data_dir) {
  return neural_engine_installed(data_dir) || stock_engine_interpreter().has_value();
}

fs::path voice_engine_script_path() { return private_file("chatterbox_server.py"); }

std::string choose_engine_interpreter() {
  if (auto v = tool_override("QLM_SIDECAR_PYTHON");
      v && is_valid_utf8(*v) && !is_blank(*v) && is_regular_file_followed(*v))
    return *v;
  std::vector<fs::path> candidates;
  if (auto data = resolve_data_dir()) candidates.push_back(*data / "venv" / "bin" / "python");
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) {
    candidates.push_back(cwd / "sidecar" / ".venv" / "bin" / "python");
    candidates.push_back(cwd / ".." / "sidecar" / ".venv" / "bin" / "python");
  }
  for (const auto& c : candidates)
    if (is_regular_file_followed(c)) return c.string();
  if (auto stock = stock_engine_interpreter()) return stock->string();
  if (auto p = search_path("python3")) return p->string();
  if (auto p = search_path("python")) return p->string();
  return "python3";
}

std::pair<double, double> accelerator_memory_ratios(uint64_t memory_bytes) {
  double r = 5368709120.0 / (static_cast<double>(memory_bytes) * 0.78);
  if (r < 0.05) r = 0.05;
  if (r > 0.85) r = 0.85;
  return {r, std::max(r * 0.5, 0.04)};
}

std::optional<std::string> prepend_path(const std::string& folder, const std::optional<std::string>& inherited) {
  if (folder.empty() || folder.find(':') != std::string::npos) return inherited;
  if (!inherited || inherited->empty()) return folder;
  return folder + ":" + *inherited;
}

std::map<std::string, std::string> engine_environment() {
  std::map<std::string, std::string> env;
  const fs::path& ffmpeg = init_ffmpeg_path();
  env["QLM_FFMPEG"] = ffmpeg.string();
  env["QLM_FFPROBE"] = init_ffprobe_path().string();
  env["TQDM_DISABLE"] = "1";
  std::optional<std::string> inherited = tool_search_path();
  if (inherited && !is_valid_utf8(*inherited)) inherited.reset();
  std::optional<std::string> path = prepend_path(ffmpeg.parent_path().string(), inherited);
  auto whisper = find_whisper_binary();
  if (whisper) path = prepend_path(whisper->parent_path().string(), path);
  if (path) env["PATH"] = *path;
  auto [high, low] = accelerator_memory_ratios(physical_memory_bytes());
  env["PYTORCH_MPS_HIGH_WATERMARK_RATIO"] = fixed_decimal(high, 4);
  env["PYTORCH_MPS_LOW_WATERMARK_RATIO"] = fixed_decimal(low, 4);
  env["PYTORCH_ENABLE_MPS_FALLBACK"] = "1";
  env["TOKENIZERS_PARALLELISM"] = "false";
  env["QLM_MEM_BUDGET_GB"] = "8";
  if (whisper) env["QLM_WHISPER"] = whisper->string();
  return env;
}

std::vector<std::string> engine_command(const std::string& interpreter, const fs::path& script,
                                        const VoiceEngineHandle& handle, uint16_t port) {
  return {interpreter,    script.string(),
          "--port",       std::to_string(port),
          "--models-dir", handle.models_dir.string(),
          "--parent-pid", std::to_string(::getpid())};
}

bool loopback_port_free(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return true;  // nothing to tell: the engine's own start will say
  // As the engine binds: a port whose last connections still linger is free to it.
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

std::optional<uint16_t> spare_loopback_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return std::nullopt;
  return ntohs(a.sin_port);
}

namespace {

// Starts a child and probes it. The set port held by another program (another studio's
// engine, which this studio cannot use, or anything else) gives this start a spare port;
// a child that exits while it is probed (the port taken in the meantime, most often) gets
// one more start.
Status start_engine(VoiceEngineHandle& handle, const fs::path& script) REQUIRES(handle.lock) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint16_t port = handle.port;
    std::optional<std::string> port_note;
    if (port == 0 || !loopback_port_free(port)) {
      auto spare = spare_loopback_port();
      if (!spare) return fail(AppError::io(std::string("no free loopback port for the voice engine")));
      port_note = port_taken_note(handle.port, *spare);
      port = *spare;
    }
    // Each start has its own secret, handed over in the child's environment (never on its
    // command line, which every local user can read).
    auto secret = random_hex(32);
    if (!secret) return fail(std::move(secret.error()));
    std::map<std::string, std::string> env = engine_environment();
    env[kEngineSecretVariable] = *secret;
    auto child = spawn_engine(engine_command(choose_engine_interpreter(), script, handle, port), env,
                              handle.models_dir);
    if (!child) return fail(std::move(child.error()));
    handle.set_link(port, std::move(*secret), std::move(port_note));
    // The earlier child's descriptors are released; the process itself is not signalled.
    if (handle.child) handle.child->release();
    const pid_t pid = child->pid();
    handle.child = std::move(*child);
    handle.live_pid.store(pid);
    handle.answered = false;
    switch (probe_new_child(handle)) {
      case StartOutcome::Answered: handle.answered = true; return {};
      case StartOutcome::Silent: return fail(kEngineStillStarting);
      case StartOutcome::Exited: break;
    }
  }
  return fail(kEngineStoppedAtStart);
}

Status ensure_running(VoiceEngineHandle& handle, const fs::path& script) REQUIRES(handle.lock) {
  if (engine_ping(handle.link())) {
    handle.answered = true;
    return {};
  }
  if (handle.child && !handle.child->reaped() && poll_engine_child(handle) == ChildState::Running) {
    if (!handle.answered) {
      if (!probe_until_alive(handle.link())) return fail(kEngineStillStarting);
      handle.answered = true;
      return {};
    }
    // It answered before: silent through the whole window, it is stuck (stopped, swapped
    // out, wedged) and would hold every request. It is stopped; the next request starts
    // another.
    if (answers_within(handle.link(), handle.answer_window)) return {};
    stop_voice_engine(handle);
    return fail(kEngineDoesNotAnswer);
  }
  return start_engine(handle, script);
}

}  // namespace

Status ensure_voice_engine(VoiceEngineHandle& handle, const fs::path& script) {
  Status ready = ensure_running(handle, script);
  handle.set_start_problem(ready ? std::nullopt : std::optional<std::string>(ready.error().what()));
  return ready;
}

void warm_voice_engine_on_launch(AppState& state) {
  if (!voice_engine_installed(state.data_dir)) return;
  fs::path script = voice_engine_script_path();
  std::shared_ptr<VoiceEngineHandle> engine = state.engine;
  MutexLock lk(engine->lock);
  (void)ensure_voice_engine(*engine, script);
}


}  // namespace qlm

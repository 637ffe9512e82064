#include "tts/engine_process.hpp"

#include <fcntl.h>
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
                                        const VoiceEngineHandle& handle) {
  return {interpreter, script.string(), "--port", std::to_string(handle.port), "--models-dir",
          handle.models_dir.string(), "--parent-pid", std::to_string(::getpid())};
}

Status ensure_voice_engine(VoiceEngineHandle& handle, const fs::path& script) {
  if (engine_ping(handle.link())) return {};
  if (handle.child && !handle.child->reaped()) {
    if (poll_engine_child(handle) == ChildState::Running) {
      if (probe_until_alive(handle.link())) return {};
      return fail(kEngineStillStarting);
    }
  }
  // Each start has its own secret, handed over in the child's environment (never on its
  // command line, which every local user can read).
  auto secret = random_hex(32);
  if (!secret) return fail(std::move(secret.error()));
  std::map<std::string, std::string> env = engine_environment();
  env[kEngineSecretVariable] = *secret;
  auto child = spawn_engine(engine_command(choose_engine_interpreter(), script, handle), env, handle.models_dir);
  if (!child) return fail(std::move(child.error()));
  handle.set_secret(std::move(*secret));
  // The earlier child's descriptors are released; the process itself is not signalled.
  if (handle.child) handle.child->release();
  const pid_t pid = child->pid();
  handle.child = std::move(*child);
  handle.live_pid.store(pid);
  if (probe_until_alive(handle.link())) return {};
  return fail(kEngineStillStarting);
}

void warm_voice_engine_on_launch(AppState& state) {
  if (!voice_engine_installed(state.data_dir)) return;
  fs::path script = voice_engine_script_path();
  std::shared_ptr<VoiceEngineHandle> engine = state.engine;
  MutexLock lk(engine->lock);
  (void)ensure_voice_engine(*engine, script);
}


}  // namespace qlm

#include "status/model_status.hpp"

#include <sys/stat.h>


#include "util/tools.hpp"
#include "llm/gateway.hpp"
#include "llm/llama_tool.hpp"
#include "llm/llm_client.hpp"
#include "llm/model_download.hpp"
#include "tts/asr.hpp"
#include "tts/engine_process.hpp"
#include "tts/engine_protocol.hpp"
#include "tts/installer.hpp"
#include "util/mutex.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"
#include "util/process.hpp"

namespace qlm {
namespace {


std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

// What the engine looked like the last time a report could take its lock. A report made
// while a narration holds the lock answers from this instead of waiting hours for it.
struct EngineFacts {
  std::optional<EngineStatus> status;
  bool starting = false;
};
Mutex g_facts_lock;
std::weak_ptr<VoiceEngineHandle> g_facts_owner GUARDED_BY(g_facts_lock);
EngineFacts g_facts GUARDED_BY(g_facts_lock);

void remember_engine_facts(const std::shared_ptr<VoiceEngineHandle>& engine, const EngineFacts& facts) {
  MutexLock lk(g_facts_lock);
  g_facts_owner = engine;
  g_facts = facts;
}

// Facts of this very handle only: a handle that has gone and another made in its place
// (tests, a reopened store) start from nothing.
EngineFacts recall_engine_facts(const std::shared_ptr<VoiceEngineHandle>& engine) {
  MutexLock lk(g_facts_lock);
  if (g_facts_owner.lock() == engine) return g_facts;
  return {};
}

EngineFacts probe_engine(VoiceEngineHandle& engine) REQUIRES(engine.lock) {
  EngineFacts facts;
  if (engine_ping(engine.link())) {
    if (engine.child) engine.answered = true;
    facts.status = engine_status(engine.link());
    return facts;
  }
  if (engine.child && !engine.child->reaped()) {
    // Alive but silent: still loading. Exited: its exit is recorded and it is not starting.
    if (poll_engine_child(engine) == ChildState::Running) facts.starting = !engine_ping(engine.link());
  }
  return facts;
}

// ffmpeg -version costs a few hundred milliseconds on a distribution build (it loads
// every codec library), and its answer can only change with the file itself: it is
// asked again only when the file's identity changes.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identity_of(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

FfmpegProbe run_ffmpeg_version(const fs::path& ffmpeg) {
  ProcessSpec spec;
  spec.argv = {ffmpeg.string(), "-version"};
  auto ran = run_process(spec);
  if (!ran) return {};
  return read_ffmpeg_version_output(ran->success(), ran->out);
}

// The last answer, and the file it came from.
struct FfmpegProbeCache {
  Mutex lock;
  std::optional<std::pair<fs::path, FileIdentity>> key GUARDED_BY(lock);
  FfmpegProbe answer GUARDED_BY(lock);
};

FfmpegProbe probe_ffmpeg(const fs::path& ffmpeg) {
  static FfmpegProbeCache cache;
  auto id = identity_of(ffmpeg);
  if (!id) {
    FfmpegProbe p = run_ffmpeg_version(ffmpeg);
    p.available = false;  // only a regular file counts as the tool
    return p;
  }
  {
    MutexLock lk(cache.lock);
    if (cache.key && cache.key->first == ffmpeg && cache.key->second == *id) return cache.answer;
  }
  FfmpegProbe p = run_ffmpeg_version(ffmpeg);
  MutexLock lk(cache.lock);
  cache.key = std::pair{ffmpeg, *id};
  cache.answer = p;
  return p;
}

std::optional<std::string> file_name_of(const std::optional<fs::path>& p) {
  if (!p || !p->has_filename()) return std::nullopt;
  return path_text(p->filename());
}

}  // namespace

bool tts_model_folder_ready(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::string name = utf8_lossy(it->path().filename().native());
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name == "READY" || name == "README.TXT") continue;
    struct stat followed{}, own{};
    if (::stat(it->path().c_str(), &followed) != 0 || !S_ISREG(followed.st_mode)) continue;
    if (::lstat(it->path().c_str(), &own) == 0 && own.st_size > 1024) return true;
  }
  return false;
}

FfmpegProbe read_ffmpeg_version_output(bool exited_ok, const std::string& standard_output) {
  FfmpegProbe p;
  p.available = exited_ok;
  if (!exited_ok) return p;
  std::string out = utf8_lossy(standard_output);
  std::string line = out.substr(0, out.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  constexpr std::string_view kPrefix = "ffmpeg version ";
  if (line.size() > 14 && line.starts_with(kPrefix)) {
    auto words = split_whitespace(std::string_view(line).substr(kPrefix.size()));
    p.version = words.empty() ? std::string() : std::string(words.front());
  }
  return p;
}

std::string python_available_text(const fs::path& data_dir, const Config& config) {
  if (auto host = find_host_python(config)) {
    return host->interpreter + " (" + std::to_string(host->major) + "." + std::to_string(host->minor) + ")";
  }
  if (is_regular_file_followed(data_dir / "runtime" / "python" / "bin" / "python3")) return "bundled runtime (3.12)";
  if (portable_python_offered(config)) return "will be downloaded (25 MB)";
  return "not found: install python3 and python3-venv";
}

ModelStatus compute_model_status(AppState& state) {
  // A report only looks: an engine installed without its stock voices gets them when the
  // user runs the install again (install_neural_engine), never from a poll.
  const fs::path data_dir = state.data_dir;

  ModelStatus s;
  const fs::path models = data_dir / "models";
  const std::optional<fs::path> local_model = llm::find_local_llm_model(state);
  const auto gateway = llm::gateway_config(state.settings_copy(), state.config);
  const std::optional<fs::path> llama = llm::llama_cli_path();

  s.helvaner_configured = gateway.has_value();
  s.llm_preferred = llm::llama_available(local_model) ? "llama.cpp" : !gateway ? "heuristic" : "helvaner";
  s.llm_model_name = file_name_of(local_model);
  s.tts_nano_installed = tts_model_folder_ready(models / "tts" / "chatterbox-nano");
  s.tts_turbo_installed = tts_model_folder_ready(models / "tts" / "chatterbox-turbo");

  std::shared_ptr<VoiceEngineHandle> engine = state.engine;
  EngineFacts facts;
  if (engine->lock.try_lock()) {
    facts = probe_engine(*engine);
    engine->lock.unlock();
    remember_engine_facts(engine, facts);
  } else {
    // A narration holds the lock, so the engine runs: it answers status requests while it
    // speaks, and its own answer beats both the remembered one and the fallback guess.
    if (engine_ping(engine->link())) {
      if (auto st = engine_status(engine->link()); st && !st->engine.empty()) facts.status = std::move(*st);
    }
    if (!facts.status) facts = recall_engine_facts(engine);
    else remember_engine_facts(engine, facts);
  }
  s.engine_starting = facts.starting;
  if (facts.status && !facts.status->engine.empty()) {
    s.tts_engine = facts.status->engine;
    s.tts_device = facts.status->device;
    s.supports_cloning = facts.status->supports_cloning;
  } else {
    s.tts_engine = llm::detect_speech_engine(state.config.test_tone);
  }
  s.speech_available = s.tts_engine != "none";

  std::error_code ec;
  s.llm_installed = local_model && fs::exists(*local_model, ec);
  if (local_model) s.llm_path = path_text(*local_model);

  const fs::path& ffmpeg = init_ffmpeg_path();
  const FfmpegProbe probe = probe_ffmpeg(ffmpeg);
  s.ffmpeg_available = probe.available;
  s.models_dir = path_text(models);
  s.neural_engine_installed = neural_engine_installed(data_dir);
  s.kokoro_installed = is_regular_file_followed(data_dir / "venv" / kKokoroMarker);
  s.python_available = python_available_text(data_dir, state.config);
  s.neural_engine_dir = path_text(data_dir / "venv");
  s.ffmpeg_bundled = is_bundled_binary(ffmpeg);
  s.ffmpeg_path = path_text(ffmpeg);
  s.ffmpeg_version = probe.version;
  s.llama_available = llama && is_regular_file_followed(*llama);
  s.llama_bundled = llama && is_bundled_binary(*llama);

  const AsrStatus asr = recognition_status(models, facts.status);
  s.asr_available = asr.ready;
  if (asr.engine != "none") s.asr_engine = asr.engine;
  s.asr_message = asr.message;
  s.engine_note = engine->note();
  // The engine hears narration too: when it is installed but could not start, that is why
  // nothing can hear, not a missing download.
  if (const auto problem = engine->start_problem();
      !asr.ready && !facts.status && problem && voice_engine_installed(data_dir))
    s.asr_message = "Speech recognition runs in the voice engine, which is not running: " + *problem;
  return s;
}

Json model_status_json(const ModelStatus& s) { return fields::to_json(s, kModelStatusFields); }

ModelStatus wake_voice_engine(AppState& state) {
  if (voice_engine_installed(state.data_dir)) {
    const fs::path script = voice_engine_script_path();
    std::shared_ptr<VoiceEngineHandle> engine = state.engine;
    MutexLock lk(engine->lock);
    (void)ensure_voice_engine(*engine, script);
  }
  return compute_model_status(state);
}

}  // namespace qlm

// The readiness report's latency (goal: under 300 ms) with the engine down, up and busy
// with a long request; recognition speed through the program's recognition road (engine,
// and the local road with a stand-in whisper-cli); a whole engine install against a
// loopback package index of stand-in packages. "x_realtime" is seconds of audio per
// second of work.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "env_guard.hpp"
#include "free_port.hpp"
#include "../tests/tts/package_index.hpp"
#include "audio/measure.hpp"
#include "db/store.hpp"
#include "status/model_status.hpp"
#include "tts/asr.hpp"
#include "tts/engine_handle.hpp"
#include "tts/engine_process.hpp"
#include "tts/installer.hpp"
#include "util/media_probe.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/config.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qlm;

// Both paths start from QLM_SOURCE_DIR, so they hold whatever folder the benchmark runs from. The
// engine benchmarks check that kServer exists and skip without it.
const fs::path kServer = fs::path(QLM_SOURCE_DIR) / "sidecar" / "chatterbox_server.py";
const fs::path kWhisperStandIn = fs::path(QLM_SOURCE_DIR) / "tests" / "fixtures" / "tts" / "whisper_cli_standin.py";

const fs::path& work_dir() {
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "qlm-status-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}


// A private home whose data folder holds the benchmark's store.
std::unique_ptr<AppState> open_state(const std::string& name) {
  // Each benchmark passes its own name and so gets its own home, which keeps one benchmark's store
  // and models out of another's reports.
  const fs::path home = work_dir() / name;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("QLM_CREDENTIAL_STORE", "memory", 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  // The order matters: the variables are set first, then handed out, and only then does
  // read_config run. A variable set after this call needs another hand-out.
  test::hand_out_environment();
  auto st = open_app_state(home / "data" / kAppIdentifier, read_config());
  if (!st) std::abort();
  (*st)->engine = std::make_shared<VoiceEngineHandle>((*st)->data_dir / "models", test::free_port());
  return std::move(*st);
}

// Takes the engine's lock itself. A caller that already holds it calls stop_voice_engine directly,
// as BM_TranscribeThroughEngine does.
void stop(AppState& st) {
  std::lock_guard lk(st.engine->lock);
  stop_voice_engine(*st.engine);
}

void time_reports(benchmark::State& bench, AppState& st) {
  for (auto _ : bench) benchmark::DoNotOptimize(compute_model_status(st));
}

// The first report of a process also asks ffmpeg for its version (kept while the file is unchanged).
void BM_ModelStatusFirstOfProcess(benchmark::State& bench) {
  auto st = open_state("first");
  time_reports(bench, *st);
}
// One iteration only: a second would find the version already kept. It is also registered first,
// so that no other benchmark's report comes before it.
BENCHMARK(BM_ModelStatusFirstOfProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ensure_voice_engine is not called on this handle, so the reports run with a port chosen but no
// engine started.
void BM_ModelStatusEngineDown(benchmark::State& bench) {
  auto st = open_state("down");
  time_reports(bench, *st);
}
BENCHMARK(BM_ModelStatusEngineDown)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModelStatusEngineUp(benchmark::State& bench) {
  if (!fs::exists(kServer)) return bench.SkipWithError("no voice-engine server in this checkout");
  ::setenv("QLM_SIDECAR_PYTHON", "/usr/bin/python3", 1);
  // Opened after the interpreter variable is set, because open_state hands out the environment and
  // reads the configuration.
  auto st = open_state("up");
  {
    // The lock lasts only for this block. The timed reports run without it, and stop takes it
    // again at the end.
    std::lock_guard lk(st->engine->lock);
    if (auto r = ensure_voice_engine(*st->engine, kServer); !r) return bench.SkipWithError(r.error().what().c_str());
  }
  time_reports(bench, *st);
  // This extra report comes after the timed loop, so the label shows the engine's state without
  // adding to the measurement.
  bench.SetLabel("engine " + compute_model_status(*st).tts_engine);
  stop(*st);
}
BENCHMARK(BM_ModelStatusEngineUp)->Unit(benchmark::kMillisecond)->UseRealTime();

// A narration holds the engine's lock for its whole length; the report must not wait.
void BM_ModelStatusWhileEngineBusy(benchmark::State& bench) {
  if (!fs::exists(kServer)) return bench.SkipWithError("no voice-engine server in this checkout");
  ::setenv("QLM_SIDECAR_PYTHON", "/usr/bin/python3", 1);
  auto st = open_state("busy");
  {
    std::lock_guard lk(st->engine->lock);
    if (auto r = ensure_voice_engine(*st->engine, kServer); !r) return bench.SkipWithError(r.error().what().c_str());
  }
  compute_model_status(*st);  // what the report knows before the narration starts
  // Two one-shot signals: `holding` tells this thread that the lock is taken, `release` tells the
  // narration thread to let it go.
  std::promise<void> holding, release;
  std::thread narration([&] {
    std::lock_guard lk(st->engine->lock);
    holding.set_value();
    release.get_future().wait();
  });
  // Without this wait the first reports could run before the other thread has the lock, and would
  // time an idle engine.
  holding.get_future().wait();
  time_reports(bench, *st);
  // Release comes before join, or join would wait forever. Join comes before stop, which needs the
  // lock that the narration thread held.
  release.set_value();
  narration.join();
  stop(*st);
}
BENCHMARK(BM_ModelStatusWhileEngineBusy)->Unit(benchmark::kMillisecond)->UseRealTime();

// About a minute and a half of flite speech.
const fs::path& speech() {
  // flite runs once and the recording is reused. Both callers first ask for it through
  // probe_duration, before their timed loops, so making the speech is not counted as recognition.
  static fs::path p = [] {
    const fs::path txt = work_dir() / "speech.txt";
    std::string text;
    for (int i = 0; i < 8; ++i)
      text += "The harbour town woke slowly on the first cold morning of the year. Fishing boats rocked against the "
              "old stone wall while gulls circled over the market, calling to each other above the nets. ";
    // The unnamed stream closes at the end of this statement, so the whole text is on disk before
    // flite opens the file.
    std::ofstream(txt) << text;
    const fs::path wav = work_dir() / "speech.wav";
    ProcessSpec flite;
    flite.argv = {"flite", "-voice", "rms", "-f", txt.string(), "-o", wav.string()};
    auto r = run_process(flite);
    if (!r || !r->success()) std::abort();
    return wav;
  }();
  return p;
}

// `audio` and `wall` are totals over all iterations. Two passes over a 90 s recording in 30 s of
// work give audio 180, so audio_s is 180 / 2 = 90 and x_realtime is 180 / 30 = 6.
void report_recognition(benchmark::State& bench, double audio, double wall, const std::string& engine) {
  bench.SetLabel(engine);
  bench.counters["audio_s"] = audio / static_cast<double>(bench.iterations());
  bench.counters["x_realtime"] = audio / wall;
}

void BM_TranscribeThroughEngine(benchmark::State& bench) {
  if (!fs::exists(kServer)) return bench.SkipWithError("no voice-engine server in this checkout");
  ::setenv("QLM_SIDECAR_PYTHON", "/usr/bin/python3", 1);
  auto st = open_state("asr-engine");
  auto seconds = probe_duration(speech());
  if (!seconds) return bench.SkipWithError("no duration");
  // Held from before the engine starts until after it stops, so the handle given to transcribe
  // stays under the lock throughout.
  std::lock_guard lk(st->engine->lock);
  if (auto r = ensure_voice_engine(*st->engine, kServer); !r) return bench.SkipWithError(r.error().what().c_str());
  double audio = 0, wall = 0;
  std::string engine;
  for (auto _ : bench) {
    auto t0 = std::chrono::steady_clock::now();
    auto heard = transcribe(speech(), st->data_dir / "models", st->engine.get());
    // Only the transcribe call falls between the two clock readings; the bookkeeping below stays
    // out of x_realtime.
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!heard) return bench.SkipWithError(heard.error().what().c_str());
    // The name comes from the result itself, so the label shows which recognizer did the work.
    engine = heard->engine;
    audio += *seconds;
  }
  stop_voice_engine(*st->engine);
  report_recognition(bench, audio, wall, engine);
}
BENCHMARK(BM_TranscribeThroughEngine)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// The local road's own cost (16 kHz conversion, the tool, reading its JSON) around a
// stand-in whisper-cli whose recognizer is the engine's.
void BM_TranscribeLocalRoadStandIn(benchmark::State& bench) {
  auto st = open_state("asr-local");
  const fs::path models = st->data_dir / "models";
  fs::create_directories(models / "asr");
  std::ofstream(models / "asr" / "ggml-tiny.en.bin").close();
  // The model is only a name and a size: an empty file stretched with zero bytes to 1,000,001.
  fs::resize_file(models / "asr" / "ggml-tiny.en.bin", 1000001);
  const fs::path tool = work_dir() / "whisper-cli";
  // A small shell script stands as the tool. exec replaces the shell with Python, and the quoted
  // "$@" passes on each argument whole, even one with spaces.
  std::ofstream(tool) << "#!/bin/sh\nexec /usr/bin/python3 '" << kWhisperStandIn.string() << "' \"$@\"\n";
  ::chmod(tool.c_str(), 0755);
  ::setenv("QLM_WHISPER", tool.c_str(), 1);
  ::setenv("STANDIN_WHISPER_SERVER", kServer.c_str(), 1);
  // The two variables above were set after open_state had handed out the environment, so it is
  // handed out again before transcribe runs.
  test::hand_out_environment();
  auto seconds = probe_duration(speech());
  if (!seconds) return bench.SkipWithError("no duration");
  double audio = 0, wall = 0;
  std::string engine;
  for (auto _ : bench) {
    auto t0 = std::chrono::steady_clock::now();
    // The null engine leaves transcribe no voice engine to use, which keeps the work on the local
    // road.
    auto heard = transcribe(speech(), models, nullptr);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!heard) return bench.SkipWithError(heard.error().what().c_str());
    engine = heard->engine;
    audio += *seconds;
  }
  ::unsetenv("QLM_WHISPER");
  test::hand_out_environment();
  report_recognition(bench, audio, wall, engine);
}
BENCHMARK(BM_TranscribeLocalRoadStandIn)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// One install from nothing (virtual environment, both package steps, stock voices, model
// warm-up, engine restart), then one again over the existing environment.
struct LoopbackInstall {
  // Members are destroyed in reverse order: the state goes before the index, and the index before
  // the path of its wheels.
  fs::path wheels = work_dir() / "wheels";
  std::unique_ptr<test::PackageIndex> index;
  std::unique_ptr<AppState> st;
  // The wheels must exist before the index is made over them, and the index must exist before its
  // addresses can go into the variables below.
  LoopbackInstall() {
    test::build_stand_in_wheels(wheels);
    index = std::make_unique<test::PackageIndex>(wheels);
    st = open_state("install");
    ::setenv("HF_HOME", (work_dir() / "install" / "hf").c_str(), 1);
    ::setenv("QLM_PIP_INDEX_URL", index->index_url().c_str(), 1);
    ::setenv("QLM_SPACY_MODEL_URL", index->url("/files/en_core_web_sm-3.8.0-py3-none-any.whl").c_str(), 1);
    ::setenv("QLM_MODEL_HUB_URL", index->url().c_str(), 1);
    ::setenv("PIP_CONFIG_FILE", "/dev/null", 1);
    // Clears values inherited from the host or set by an earlier benchmark, such as the
    // interpreter chosen in BM_ModelStatusEngineUp, so they cannot steer the install.
    for (const char* v : {"PIP_FIND_LINKS", "PIP_EXTRA_INDEX_URL", "PIP_INDEX_URL", "PIP_NO_INDEX", "QLM_TTS_ENGINE",
                          "QLM_SIDECAR_PYTHON", "QLM_IGNORE_HOST_PYTHON"})
      ::unsetenv(v);
    // The studio reads its configuration once; a state already open keeps what it read.
    test::hand_out_environment();
    st->config = read_config();
  }
  ~LoopbackInstall() { stop(*st); }
};
// Shared by both install benchmarks, so the second finds the first one's environment. It is a
// plain pointer so that main decides when it ends.
LoopbackInstall* g_install = nullptr;

// The fixture is built before the timed loop, which keeps building wheels and opening the store
// out of the install time.
void run_install(benchmark::State& bench) {
  if (!g_install) g_install = new LoopbackInstall;
  // The readings are fixed at 32 GiB and 100 GiB (a shift by 30 multiplies by 1,073,741,824), so
  // they are the same on every host.
  InstallOptions options{.warm_model = true, .readings = MachineReadings{32ULL << 30, 100ULL << 30}};
  for (auto _ : bench) {
    auto r = install_neural_engine(*g_install->st, options);
    if (!r) return bench.SkipWithError(r.error().what().c_str());
  }
}

void BM_InstallFromNothingLoopbackIndex(benchmark::State& bench) { run_install(bench); }
// One iteration, since a second would no longer start from nothing.
BENCHMARK(BM_InstallFromNothingLoopbackIndex)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_InstallAgainOverExistingEnvironment(benchmark::State& bench) { run_install(bench); }
// Must stay registered after the install from nothing, whose environment it installs over.
BENCHMARK(BM_InstallAgainOverExistingEnvironment)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Stops the engine and closes its state before their folder is removed. Deleting null does
  // nothing, so a run without the install benchmarks is fine.
  delete g_install;
  std::error_code ec;
  // With an error code given, a file that cannot be removed does not throw at the end of the run.
  fs::remove_all(work_dir(), ec);
  return 0;
}

// Speed of the speech side: measuring a 60-minute recording, each synthesis road for
// 1,000 words, the voice engine's cold start to its first answer, and transcription.
// "x_realtime" is seconds of audio per second of work.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "env_guard.hpp"
#include "free_port.hpp"
#include "audio/measure.hpp"
#include "util/media_probe.hpp"
#include "util/tools.hpp"
#include "db/state.hpp"
#include "tts/engine_process.hpp"
#include "tts/engine_protocol.hpp"
#include "tts/synthesis.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qlm;

const fs::path kServer = fs::path(QLM_SOURCE_DIR) / "sidecar" / "chatterbox_server.py";

// Created on the first call and the same from then on; main removes it after the last benchmark.
const fs::path& work_dir() {
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "qlm-speech-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}


// A narration-like hour: a tone with a slow level swell over pink noise, 44.1 kHz mono.
const fs::path& hour_file() {
  // Rendered once, on the first call, and shared by the benchmarks that need it. They call this
  // ahead of their loops, so the rendering is never timed. An hour of 16-bit mono at 44.1 kHz
  // comes to about 318 MB.
  static fs::path p = [] {
    fs::path out = work_dir() / "hour.wav";
    ProcessSpec spec;
    spec.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                 "sine=frequency=180:sample_rate=44100:duration=3600", "-f", "lavfi", "-i",
                 "anoisesrc=color=pink:amplitude=0.01:sample_rate=44100:duration=3600", "-filter_complex",
                 "[0]volume=0.5[a];[a][1]amix=inputs=2:normalize=0", "-ac", "1", "-c:a", "pcm_s16le", out.string()};
    auto r = run_process(spec);
    if (!r || !r->success()) std::abort();
    return out;
  }();
  return p;
}

// Adds whole sentences of 15 words until the count reaches 1000, so the text really has 67
// sentences and 1005 words.
std::string thousand_words() {
  const std::string sentence = "The ferry left the harbour at noon with eleven passengers and a crate of apples. ";
  std::string out;
  size_t words = 0;
  while (words < 1000) {
    out += sentence;
    words += 15;
  }
  return out;
}

void BM_ProbeDurationHour(benchmark::State& st) {
  const fs::path& f = hour_file();
  for (auto _ : st) benchmark::DoNotOptimize(probe_duration(f));
}
BENCHMARK(BM_ProbeDurationHour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeasureLevelsHour(benchmark::State& st) {
  const fs::path& f = hour_file();
  double total = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = measure_levels(f);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) st.SkipWithError("measure_levels failed");
  }
  // Audio seconds over measured seconds: two passes that take 30 s each give 7200 / 60 = 120.
  // total covers the measure_levels calls alone.
  st.counters["x_realtime"] = 3600.0 * static_cast<double>(st.iterations()) / total;
}
BENCHMARK(BM_MeasureLevelsHour)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

void BM_MeasureWindowInHour(benchmark::State& st) {
  const fs::path& f = hour_file();
  for (auto _ : st) benchmark::DoNotOptimize(measure_segment_levels(f, 1800.0, 1.0));
}
BENCHMARK(BM_MeasureWindowInHour)->Unit(benchmark::kMillisecond)->UseRealTime();

// The synthesis call reports the length of the audio it made, and the sum of these lengths is set
// against the time spent in the calls. There is no fallback to the tone here, so the figure is
// that of the system voice or the benchmark is skipped.
void BM_SynthSystemVoice1000Words(benchmark::State& st) {
  std::string text = thousand_words();
  double audio = 0, wall = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto d = synthesize_with_system_voice(text, "Narrator Neutral", work_dir() / "system.wav");
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Returning at once also leaves out the counters, which would otherwise be worked out from an
    // incomplete run.
    if (!d) return st.SkipWithError(d.error().what().c_str());
    audio += *d;
  }
  // audio_s is the mean length per iteration, while x_realtime uses the totals. Two runs of 400 s
  // of audio in 10 s each give 400 and 800 / 20 = 40.
  st.counters["audio_s"] = audio / static_cast<double>(st.iterations());
  st.counters["x_realtime"] = audio / wall;
}
BENCHMARK(BM_SynthSystemVoice1000Words)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// Takes the same text as the system voice benchmark and computes its counters the same way, so the
// two can be set side by side.
void BM_SynthTestTone1000Words(benchmark::State& st) {
  std::string text = thousand_words();
  double audio = 0, wall = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto d = synthesize_mock_tone(text, work_dir() / "tone.wav");
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!d) return st.SkipWithError(d.error().what().c_str());
    audio += *d;
  }
  st.counters["audio_s"] = audio / static_cast<double>(st.iterations());
  st.counters["x_realtime"] = audio / wall;
}
BENCHMARK(BM_SynthTestTone1000Words)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The engine benchmarks run the shipped server under the distribution's interpreter
// (its recognizer loads only there); QLM_TTS_ENGINE picks the server's engine.
struct Engine {
  // Each Engine gets a port of its own and a models folder inside the work folder.
  std::shared_ptr<VoiceEngineHandle> handle = std::make_shared<VoiceEngineHandle>(work_dir() / "models", test::free_port());
  // Takes the handle's lock itself, so the caller must have let go of it by then. The benchmarks
  // declare their lock_guard after the Engine, and as locals are destroyed in reverse, the guard
  // is released first.
  ~Engine() {
    std::lock_guard lk(handle->lock);
    stop_voice_engine(*handle);
  }
};

void BM_EngineColdStartToPing(benchmark::State& st) {
  if (!fs::exists(kServer)) return st.SkipWithError("no voice-engine server in this checkout");
  ::setenv("QLM_SIDECAR_PYTHON", "/usr/bin/python3", 1);
  test::hand_out_environment();
  for (auto _ : st) {
    // A new handle for each iteration, so no start can reuse the engine of the one before.
    Engine e;
    std::lock_guard lk(e.handle->lock);
    if (auto r = ensure_voice_engine(*e.handle, kServer); !r) return st.SkipWithError(r.error().what().c_str());
    // Stopping is left out of the time, so what is measured is the way to the first answer and not
    // the shutdown.
    st.PauseTiming();
    stop_voice_engine(*e.handle);
    st.ResumeTiming();
  }
}
BENCHMARK(BM_EngineColdStartToPing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_EngineSynth1000WordsAndTranscribe(benchmark::State& st) {
  if (!fs::exists(kServer)) return st.SkipWithError("no voice-engine server in this checkout");
  ::setenv("QLM_SIDECAR_PYTHON", "/usr/bin/python3", 1);
  test::hand_out_environment();
  Engine e;
  std::lock_guard lk(e.handle->lock);
  // The engine is started before the loop, so its cold start counts towards neither synthesis nor
  // transcription.
  if (auto r = ensure_voice_engine(*e.handle, kServer); !r) return st.SkipWithError(r.error().what().c_str());
  SynthRequest req;
  req.text = thousand_words();
  req.voice_name = "Narrator Neutral";
  req.model = "nano";
  req.output_path = (work_dir() / "engine.wav").string();
  double audio = 0, synth_wall = 0, asr_wall = 0;
  std::string engine;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = engine_synthesize(e.handle->link(), req);
    auto t1 = std::chrono::steady_clock::now();
    // Two kinds of failure meet here: the call itself may fail, with the reason in error(), or the
    // engine may answer that it could not do the work, with the reason in message.
    if (!r || !r->ok) return st.SkipWithError(r ? r->message.c_str() : r.error().what().c_str());
    // Transcribes the file that the synthesis just wrote, so the order of the two calls is fixed.
    auto heard = engine_transcribe(e.handle->link(), req.output_path);
    auto t2 = std::chrono::steady_clock::now();
    if (!heard) return st.SkipWithError(heard.error().what().c_str());
    // The name comes from the engine's answer, so the label shows which engine really spoke.
    engine = r->engine;
    audio += r->duration_seconds;
    synth_wall += std::chrono::duration<double>(t1 - t0).count();
    asr_wall += std::chrono::duration<double>(t2 - t1).count();
  }
  st.SetLabel("engine " + engine);
  st.counters["audio_s"] = audio / static_cast<double>(st.iterations());
  // Both speeds share the same audio length and differ only in the time. 400 s of audio made in
  // 200 s and transcribed in 20 s give 2 and 20.
  st.counters["synth_x_realtime"] = audio / synth_wall;
  st.counters["asr_x_realtime"] = audio / asr_wall;
}
BENCHMARK(BM_EngineSynth1000WordsAndTranscribe)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the work folder, with the hour-long recording in
// it, can be removed once all benchmarks have run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // A failed removal is ignored and doesn't change the exit code. If no benchmark used the folder,
  // this call creates it and removes it again.
  fs::remove_all(work_dir(), ec);
  return 0;
}

// Hearing a book and judging a voice sample: the back end's part of Listen now's time to
// first sound (the first paragraph read on a warm stock engine, and a replay from the
// cache), against the bare flite speaking the same paragraph; and the check of a 60 s
// take, against one bare ffmpeg level pass over the same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "db/project.hpp"
#include "db/store.hpp"
#include "free_port.hpp"
#include "tts/engine_handle.hpp"
#include "tts/engine_process.hpp"
#include "tts/speech.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "voices/listening.hpp"
#include "voices/sample_check.hpp"
#include "engine_handshake.hpp"
#include "util/config.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qlm;

const char* kParagraph = "The harbour was quiet before dawn, and the gulls had not yet begun to call over the water.";

const fs::path& work_dir() {
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "qlm-voices-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

bool run(std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  auto r = run_process(spec);
  return r && r->success();
}

// One studio for the run, its stock engine started before anything is timed.
struct Studio {
  std::unique_ptr<AppState> state;
  std::string project;
  std::string voice;
};
Studio* studio() {
  static Studio* s = [] {
    auto st = open_app_state(work_dir() / "data", read_config());
    if (!st) std::abort();
    auto* out = new Studio{std::move(*st), {}, {}};
    test::use_stand_in(*out->state->engine, test::free_port());
    auto p = create_project(*out->state, "Bench", "A", std::nullopt, std::nullopt);
    if (!p) std::abort();
    out->project = p->id;
    MutexLock lk(out->state->db_lock);
    auto v = out->state->db.query_row("SELECT id FROM voices WHERE name='Narrator Warm'", {},
                                      [](db::Statement& s) { return s.text(0); });
    if (!v) std::abort();
    out->voice = *v;
    return out;
  }();
  return s;
}

void BM_ListenFirstParagraph(benchmark::State& st) {
  if (!stock_engine_interpreter()) {
    st.SkipWithError("the stock voice engine is not installed");
    return;
  }
  Studio* s = studio();
  (void)start_voice_engine(*s->state);
  int n = 0;
  for (auto _ : st) {
    // A new paragraph each time: every iteration misses the cache, as a first play does.
    std::string text = std::string(kParagraph) + " Take " + std::to_string(++n) + ".";
    auto r = speak_paragraph(*s->state, s->project, s->voice, text);
    if (!r) st.SkipWithError(r.error().what().c_str());
  }
}
BENCHMARK(BM_ListenFirstParagraph)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_ListenReplayFromCache(benchmark::State& st) {
  Studio* s = studio();
  auto first = speak_paragraph(*s->state, s->project, s->voice, kParagraph);
  if (!first) {
    st.SkipWithError(first.error().what().c_str());
    return;
  }
  for (auto _ : st) benchmark::DoNotOptimize(speak_paragraph(*s->state, s->project, s->voice, kParagraph));
}
BENCHMARK(BM_ListenReplayFromCache)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareFliteParagraph(benchmark::State& st) {
  const fs::path out = work_dir() / "bare.wav";
  for (auto _ : st)
    if (!run({"flite", "-voice", "slt", "-t", kParagraph, "-o", out.string()})) st.SkipWithError("flite failed");
}
BENCHMARK(BM_BareFliteParagraph)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// 60 s of speech: flite's reading padded with its own repeats.
const fs::path& minute_take() {
  static fs::path p = [] {
    fs::path speech = work_dir() / "speech.wav";
    fs::path out = work_dir() / "minute.wav";
    if (!run({"flite", "-voice", "rms", "-t",
              "Chapter one begins on a grey morning in November, when the harbour was still and the ships had not "
              "yet sailed. She counted eight, nine, ten, and then began again, patiently, from the beginning.",
              "-o", speech.string()}) ||
        !run({init_ffmpeg_path().string(), "-hide_banner", "-loglevel", "error", "-y", "-stream_loop", "-1", "-i",
              speech.string(), "-t", "60", "-ac", "1", "-ar", "44100", "-c:a", "pcm_s16le", out.string()}))
      std::abort();
    return out;
  }();
  return p;
}

void BM_SampleCheckMinute(benchmark::State& st) {
  const fs::path& take = minute_take();
  for (auto _ : st) {
    auto r = check_voice_sample(work_dir() / "data", take);
    if (!r) st.SkipWithError(r.error().what().c_str());
  }
  st.counters["take_s"] = 60;
}
BENCHMARK(BM_SampleCheckMinute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BareLevelPassMinute(benchmark::State& st) {
  const fs::path& take = minute_take();
  for (auto _ : st)
    if (!run({init_ffmpeg_path().string(), "-hide_banner", "-nostats", "-i", take.string(), "-af", "volumedetect",
              "-f", "null", "-"}))
      st.SkipWithError("ffmpeg failed");
}
BENCHMARK(BM_BareLevelPassMinute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

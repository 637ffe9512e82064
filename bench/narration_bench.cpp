// What chapter narration and keep-best repair cost beyond the voice engine's own work.
// A scripted engine in this process answers at once: its synthesis copies a finished WAV
// (33 minutes for the 5,000-word chapter, about what a narrator needs) and its recognition
// answers a fixed transcript, and the time it spends is measured and taken off. So
// "overhead_s" is the program's own share: text preparation, spans, the store, the file
// moves, the duration and the reload. The copy inside the engine is the floor a real
// engine pays as well (it writes the same bytes), reported as "engine_s".
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "db/project.hpp"
#include "db/store.hpp"
#include "narration/chapter_generation.hpp"
#include "narration/keep_best.hpp"
#include "narration/scripted_engine.hpp"
#include "tts/engine_handle.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/uuid.hpp"
#include "engine_handshake.hpp"
#include "util/config.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qlm;
using Clock = std::chrono::steady_clock;

const fs::path& work_dir() {
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "qlm-narration-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

fs::path tone(const std::string& name, int seconds) {
  fs::path out = work_dir() / name;
  if (fs::exists(out)) return out;
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-f", "lavfi", "-i",
               "sine=frequency=220:sample_rate=22050:duration=" + std::to_string(seconds), "-ac", "1", out.string()};
  auto r = run_process(spec);
  if (!r || !r->success()) std::abort();
  return out;
}

std::string words(int n) {
  static const char* vocab[] = {"harbour", "quiet", "before", "dawn", "gulls", "circled", "the", "empty", "quay",
                                "boats", "came", "home", "lamp", "still", "burning", "across", "water", "slowly"};
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += (i % 100 == 0) ? ".\n\n" : (i % 12 == 0 ? ". " : " ");
    s += vocab[(i * 7) % 18];
  }
  return s + ".";
}

struct Studio {
  std::unique_ptr<AppState> state;
  std::string chapter_id;
  explicit Studio(const std::string& text, bool cloned, uint16_t port) {
    fs::path data = work_dir() / ("data-" + new_uuid());
    state = std::move(*open_app_state(data, read_config()));
    test::use_stand_in(*state->engine, port);
    Project p = *create_project(*state, "Bench", "Author", std::nullopt, std::nullopt);
    chapter_id = new_uuid();
    MutexLock lk(state->db_lock);
    std::optional<std::string> voice;
    if (cloned) {
      fs::path sample = data / "sample.wav";
      fs::copy_file(tone("sample.wav", 5), sample);
      (void)state->db.execute(
          "INSERT INTO voices (id, name, source, engine, sample_path, is_stock, created_at) "
          "VALUES ('mine', 'Mine', 'recorded', 'chatterbox', ?1, 0, '2026-01-01T00:00:00+00:00')",
          {sample.string()});
      voice = "mine";
    }
    (void)state->db.execute(
        "INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state, voice_id) "
        "VALUES (?1, ?2, 1, 'One', 'Chapter One', ?3, 'split', ?4)",
        {chapter_id, p.id, text, db::opt_text(voice)});
  }
};

// The engine: synthesis copies `take`, recognition answers `heard`; time spent is summed.
struct TimedEngine {
  std::atomic<int64_t> spent_ns{0};
  test::ScriptedEngine engine;
  TimedEngine(fs::path take, std::string heard, bool cloned)
      : engine([this, take, heard, cloned](const std::string& method, const nlohmann::json& params)
                   -> std::optional<nlohmann::json> {
          auto start = Clock::now();
          std::optional<nlohmann::json> out;
          if (method == "synthesize") {
            fs::copy_file(take, params["output_path"].get<std::string>(), fs::copy_options::overwrite_existing);
            out = nlohmann::json{{"ok", true},          {"path", ""},      {"duration_seconds", 0.0},
                                 {"engine", "scripted"}, {"message", ""}, {"cloned", cloned}};
          } else if (method == "transcribe") {
            out = nlohmann::json{{"ok", true}, {"text", heard}, {"engine", "scripted"}};
          }
          spent_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
          return out;
        }) {}
};

void BM_GenerationOverheadFor5000Words(benchmark::State& state) {
  const std::string text = words(5000);
  TimedEngine engine(tone("chapter.wav", 33 * 60), text, false);
  Studio studio(text, false, engine.engine.port());
  double overhead = 0, engine_s = 0;
  for (auto _ : state) {
    engine.spent_ns = 0;
    auto start = Clock::now();
    auto done = generate_chapter(*studio.state, studio.chapter_id);
    double total = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done) state.SkipWithError(done.error().what().c_str());
    engine_s += engine.spent_ns / 1e9;
    overhead += total - engine.spent_ns / 1e9;
  }
  state.counters["overhead_s"] = overhead / static_cast<double>(state.iterations());
  state.counters["engine_s"] = engine_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GenerationOverheadFor5000Words)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_KeepBestPerTake(benchmark::State& state) {
  const std::string text = words(5000);
  setenv("QLM_REPAIR_TAKES", "4", 1);
  // Every take is heard the same, so no early stop: all four takes run.
  TimedEngine engine(tone("chapter.wav", 33 * 60), text.substr(0, text.size() / 2), true);
  Studio studio(text, true, engine.engine.port());
  if (!generate_chapter(*studio.state, studio.chapter_id)) state.SkipWithError("generation failed");
  const Chapter chapter = [&] {
    MutexLock lk(studio.state->db_lock);
    return *get_chapter(studio.state->db, studio.chapter_id);
  }();
  const fs::path wav = *chapter.audio_raw_path;
  double per_take = 0;
  for (auto _ : state) {
    engine.spent_ns = 0;
    auto start = Clock::now();
    auto done = repair_chapter_keep_best(*studio.state, chapter, wav, wav.parent_path());
    double total = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done) state.SkipWithError(done.error().what().c_str());
    per_take += (total - engine.spent_ns / 1e9) / 4.0;
  }
  state.counters["overhead_per_take_s"] = per_take / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KeepBestPerTake)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

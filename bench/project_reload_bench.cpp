// What a small action costs on a mastered book: "Add party" on a book of six mastered
// chapters, as the page asks for it (goal: under 0.3 s), beside the bare tool's one decode
// of the six masters, which is what every reload paid before a master's reading was kept.
//   BareDecode        `ffmpeg -af volumedetect` over each of the six masters, one after another
//   AddParty/earlier  the party saved, then the whole project read again (chapters, audio lab,
//                     compliance, parties, statement, at once as the page asks) with no reading
//                     kept: every master measured again, as each such action did before
//   AddParty/now      the party saved, then only the parties and the statement read again
//   Reload/kept       the whole project read again while the masters are unchanged (opening
//                     the book, or an action that changes chapters): the readings are kept
// Each reports seconds and its ratio to BareDecode. The chapters last
// QLM_RELOAD_BENCH_CHAPTER_S seconds (default 600); files live under a temporary folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/config.hpp"
#include "app/dispatcher.hpp"
#include "audio/acx_check.hpp"
#include "commands/registry.hpp"
#include "db/project.hpp"
#include "db/store.hpp"
#include "tts/engine_handle.hpp"
#include "util/config.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/uuid.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qlm;

constexpr int kMasters = 6;

double seconds_of(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void run(const std::vector<std::string>& argv) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.stdout_file = "/dev/null";
  spec.merge_stderr = true;
  auto r = run_process(spec);
  if (!r || !r->success()) throw std::runtime_error("failed: " + argv[0]);
}

// A book of six mastered chapters: a tone under pink noise with room tone at both ends,
// 192 kbps mono MP3, each its own file in the project's masters folder.
struct Book {
  fs::path dir;
  std::unique_ptr<AppState> state;
  std::string project_id;
  std::vector<fs::path> masters;

  Book() {
    char tmpl[] = "/tmp/qlm-reload-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto s = open_app_state(dir / "data", read_config());
    if (!s) throw std::runtime_error(s.error().what());
    state = std::move(*s);
    auto p = create_project(*state, "Tide Tables", "Ann Lee", std::nullopt, std::nullopt);
    if (!p) throw std::runtime_error(p.error().what());
    project_id = p->id;

    const char* length_env = std::getenv("QLM_RELOAD_BENCH_CHAPTER_S");
    const double seconds = length_env && *length_env ? std::atof(length_env) : 600.0;
    const fs::path one = dir / "chapter.mp3";
    run({init_ffmpeg_path().string(), "-y", "-f", "lavfi", "-i",
         "anoisesrc=color=pink:amplitude=0.002:duration=" + std::to_string(seconds), "-f", "lavfi", "-i",
         "sine=frequency=220:duration=" + std::to_string(seconds - 4), "-filter_complex",
         "[1]adelay=1000[s];[0][s]amix=inputs=2:duration=first:normalize=0", "-ar", "44100", "-ac", "1", "-c:a",
         "libmp3lame", "-b:a", "192k", one.string()});
    const fs::path folder = state->data_dir / "projects" / project_id / "masters";
    fs::create_directories(folder);
    std::lock_guard lk(state->db_lock);
    for (int i = 1; i <= kMasters; ++i) {
      const fs::path master = folder / ("chapter_0" + std::to_string(i) + ".mp3");
      fs::copy_file(one, master, fs::copy_options::overwrite_existing);
      masters.push_back(master);
      auto r = state->db.execute(
          "INSERT INTO chapters (id, project_id, chapter_number, title, text_content, state, audio_master_path, "
          "duration_seconds) VALUES (?1, ?2, ?3, ?4, 'text', 'mastered', ?5, ?6)",
          {new_uuid(), project_id, int64_t{i}, "Chapter " + std::to_string(i), master.string(), seconds});
      if (!r) throw std::runtime_error(r.error().what());
    }
  }
  ~Book() {
    state.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void call(const std::string& name, const nlohmann::json& args) {
    Answer a = invoke_and_wait(state.get(), name, args);
    if (!a.ok) throw std::runtime_error(name + ": " + a.json);
  }

  // The page's calls, each answered before the next starts, those of one read at once.
  void at_once(const std::vector<std::string>& names) {
    std::vector<std::future<void>> reads;
    for (const auto& n : names)
      reads.push_back(std::async(std::launch::async, [&, n] { call(n, {{"projectId", project_id}}); }));
    for (auto& r : reads) r.get();
  }
  void add_party(int n) {
    call("upsert_royalty_party", {{"party",
                                   {{"id", ""},
                                    {"project_id", project_id},
                                    {"name", "Party " + std::to_string(n)},
                                    {"voice_id", nullptr},
                                    {"contract_type", "PFH"},
                                    {"split_percent", 0},
                                    {"pfh_rate", 250}}}});
  }
  void whole_reload() {
    at_once(
        {"list_chapters", "run_audio_lab", "get_compliance_checklist", "list_royalty_parties", "compute_royalties"});
  }
};

Book& book() {
  static Book* b = new Book;  // kept to the end: the state's workers may outlive main
  return *b;
}

// The bare decode's mean seconds, for the others' ratios.
double g_bare = 0;

// Times each iteration of `action` (after `before`, untimed) and reports the mean seconds and
// its ratio to the bare decode.
double timed(benchmark::State& state, const std::function<void()>& before, const std::function<void()>& action) {
  double total = 0;
  for (auto _ : state) {
    before();
    const double s = seconds_of(action);
    state.SetIterationTime(s);
    total += s;
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["seconds"] = mean;
  if (g_bare > 0) state.counters["x_bare_decode"] = mean / g_bare;
  return mean;
}

void BareDecode(benchmark::State& state) {
  g_bare = 0;
  g_bare = timed(state, [] {}, [] {
    for (const auto& m : book().masters)
      run({init_ffmpeg_path().string(), "-hide_banner", "-nostats", "-i", m.string(), "-af", "volumedetect", "-f",
           "null", "-"});
  });
}

int g_parties = 0;

void AddPartyEarlier(benchmark::State& state) {
  timed(state, forget_kept_readings, [] {
    book().add_party(++g_parties);
    book().whole_reload();
  });
}

void AddPartyNow(benchmark::State& state) {
  book().whole_reload();  // the book as opened: its masters measured once
  timed(state, [] {}, [] {
    book().add_party(++g_parties);
    book().at_once({"list_royalty_parties", "compute_royalties"});
  });
}

void ReloadKept(benchmark::State& state) {
  book().whole_reload();
  timed(state, [] {}, [] { book().whole_reload(); });
}

BENCHMARK(BareDecode)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(AddPartyEarlier)->Name("AddParty/earlier")->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(AddPartyNow)->Name("AddParty/now")->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReloadKept)->Name("Reload/kept")->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QLM_CREDENTIAL_STORE", "memory", 0);
  qlm::commands::register_all_commands();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

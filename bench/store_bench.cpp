// The project store under load: opening a store of 1,000 projects and 20,000 chapters,
// the dispatcher's own cost for a trivial synchronous command, list_chapters for a
// 500-chapter book whose recordings are on disk (alone in its store, and beside the
// 20,000 chapters of the large store), and list_projects over 1,000 projects.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/chapter.hpp"
#include "db/store.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/uuid.hpp"
#include "util/config.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qlm;

// The large store holds 1,000 x 20 = 20,000 chapters and then the book's 500, so 1,001 projects
// and 20,500 chapters in all.
constexpr int kProjects = 1000;
constexpr int kChaptersPerProject = 20;
constexpr int kBookChapters = 500;
// About a 100,000-word book cut into 500 chapters.
const std::string kChapterText = [] {
  std::string s;
  while (s.size() < 1200) s += "The storm came over the hills before the lamps were lit, and nobody spoke. ";
  // The sentence has 75 characters and 14 words, so the loop stops after 16 rounds at exactly
  // 1,200 characters. That is 224 words a chapter, or 112,000 for the 500.
  return s;
}();

// Owns a temporary folder and the open state over it. Construction fills the store or aborts, so a
// benchmark never runs on a half-made one.
struct Store {
  fs::path dir;
  std::unique_ptr<AppState> state;
  std::string book_id;

  // How many projects stand beside the book; zero leaves the book alone.
  int projects;

  explicit Store(int other_projects) : projects(other_projects) {
    // A writable array, because mkdtemp puts the chosen name in place of the X's.
    char tmpl[] = "/tmp/qlm-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto s = open_app_state(dir, read_config());
    if (!s) std::abort();
    state = std::move(*s);
    fill();
  }
  ~Store() {
    // The state is closed first, so the database is no longer open when its folder is removed.
    state.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Works in two transactions under one hold of the database lock: first the project and chapter
  // rows, then the book's files and their paths.
  void fill() {
    std::lock_guard lk(state->db_lock);
    auto& db = state->db;
    // One transaction for all the rows: the large store takes 21,501 inserts, and a commit for
    // each would make the setup far slower.
    auto r = db::transaction(db, [&](db::Connection&) -> Status {
      // Each statement is prepared once and reused for every row. ?3 fills both timestamps here,
      // and ?4 below fills both the title and the spoken header.
      auto ins_p = db.prepare(
          "INSERT INTO projects (id, title, author, status, created_at, updated_at, project_type) "
          "VALUES (?1, ?2, 'Author', 'split', ?3, ?3, 'book')");
      auto ins_c = db.prepare(
          "INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state) "
          "VALUES (?1, ?2, ?3, ?4, ?4, ?5, 'imported')");
      if (!ins_p || !ins_c) std::abort();
      auto add_project = [&](const std::string& id, int i) {
        char when[40];
        // Gives each project its own time, rising with i: 754 becomes 00:12:34.754, and the book's
        // 1000 in the large store becomes 00:16:40.000.
        std::snprintf(when, sizeof when, "2025-01-01T00:%02d:%02d.%03d+00:00", (i / 60) % 60, i % 60, i % 1000);
        (void)ins_p->bind_all({id, "Book " + std::to_string(i), std::string(when)});
        if (!ins_p->step()) std::abort();
        // A stepped statement must be reset before the next row's values can be bound.
        if (!ins_p->reset()) std::abort();
      };
      auto add_chapter = [&](const std::string& project, int n) {
        (void)ins_c->bind_all({new_uuid(), project, int64_t{n}, "Chapter " + std::to_string(n), kChapterText});
        if (!ins_c->step()) std::abort();
        if (!ins_c->reset()) std::abort();
      };
      for (int i = 0; i < projects; ++i) {
        std::string id = new_uuid();
        add_project(id, i);
        for (int n = 1; n <= kChaptersPerProject; ++n) add_chapter(id, n);
      }
      // The id is kept in the member because the second transaction and list_chapters both find
      // the book by it.
      book_id = new_uuid();
      add_project(book_id, projects);
      for (int n = 1; n <= kBookChapters; ++n) add_chapter(book_id, n);
      return {};
    });
    if (!r) std::abort();
    // Every chapter of the book narrated and mastered, with a previous take kept: the most
    // file checks a load makes.
    fs::path audio = dir / "projects" / book_id;
    fs::create_directories(audio);
    auto up = db.prepare(
        "UPDATE chapters SET audio_raw_path=?1, audio_master_path=?2, previous_audio_raw_path=?3, "
        "previous_audio_master_path=?4, duration_seconds=612.5, state='qc_pass' "
        "WHERE project_id=?5 AND chapter_number=?6");
    if (!up) std::abort();
    (void)db.begin();
    // Chapter numbers start at 1 as in the inserts, so each update meets its row. Four files a
    // chapter make 2,000 in all.
    for (int n = 1; n <= kBookChapters; ++n) {
      std::string base = (audio / std::to_string(n)).string();
      for (const char* ext : {".wav", ".mp3", ".prev.wav", ".prev.mp3"}) (void)write_file(base + ext, "x");
      // Masters written after their recordings, as mastering does.
      (void)write_file(base + ".mp3", "xx");
      (void)up->bind_all({base + ".wav", base + ".mp3", base + ".prev.wav", base + ".prev.mp3", book_id, int64_t{n}});
      if (!up->step()) std::abort();
      if (!up->reset()) std::abort();
    }
    (void)db.commit();
  }
};

// 1,000 projects of 20 chapters each, plus the 500-chapter book.
Store& store() {
  // Built on the first call and kept until the program exits. main makes that call before any
  // benchmark runs, so filling is not timed.
  static Store s(kProjects);
  return s;
}
// The 500-chapter book alone.
Store& book_store() {
  static Store s(0);
  return s;
}

// Opens a further state over a folder whose own state stays open. Each result is destroyed at the
// end of its pass, so the time covers reading the configuration, opening and closing.
void BM_OpenStore(benchmark::State& st) {
  fs::path dir = store().dir;
  for (auto _ : st) {
    auto s = open_app_state(dir, read_config());
    if (!s) st.SkipWithError(s.error().what().c_str());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_OpenStore)->Unit(benchmark::kMillisecond);

void BM_DispatchTrivialSyncCommand(benchmark::State& st) {
  AppState* state = store().state.get();
  nlohmann::json args = nlohmann::json::object();
  for (auto _ : st) {
    Answer a = invoke_and_wait(state, "get_settings", args);
    if (!a.ok) st.SkipWithError(a.json.c_str());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_DispatchTrivialSyncCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Shared by both chapter benchmarks, which differ only in the store around the same size of book.
void list_chapters(benchmark::State& st, Store& where) {
  AppState* state = where.state.get();
  nlohmann::json args = {{"projectId", where.book_id}};
  size_t bytes = 0;
  // The masters must read as valid, or the load skips the checks this measures.
  Answer first = invoke_and_wait(state, "list_chapters", args);
  auto loaded = nlohmann::json::parse(first.json);
  // Checks the count, the first chapter's state and its kept previous master. This load comes
  // before the timed loop.
  if (loaded.size() != kBookChapters || loaded[0]["state"] != "qc_pass" || loaded[0]["previous_audio_master_path"].is_null())
    st.SkipWithError("the book's recordings did not load as mastered");
  for (auto _ : st) {
    Answer a = invoke_and_wait(state, "list_chapters", args);
    if (!a.ok) st.SkipWithError(a.json.c_str());
    bytes = a.json.size();
  }
  // The size of the last answer, set beside the time to show how much JSON one load produces.
  st.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_ListChapters500WithRecordings(benchmark::State& st) { list_chapters(st, book_store()); }
BENCHMARK(BM_ListChapters500WithRecordings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListChapters500InTheLargeStore(benchmark::State& st) { list_chapters(st, store()); }
BENCHMARK(BM_ListChapters500InTheLargeStore)->Unit(benchmark::kMillisecond)->UseRealTime();

// The answer covers 1,001 projects, since the book is in this store too.
void BM_ListProjects1000(benchmark::State& st) {
  AppState* state = store().state.get();
  nlohmann::json args = nlohmann::json::object();
  for (auto _ : st) {
    Answer a = invoke_and_wait(state, "list_projects", args);
    if (!a.ok) st.SkipWithError(a.json.c_str());
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_ListProjects1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The gateway key's store is not what is measured here.
  ::setenv("QLM_CREDENTIAL_STORE", "memory", 0);
  // Commands must be registered before the benchmarks call them by name through invoke_and_wait.
  qlm::commands::register_all_commands();
  benchmark::Initialize(&argc, argv);
  // A mistyped option ends the run here, before the slow filling of the two stores.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  store();
  book_store();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

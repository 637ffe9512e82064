// The name scan of a 150,000-word book against the shipped name database, beside one pass
// of the manuscript check's word splitter over the same text (the least a scan must do);
// and the studio library read with 10,000 check-history rows beside one with 40.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/store.hpp"
#include "db/studio_library.hpp"
#include "faithfulness/words.hpp"
#include "pronunciation/name_scan.hpp"
#include "tts/engine_handle.hpp"
#include "util/config.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qlm;

// The step of 7 shares no factor with the 18 entries, so it reaches all of them, and i / 13 shifts
// the pattern so that it doesn't repeat every 18 words. Word 13 is (91 + 1) % 18 = 2, "Siobhan",
// where the bare step would give 1, "harbour".
std::string book_text(size_t words) {
  static const char* const vocabulary[] = {"the",   "harbour", "Siobhan", "walked", "past",    "Niamh's",
                                           "house", "while",   "Tadhg",   "and",    "Zorblax", "watched",
                                           "quiet", "water",   "Worcester", "rose", "Later",   "again."};
  std::string text;
  for (size_t i = 0; i < words; ++i) {
    text += vocabulary[(i * 7 + i / 13) % std::size(vocabulary)];
    // The digits join the word before the space is added, as in "the0" or "watched50", so the
    // count of words stays as asked.
    if (i % 50 == 0) text += std::to_string(i);  // a few distinct names
    text += ' ';
  }
  return text;
}

// The text and the database are read before the loop, so the time is that of scan_names alone.
void BM_NameScan150kWords(benchmark::State& state) {
  const std::string text = book_text(150000);
  const NameDatabase names = read_name_database(fs::path(QLM_SOURCE_DIR) / "sidecar" / "name_database_extended.json");
  for (auto _ : state) benchmark::DoNotOptimize(scan_names(text, {"niamh"}, names));
}
BENCHMARK(BM_NameScan150kWords)->Unit(benchmark::kMillisecond);

// Uses the same generated text as the name scan, which makes the two times directly comparable.
void BM_WordSplit150kWords(benchmark::State& state) {
  const std::string text = book_text(150000);
  for (auto _ : state) benchmark::DoNotOptimize(faithfulness::normalize_words(text));
}
BENCHMARK(BM_WordSplit150kWords)->Unit(benchmark::kMillisecond);

// Opens a new store in its own temporary folder and fills it with the given number of rows. Any
// failure aborts, since a half-filled store would give a misleading time.
std::unique_ptr<AppState> store_with_history(int rows) {
  std::string tmpl = (fs::temp_directory_path() / "qlm-pron-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  auto st = open_app_state(tmpl, read_config());
  if (!st) std::abort();
  MutexLock lock((*st)->db_lock);
  // One transaction around all the inserts, so 10,000 rows are committed once and not one by one.
  if (!(*st)->db.exec_batch("BEGIN")) std::abort();
  for (int i = 0; i < rows; ++i) {
    auto r = (*st)->db.execute(
        "INSERT INTO studio_qc (chapter_id, project_id, project_title, chapter_number, chapter_title, flags_json, "
        "failed_names_json, summary, created_at) VALUES (?1, 'p', 'Book', ?2, 'T', '[\"flag\"]', '[\"Siobhan\",\"Niamh\"]', "
        "'summary', ?3)",
        {"c" + std::to_string(i), int64_t{i}, "2026-01-01T00:00:00." + std::to_string(100000 + i) + "+00:00"});
    if (!r) std::abort();
  }
  if (!(*st)->db.exec_batch("COMMIT")) std::abort();
  // Only the pointer moves. The AppState stays where it is, so the lock can still release its
  // db_lock on the way out.
  return std::move(*st);
}

// The row count comes from Arg, 40 or 10000. Each iteration covers the load, the conversion to
// JSON and its dump to text, but not the filling of the store.
void BM_StudioLibrary(benchmark::State& state) {
  auto st = store_with_history(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto lib = load_studio_library(*st);
    if (!lib) std::abort();
    benchmark::DoNotOptimize(serialize_studio_library(*lib).dump());
  }
}
BENCHMARK(BM_StudioLibrary)->Arg(40)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

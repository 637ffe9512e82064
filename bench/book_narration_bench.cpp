// Narrating and checking a four-chapter book with the stock engine (flite speech heard by
// pocketsphinx), as the page's generate-all button does it: each chapter's speech starts
// once the chapter before reports its check, so speech hides behind the checks. Against the
// checks alone on the same recordings (the floor: a book cannot be done before it is
// heard), and the chapters narrated one after another (each waiting for its own check).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "faithfulness/check.hpp"
#include "narration/chapter_generation.hpp"
#include "stock_studio.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* kSentences[] = {
    "The harbour town woke slowly on the first cold morning of the year.",
    "Fishing boats rocked against the old stone wall while gulls circled over the market.",
    "Martha opened the bakery at six, as she had done for forty years.",
    "The smell of warm bread drifted down the narrow street toward the water.",
    "A young teacher walked past with a bundle of books under her arm.",
    "Down on the quay the harbour master counted the boats that had come home.",
};

// Four chapters of about 90 s of speech each, every chapter its own order of sentences.
struct Book : bench::StockStudio {
  std::vector<std::string> chapters;

  Book() : StockStudio("book-bench") {
    if (!error.empty()) return;
    for (int n = 1; n <= 4; ++n) {
      std::string text;
      for (int p = 0; p < 4; ++p) {
        if (!text.empty()) text += "\n\n";
        for (int s = 0; s < 6; ++s) text += std::string(s ? " " : "") + kSentences[(s + p + n) % 6];
      }
      const std::string id = new_uuid();
      MutexLock lk(state->db_lock);
      (void)state->db.execute(
          "INSERT INTO chapters (id, project_id, chapter_number, title, text_content, state) "
          "VALUES (?1, ?2, ?3, ?4, ?5, 'split')",
          {id, project_id, std::to_string(n), fmt::format("Chapter {}", n), text});
      chapters.push_back(id);
    }
  }
};

Book& book() {
  static Book b;
  return b;
}

// The chapters narrated as the page does: the next one starts once the one before is
// being checked, or has ended. Answers whether every narration succeeded.
bool narrate_pipelined(Book& b) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<char> moved_on(b.chapters.size(), 0);
  std::vector<std::thread> running;
  bool all_ok = true;
  for (size_t i = 0; i < b.chapters.size(); ++i) {
    const ProgressSink sink = [&, i](const WorkProgress& p) {
      if (p.stage != "checking") return;
      std::lock_guard lk(m);
      moved_on[i] = 1;
      cv.notify_all();
    };
    running.emplace_back([&, i, sink] {
      auto done = generate_chapter(*b.state, b.chapters[i], sink);
      std::lock_guard lk(m);
      if (!done) all_ok = false;
      moved_on[i] = 1;
      cv.notify_all();
    });
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return moved_on[i] != 0; });
  }
  for (auto& t : running) t.join();
  return all_ok;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void BM_NarrateBookAgainstItsChecks(benchmark::State& st) {
  Book& b = book();
  if (!b.error.empty()) return st.SkipWithError(b.error.c_str());
  double pipelined = 0, one_by_one = 0, checks = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    for (const auto& id : b.chapters)
      if (!generate_chapter(*b.state, id)) return st.SkipWithError("a narration failed");
    one_by_one += seconds_since(t0);

    t0 = Clock::now();
    if (!narrate_pipelined(b)) return st.SkipWithError("a narration failed");
    pipelined += seconds_since(t0);

    for (const auto& id : b.chapters) {
      Chapter c;
      {
        DbLock lk(*b.state);
        c = *get_chapter(b.state->db, id);
      }
      t0 = Clock::now();
      auto checked = faithfulness::run_faithfulness_check(*b.state, c, fs::path(*c.audio_raw_path), "flite");
      checks += seconds_since(t0);
      if (!checked) return st.SkipWithError(checked.error().what().c_str());
    }
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["pipelined_s"] = pipelined / n;
  st.counters["one_by_one_s"] = one_by_one / n;
  st.counters["checks_alone_s"] = checks / n;
  st.counters["pipelined_over_checks"] = pipelined / checks;
  st.counters["one_by_one_over_checks"] = one_by_one / checks;
}
BENCHMARK(BM_NarrateBookAgainstItsChecks)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace qlm

BENCHMARK_MAIN();

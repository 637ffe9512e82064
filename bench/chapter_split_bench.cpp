// Splitting a one-million-word manuscript into chapters by rules: a generated book text of
// 300 "# " chapters (a printed contents list, a running header on every page, "## "
// subheadings, dialogue, a few web addresses), and the same words with "Chapter N" lines
// instead, which the line patterns find. Google Benchmark times split_chapters_heuristic in
// this process, the spans of every chapter, and a bare word count of the same text (the
// floor any splitter pays: one pass over every word). Then one fresh child splits the book
// once to measure wall time and peak memory alone. Goal: under 1 s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "db/span.hpp"
#include "manuscript/chapter_split.hpp"
#include "util/process.hpp"
#include "util/unicode_text.hpp"

namespace {

constexpr int kChapters = 300;
constexpr long kWords = 1'000'000;

struct WordSource {
  uint32_t state = 12345;
  std::vector<std::string> vocab;
  WordSource() {
    static const char* syll[] = {"ka", "lo", "mer", "tin", "sa", "ve", "dor", "in", "ul", "pre", "sto", "ra",
                                 "ne", "bi", "que", "gal", "th", "en", "or", "is", "wy", "ch", "an", "el"};
    for (int i = 0; i < 3000; ++i) {
      std::string w;
      int n = 1 + static_cast<int>(next() % 3);
      for (int s = 0; s < n; ++s) w += syll[next() % (sizeof syll / sizeof *syll)];
      vocab.push_back(w);
    }
  }
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  const std::string& word() { return vocab[next() % vocab.size()]; }
};

std::string make_book(bool headings) {
  static const char* names[] = {"Ann", "Tom", "Mara", "Eli", "Rosa", "Ivo"};
  static const char* verbs[] = {"said", "asked", "replied", "whispered"};
  WordSource ws;
  std::string s;
  s.reserve(7'000'000);
  s += "Contents\n";
  for (int i = 1; i <= kChapters; ++i) s += "Chapter " + std::to_string(i) + " The Turn of Tide\n";
  long written = 0;
  for (int i = 1; i <= kChapters; ++i) {
    s += headings ? "# Chapter " + std::to_string(i) + " The Turn of Tide\n"
                  : "Chapter " + std::to_string(i) + ": The Turn of Tide\n";
    const long words = kWords / kChapters;
    long in_chapter = 0;
    int para = 0;
    while (in_chapter < words) {
      if (para % 6 == 0) s += "THE LONG BENCH BOOK\n";
      if (headings && para % 12 == 11) s += "## Part " + std::to_string(para / 12 + 1) + " of the Way\n";
      int sentences = 3 + static_cast<int>(ws.next() % 5);
      for (int k = 0; k < sentences && in_chapter < words; ++k) {
        int len = 8 + static_cast<int>(ws.next() % 13);
        if (ws.next() % 9 == 0) {
          s += std::string(names[ws.next() % 6]) + " " + verbs[ws.next() % 4] + " ";
          in_chapter += 2;
        }
        for (int w = 0; w < len && in_chapter < words; ++w, ++in_chapter) {
          std::string word = ws.word();
          if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
          if (ws.next() % 500 == 0) word = "www." + word + ".example.org";
          s += word;
          s += w + 1 == len ? ". " : " ";
        }
      }
      s += "\n\n";
      ++para;
    }
    written += in_chapter;
  }
  return s;
}

qlm::Project project() {
  qlm::Project p;
  p.id = "bench";
  p.title = "The Long Bench Book";
  p.author = "Ann Lee";
  return p;
}

const std::string& book(bool headings) {
  static const std::string with = make_book(true);
  static const std::string without = make_book(false);
  return headings ? with : without;
}

void BM_WordCountFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qlm::split_whitespace(book(true)).size());
}
BENCHMARK(BM_WordCountFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SplitAtChapterHeadings(benchmark::State& state) {
  size_t chapters = 0;
  for (auto _ : state) chapters = qlm::manuscript::split_chapters_heuristic(project(), book(true)).chapters.size();
  state.counters["chapters"] = static_cast<double>(chapters);
}
BENCHMARK(BM_SplitAtChapterHeadings)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SplitByLinePatterns(benchmark::State& state) {
  size_t chapters = 0;
  for (auto _ : state) chapters = qlm::manuscript::split_chapters_heuristic(project(), book(false)).chapters.size();
  state.counters["chapters"] = static_cast<double>(chapters);
}
BENCHMARK(BM_SplitByLinePatterns)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SpansOfEveryChapter(benchmark::State& state) {
  const auto outcome = qlm::manuscript::split_chapters_heuristic(project(), book(true));
  size_t spans = 0;
  for (auto _ : state) {
    spans = 0;
    for (const auto& c : outcome.chapters) spans += qlm::split_text_into_spans(c.id, c.text_content).size();
  }
  state.counters["spans"] = static_cast<double>(spans);
}
BENCHMARK(BM_SpansOfEveryChapter)->Unit(benchmark::kMillisecond)->Iterations(3);

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// One split in a fresh process, after building the text: wall time, peak resident memory
// (text included) and the peak before splitting, so the split's own share shows.
int split_once(bool headings) {
  const std::string& text = book(headings);
  const long before = peak_rss_kib();
  auto t0 = std::chrono::steady_clock::now();
  auto outcome = qlm::manuscript::split_chapters_heuristic(project(), text);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::cout << ms << " " << peak_rss_kib() << " " << before << " " << outcome.chapters.size() << " " << text.size()
            << "\n";
  return 0;
}

void measure_in_child(const std::filesystem::path& self, const char* mode, const char* label) {
  qlm::ProcessSpec spec;
  spec.argv = {self.string(), "--split-once", mode};
  auto r = qlm::run_process(spec);
  if (!r || !r->success()) {
    std::cout << "split child failed: " << (r ? r->err : r.error().what()) << "\n";
    return;
  }
  double ms = 0;
  long kib = 0, before = 0;
  size_t chapters = 0, bytes = 0;
  std::istringstream(r->out) >> ms >> kib >> before >> chapters >> bytes;
  std::printf("%s, one fresh process: %.1f ms (goal < 1000), peak RSS %.1f MiB (%.1f MiB before the split), "
              "%zu chapters from %.1f MB\n",
              label, ms, kib / 1024.0, before / 1024.0, chapters, bytes / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--split-once") == 0) return split_once(std::strcmp(argv[2], "headings") == 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  measure_in_child(self, "headings", "split at \"# \" headings");
  measure_in_child(self, "patterns", "split by line patterns");
  return 0;
}

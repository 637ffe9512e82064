// PDF manuscript reading against `pdftotext` on the same file in the same run.
//
// First a real book from a Debian documentation package (the C++ annotations, 1,151 pages;
// $QLM_BENCH_PDF names another file): each side runs as a child process of its own, in turns,
// at least 5 times; the medians of the import time and of the peak memory are compared with
// pdftotext's (goals: at most 0.5 times its time and 2 times its memory). The machine's load is
// printed beside the figures. scripts/run-bench installs the book's package when it can.
//
// Then, on a generated 500-page book with an outline: our text and chapters against pdftotext
// in-process, and the cleaning time per page.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../tests/pdf_book/test_pdf.hpp"
#include "pdf_book/pdf_document.hpp"
#include "pdf_book/pdf_reader.hpp"
#include "pdf_book/pdf_text_cleaning.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"

namespace {

using qlm::test::TestPdf;

constexpr int kPages = 500;
constexpr int kPagesPerChapter = 20;

const char* const kWords[] = {"harbour", "the", "quiet", "boat", "and", "light", "water", "of", "stranger",
                              "evening", "to", "storm", "a", "street", "old", "men", "watched", "in",
                              "rain", "town", "was", "bell", "rope", "sea", "she", "walked", "slowly"};

// A fixed pseudo-random sequence, so every run reads the same book.
struct Words {
  unsigned state = 12345;
  const char* next() {
    state = state * 1103515245u + 12345u;
    return kWords[(state >> 16) % (sizeof kWords / sizeof kWords[0])];
  }
};

std::string build_book() {
  TestPdf pdf;
  Words words;
  std::vector<TestPdf::Bookmark> outline;
  for (int page = 1; page <= kPages; ++page) {
    const int chapter = (page - 1) / kPagesPerChapter + 1;
    const std::string title = "The Long Road Part " + std::to_string(chapter);
    std::vector<std::string> lines;
    lines.push_back((page % 2 ? "The Harbour Book " : title + " ") + std::to_string(page));
    lines.push_back("");
    for (int line = 0; line < 40; ++line) {
      std::string text;
      for (int w = 0; w < 11; ++w) text += std::string(w ? " " : "") + words.next();
      if (line % 8 == 7) {
        lines.push_back(text + ".");
        lines.push_back("");
      } else {
        lines.push_back(text);
      }
    }
    lines.push_back(std::to_string(page));
    const int object = pdf.add_page(lines);
    if ((page - 1) % kPagesPerChapter == 0) {
      outline.push_back({TestPdf::literal("Chapter " + std::to_string(chapter) + ": " + title),
                         "/Dest [" + TestPdf::ref(object) + " /Fit]", {{"(A Section)", "", {}}}});
    }
  }
  pdf.add_outline(outline);
  pdf.set_info("/Title (The Harbour Book) /Author (Mary Ann Ellis)");
  return pdf.bytes();
}

const std::filesystem::path& book_path() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / ("qlm-pdf-bench-" + std::to_string(::getpid()) + ".pdf");
    if (!qlm::write_file(p, build_book())) std::abort();
    return p;
  }();
  return path;
}

void BM_TextAndChapters(benchmark::State& state) {
  for (auto _ : state) {
    auto book = qlm::pdf_book::read_pdf_manuscript(book_path());
    if (!book || book->text.find("# Chapter 25:") == std::string::npos) {
      state.SkipWithError("the book did not read into 25 chapters");
      break;
    }
    benchmark::DoNotOptimize(book->text.data());
  }
}
BENCHMARK(BM_TextAndChapters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pdftotext(benchmark::State& state) {
  qlm::ProcessSpec spec;
  spec.argv = {"pdftotext", "-enc", "UTF-8", book_path().string(), "-"};
  for (auto _ : state) {
    auto run = qlm::run_process(spec);
    if (!run || !run->success()) {
      state.SkipWithError("pdftotext failed");
      break;
    }
    benchmark::DoNotOptimize(run->out.data());
  }
}
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CleanPdfTextPerPage(benchmark::State& state) {
  auto bytes = qlm::read_file(book_path(), 64 << 20);
  auto doc = qlm::pdf_book::PdfDocument::load(*bytes);
  if (!doc) {
    state.SkipWithError("the book did not open");
    return;
  }
  auto read = (*doc)->page_texts();
  if (!read) {
    state.SkipWithError("the book's pages were refused");
    return;
  }
  const std::vector<std::string>& pages = *read;
  for (auto _ : state) {
    auto cleaned = qlm::pdf_book::clean_pdf_text(pages);
    benchmark::DoNotOptimize(cleaned.data());
  }
  state.counters["per_page"] = benchmark::Counter(static_cast<double>(pages.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_CleanPdfTextPerPage)->Unit(benchmark::kMillisecond);

// The real book's page texts read on 1 to 8 threads (the part of the import that runs in
// parallel); skipped when the book is missing.
const std::string& real_book_bytes() {
  static const std::string bytes = [] {
    const char* env = std::getenv("QLM_BENCH_PDF");
    const std::string path = env != nullptr && *env != '\0' ? env : "/usr/share/doc/c++-annotations/cplusplus.pdf";
    auto read = qlm::read_file(path, 1u << 30);
    return read ? std::move(*read) : std::string();
  }();
  return bytes;
}

void BM_RealBookPageTexts(benchmark::State& state) {
  if (real_book_bytes().empty()) {
    state.SkipWithError("the real book is missing");
    return;
  }
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    auto doc = qlm::pdf_book::PdfDocument::load(real_book_bytes());
    if (!doc) {
      state.SkipWithError("the real book did not open");
      break;
    }
    auto texts = (*doc)->page_texts(nullptr, threads);
    if (!texts) {
      state.SkipWithError("the real book's pages were refused");
      break;
    }
    benchmark::DoNotOptimize(texts->data());
  }
}
BENCHMARK(BM_RealBookPageTexts)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time per iteration so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (!r.error_occurred && r.iterations > 0) times[r.run_name.function_name] = r.real_accumulated_time / r.iterations;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// ---- The real book, one child process per run ----

constexpr const char* kDefaultBook = "/usr/share/doc/c++-annotations/cplusplus.pdf";
constexpr int kRealRuns = 7;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Child mode: imports the file once and prints the import's own time and the text's size.
int import_once(const char* path) {
  const auto start = std::chrono::steady_clock::now();
  auto book = qlm::pdf_book::read_pdf_manuscript(path);
  const double took = seconds_since(start);
  if (!book) {
    std::fprintf(stderr, "import failed: %s\n", book.error().what().c_str());
    return 1;
  }
  std::printf("%.6f %zu\n", took, book->text.size());
  return 0;
}

// Launcher mode: runs the command as a child of this small, freshly started process and prints
// its wall time and peak resident memory (kB) before the child's own output. A child started
// straight from the benchmark would be charged the benchmark's memory: Linux counts the memory
// of the process a child was forked from in the child's peak.
int measure(char** argv) {
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(out[1]);
  std::string child_out;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) child_out.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return 1;
  const double took = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  std::printf("%.6f %ld %s", took, usage.ru_maxrss, child_out.c_str());
  return 0;
}

struct Sample {
  double process_seconds = 0;  // the whole child, start to end
  double peak_mb = 0;
  double import_seconds = 0;   // ours only: the import inside the child
};

std::optional<Sample> run_measured(const std::string& self, const std::vector<std::string>& command) {
  qlm::ProcessSpec spec;
  spec.argv = {self, "--measure"};
  spec.argv.insert(spec.argv.end(), command.begin(), command.end());
  auto run = qlm::run_process(spec);
  if (!run || !run->success()) return std::nullopt;
  std::istringstream in(run->out);
  Sample s;
  long kb = 0;
  if (!(in >> s.process_seconds >> kb)) return std::nullopt;
  s.peak_mb = static_cast<double>(kb) / 1024.0;
  in >> s.import_seconds;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void compare_on_real_book(const std::string& self) {
  const char* env = std::getenv("QLM_BENCH_PDF");
  const std::string book = env != nullptr && *env != '\0' ? env : kDefaultBook;
  if (!std::filesystem::is_regular_file(book)) {
    std::printf("real book: %s is missing (install c++-annotations-pdf or set QLM_BENCH_PDF); skipped\n",
                book.c_str());
    return;
  }
  std::printf("real book: %s, %u cores, load average before: %s\n", book.c_str(),
              std::thread::hardware_concurrency(), load_average().c_str());
  std::vector<double> ours_import, ours_process, ours_mb, tool_process, tool_mb;
  for (int run = 0; run < kRealRuns; ++run) {
    // Turn about, so neither side always runs on a warmer machine.
    for (int side = 0; side < 2; ++side) {
      const bool ours = (run + side) % 2 == 0;
      const auto sample = ours ? run_measured(self, {self, "--import-once", book})
                               : run_measured(self, {"pdftotext", "-enc", "UTF-8", book, "/dev/null"});
      if (!sample) {
        std::printf("real book: %s failed; skipped\n", ours ? "our import" : "pdftotext");
        return;
      }
      if (ours) {
        ours_import.push_back(sample->import_seconds);
        ours_process.push_back(sample->process_seconds);
        ours_mb.push_back(sample->peak_mb);
      } else {
        tool_process.push_back(sample->process_seconds);
        tool_mb.push_back(sample->peak_mb);
      }
    }
  }
  const double tool_s = median(tool_process);
  const double tool_m = median(tool_mb);
  std::printf("real book, medians of %d runs each:\n", kRealRuns);
  std::printf("  pdftotext           %7.3f s  %7.1f MB peak\n", tool_s, tool_m);
  std::printf("  our import          %7.3f s  (whole process %.3f s)  %7.1f MB peak\n", median(ours_import),
              median(ours_process), median(ours_mb));
  std::printf("  import / pdftotext: time %.2f (goal <= 0.5), whole process %.2f, peak memory %.2f (goal <= 2)\n",
              median(ours_import) / tool_s, median(ours_process) / tool_s, median(ours_mb) / tool_m);
  std::printf("  load average after: %s\n", load_average().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--import-once") return import_once(argv[2]);
  if (argc >= 3 && std::string_view(argv[1]) == "--measure") return measure(argv + 2);
  compare_on_real_book(std::filesystem::read_symlink("/proc/self/exe").string());
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ours = reporter.times.find("BM_TextAndChapters");
  auto tool = reporter.times.find("BM_Pdftotext");
  if (ours != reporter.times.end() && tool != reporter.times.end() && tool->second > 0) {
    std::printf("text and chapters / pdftotext on %d pages: %.2f (goal <= 1.5)\n", kPages, ours->second / tool->second);
  }
  std::error_code ec;
  std::filesystem::remove(book_path(), ec);
  benchmark::Shutdown();
  return 0;
}

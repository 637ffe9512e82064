// PDF manuscript reading on a generated 500-page book with an outline: our text and chapters
// against `pdftotext` on the same file in the same run (goal: at most 1.5 times its time), and
// the cleaning time per page.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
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
  const std::vector<std::string> pages = (*doc)->page_texts();
  for (auto _ : state) {
    auto cleaned = qlm::pdf_book::clean_pdf_text(pages);
    benchmark::DoNotOptimize(cleaned.data());
  }
  state.counters["per_page"] = benchmark::Counter(static_cast<double>(pages.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_CleanPdfTextPerPage)->Unit(benchmark::kMillisecond);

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

}  // namespace

int main(int argc, char** argv) {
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

// Reading a web article out of a page: an 8 MiB article page (navigation, sidebars, share
// bars, lists and nested containers around some 7,000 paragraphs) and a page whose article
// holds 100,000 nested elements. Each is compared with the bare parser (gumbo) reading the
// same page: our extraction parses it too, so the ratio is what the extraction adds (on the
// nested page the parser is given what the nesting guard hands it). The nesting guard's own
// scan of the 8 MiB page is timed alone, and the bare parser reads 10,000 and 20,000 nested
// elements without the guard, to show the quadratic cost the guard keeps away (100,000 take
// it minutes). Three hostile pages are timed too (below).
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <cstdio>
#include <map>
#include <string>

#include "web_article/extract.hpp"
#include "web_article/fetch.hpp"
#include "web_article/html_document.hpp"

namespace {

constexpr size_t kNestedElements = 100000;

std::string paragraph(uint32_t& seed, size_t words) {
  static const char* kWords[] = {"tide", "harbour", "water", "the", "of", "sand", "and", "a", "river", "stone",
                                 "boats", "evening", "north", "wind", "keeps", "along", "coast", "grey", "light"};
  std::string out;
  for (size_t i = 0; i < words; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i) out += ' ';
    out += kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)];
  }
  return out + ".";
}

const std::string& big_page() {
  static const std::string page = [] {
    std::string p =
        "<!doctype html><html><head><title>The Long Read - Coast Weekly</title>"
        "<meta property='og:site_name' content='Coast Weekly'><meta name='author' content='Mara Quill'></head><body>"
        "<header><nav><ul><li><a href='/'>Home</a></li><li><a href='/news'>News</a></li></ul></nav></header>"
        "<div class='page'><div class='layout'><div class='content-wrap'><article class='post'><h1>The Long Read</h1>";
    uint32_t seed = 7;
    for (size_t section = 0; p.size() < 8 * 1024 * 1024 - 4096; ++section) {
      p += "<section><h2>Part " + std::to_string(section) + " of the coast</h2><div class='block'>";
      for (int k = 0; k < 12; ++k) p += "<p>" + paragraph(seed, 20 + (seed >> 8) % 40) + " <a href='#'>note</a></p>";
      p += "<ul><li>" + paragraph(seed, 12) + "</li><li><a href='/x'>" + paragraph(seed, 5) + "</a></li></ul>";
      p += "<div class='social-share'><p>Share this on every network.</p></div>";
      p += "<figure><img src='x.jpg'><figcaption>" + paragraph(seed, 10) + "</figcaption></figure>";
      p += "</div></section>";
    }
    p += "</article><aside class='sidebar'><p>Related stories</p></aside></div></div></div>"
         "<footer><p>Copyright Coast Weekly</p></footer></body></html>";
    return p;
  }();
  return page;
}

const std::string& nested_page() {
  static const std::string page = [] {
    uint32_t seed = 11;
    std::string p = "<html><head><title>Deep - Site</title></head><body><article>";
    for (int k = 0; k < 6; ++k) p += "<p>" + paragraph(seed, 40) + "</p>";
    for (size_t i = 0; i < kNestedElements; ++i) p += "<div>";
    p += "<p>" + paragraph(seed, 40) + "</p>";
    for (size_t i = 0; i < kNestedElements; ++i) p += "</div>";
    return p + "</article></body></html>";
  }();
  return page;
}

void extract(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    auto a = qlm::web_article::extract_web_article(page, "https://coast.example/long-read");
    if (!a) {
      state.SkipWithError(a.error().what().c_str());
      return;
    }
    benchmark::DoNotOptimize(a->text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void bare_parse(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&options, page.data(), page.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&options, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_Extract8MiB(benchmark::State& state) { extract(state, big_page()); }
void BM_Gumbo8MiB(benchmark::State& state) { bare_parse(state, big_page()); }
void BM_NestingGuard8MiB(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(qlm::web_article::limit_nesting(big_page(), qlm::web_article::kMaxTreeDepth));
  }
}
void BM_ExtractNested100k(benchmark::State& state) { extract(state, nested_page()); }
void BM_GumboNested100k(benchmark::State& state) {
  static const std::string guarded =
      qlm::web_article::limit_nesting(nested_page(), qlm::web_article::kMaxTreeDepth).value_or(nested_page());
  bare_parse(state, guarded);
}
void BM_GumboUnguardedNesting(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::string page = "<html><body>";
  for (size_t i = 0; i < n; ++i) page += "<div>";
  for (size_t i = 0; i < n; ++i) page += "</div>";
  bare_parse(state, page + "</body></html>");
}

// Hostile pages: 2 MiB of unclosed meta refresh tags (the refresh search), one element
// with 200,000 attributes, 8 MiB of line breaks and 8 MiB of elements with 256 attributes
// each (the extraction). Each should answer in
// well under 10 s and 300 MB; run one alone under `/usr/bin/time -v` for its peak memory.
const std::string& unclosed_meta_page() {
  static const std::string page = [] {
    std::string p;
    while (p.size() < 2 * 1024 * 1024) p += "<meta http-equiv=refresh ";
    return p;
  }();
  return page;
}
const std::string& many_attributes_page() {
  static const std::string page = [] {
    std::string p = "<html><body><div";
    for (int i = 0; i < 200000; ++i) p += " a" + std::to_string(i);
    return p + ">x</div></body></html>";
  }();
  return page;
}
const std::string& line_breaks_page() {
  static const std::string page = [] {
    std::string p = "<html><body>";
    while (p.size() < 8 * 1024 * 1024) p += "<br>";
    return p;
  }();
  return page;
}
// As many elements of 256 attributes each (the most a tag may carry) as fit in 8 MiB.
const std::string& attribute_rows_page() {
  static const std::string page = [] {
    std::string row = "<i";
    for (int i = 0; i < 256; ++i) row += " a" + std::to_string(i);
    row += ">";
    std::string p = "<html><body>";
    while (p.size() < 8 * 1024 * 1024 - row.size()) p += row;
    return p;
  }();
  return page;
}
void BM_HostileUnclosedMeta(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(qlm::web_article::meta_refresh_target(unclosed_meta_page(), "https://a.example/p"));
  }
}
void hostile_extract(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    auto a = qlm::web_article::extract_web_article(page, "https://coast.example/long-read");
    benchmark::DoNotOptimize(a.has_value());
  }
}
void BM_HostileAttributes(benchmark::State& state) { hostile_extract(state, many_attributes_page()); }
void BM_HostileLineBreaks(benchmark::State& state) { hostile_extract(state, line_breaks_page()); }
void BM_HostileAttributeRows(benchmark::State& state) { hostile_extract(state, attribute_rows_page()); }

BENCHMARK(BM_HostileUnclosedMeta)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileAttributes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileLineBreaks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileAttributeRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gumbo8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestingGuard8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractNested100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboNested100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboUnguardedNesting)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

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

void print_ratio(const RatioReporter& r, const char* ours, const char* bare, const char* what) {
  auto a = r.times.find(ours);
  auto b = r.times.find(bare);
  if (a == r.times.end() || b == r.times.end() || b->second <= 0) return;
  std::printf("%s: extraction %.0f ms, bare parser %.0f ms, ratio %.2f\n", what, a->second * 1e3, b->second * 1e3,
              a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("8 MiB page: %zu bytes; nested page: %zu elements deep\n", big_page().size(), kNestedElements);
  print_ratio(reporter, "BM_Extract8MiB", "BM_Gumbo8MiB", "8 MiB article page");
  print_ratio(reporter, "BM_ExtractNested100k", "BM_GumboNested100k", "100,000 nested elements");
  benchmark::Shutdown();
  return 0;
}

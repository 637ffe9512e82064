// Reading a large EPUB to chapter text: a generated book of 300 chapters and one million
// words (navigation document, NCX, a printed contents page, sections, entities), read by
// read_epub_text. Google Benchmark times the read in this process; then one fresh child
// process reads it once more to measure time and peak memory alone, and, when pandoc is
// installed, `pandoc -t plain` converts the same file in the same run for comparison.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "manuscript/epub_reader.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/zip_writer.hpp"

namespace {

constexpr int kChapters = 300;
constexpr long kWords = 1'000'000;

std::filesystem::path g_book;

// A deterministic stream of pseudo-words of varied length.
struct WordSource {
  uint32_t state = 12345;
  std::vector<std::string> vocab;
  // Draws 3,000 words of one to three syllables, duplicates allowed, from the same generator that
  // later picks the words. The syllables are lower-case ASCII only, which chapter_xhtml relies on
  // to capitalise.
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
    // A linear congruential step, modulo 2^32 by unsigned wrap-around. Its low bits repeat in
    // short cycles and callers take small remainders, so the lowest 8 are dropped, leaving 0 to
    // 16,777,215.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  const std::string& word() { return vocab[next() % vocab.size()]; }
};

// The navigation document, the NCX, the printed contents page and the chapter headings take their
// titles from here, so they match exactly.
std::string chapter_title(int i) { return "Chapter " + std::to_string(i) + ": The Turn of Tide " + std::to_string(i); }

// Writes exactly the given number of body words; headings and loose ampersands are not counted.
// The source comes by reference so that a chapter continues the word stream where the last one
// stopped.
std::string chapter_xhtml(int index, long words, WordSource& ws) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
      "<head><title>" + chapter_title(index) + "</title><link rel=\"stylesheet\" href=\"../style.css\"/></head>\n"
      "<body>\n<section id=\"ch" + std::to_string(index) + "\"><h1>" + chapter_title(index) + "</h1>\n";
  long written = 0;
  int para = 0;
  while (written < words) {
    // A subheading goes before every 12th paragraph: para 11 gives 11 / 12 + 1 = Part 1, para 23
    // gives Part 2.
    if (para % 12 == 11) s += "<h2 class=\"sub\">Part " + std::to_string(para / 12 + 1) + " of the Way</h2>\n";
    s += "<p class=\"body\">";
    int sentences = 3 + static_cast<int>(ws.next() % 5);
    for (int k = 0; k < sentences && written < words; ++k) {
      int len = 8 + static_cast<int>(ws.next() % 13);
      // Both inner loops also stop at the word count, so the last sentence may be cut short
      // without its full stop.
      for (int w = 0; w < len && written < words; ++w, ++written) {
        std::string word = ws.word();
        // Capitalising must come before the em tag is added, or the arithmetic would hit the
        // opening angle bracket.
        if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        if (ws.next() % 40 == 0) word = "<em>" + word + "</em>";
        if (ws.next() % 200 == 0) word += " &amp;";
        s += word;
        s += w + 1 == len ? ". " : " ";
      }
    }
    s += "</p>\n";
    ++para;
  }
  return s + "</section>\n</body>\n</html>\n";
}

std::filesystem::path make_book(const std::filesystem::path& dir) {
  auto path = dir / "bench-book.epub";
  auto w = qlm::ZipWriter::create(path);
  if (!w) throw std::runtime_error(w.error().what());
  auto add = [&](const std::string& name, const std::string& data) {
    if (auto s = w->add(name, data); !s) throw std::runtime_error(s.error().what());
  };
  // The EPUB container format expects this entry first in the archive.
  add("mimetype", "application/epub+zip");
  add("META-INF/container.xml",
      "<?xml version=\"1.0\"?><container version=\"1.0\" "
      "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
      "media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
  std::string manifest, spine, nav, ncx, printed;
  for (int i = 1; i <= kChapters; ++i) {
    // Manifest paths are relative to content.opf, so text/ch1.xhtml here is the archive entry
    // OEBPS/text/ch1.xhtml written below.
    std::string id = "c" + std::to_string(i), href = "text/ch" + std::to_string(i) + ".xhtml";
    manifest += "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"application/xhtml+xml\"/>\n";
    spine += "<itemref idref=\"" + id + "\"/>\n";
    nav += "<li><a href=\"" + href + "\">" + chapter_title(i) + "</a></li>\n";
    ncx += "<navPoint id=\"n" + std::to_string(i) + "\"><navLabel><text>" + chapter_title(i) +
           "</text></navLabel><content src=\"" + href + "\"/></navPoint>\n";
    // Each title is followed by a made-up page number, 3300 for chapter 300, so the chapter titles
    // also appear on a page that the spine puts before chapter 1.
    printed += "<p>" + chapter_title(i) + "</p><p>" + std::to_string(i * 11) + "</p>\n";
  }
  add("OEBPS/content.opf",
      "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
      "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<dc:identifier id=\"id\">urn:uuid:6f1c1f55-7a43-4f0e-9c1e-3a1f1c7b2d10</dc:identifier>"
      "<dc:title>The Long Bench Book</dc:title><dc:creator>Ann Lee</dc:creator><dc:language>en</dc:language>"
      "</metadata><manifest>\n"
      "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
      "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
      "<item id=\"contents\" href=\"text/contents.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
      "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>\n" +
          manifest + "</manifest><spine toc=\"ncx\"><itemref idref=\"contents\"/>\n" + spine + "</spine></package>");
  const std::string html_open =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
      "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Contents</title></head><body>";
  add("OEBPS/nav.xhtml", html_open + "<nav epub:type=\"toc\"><ol>\n" + nav + "</ol></nav></body></html>");
  add("OEBPS/toc.ncx",
      "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><head/>"
      "<docTitle><text>The Long Bench Book</text></docTitle><navMap>\n" + ncx + "</navMap></ncx>");
  add("OEBPS/style.css", "p { text-indent: 1em }");
  add("OEBPS/text/contents.xhtml", html_open + "<h1>Contents</h1>\n" + printed + "</body></html>");
  WordSource ws;
  for (int i = 1; i <= kChapters; ++i) {
    // The remainder is spread over the first chapters: 1,000,000 / 300 is 3,333 with 100 left, so
    // chapters 1 to 100 get 3,334 words and the sum is exact.
    long words = kWords / kChapters + (i <= kWords % kChapters ? 1 : 0);
    add("OEBPS/text/ch" + std::to_string(i) + ".xhtml", chapter_xhtml(i, words, ws));
  }
  // A ZIP archive ends with its central directory, so the book is complete only after finish
  // succeeds.
  if (auto s = w->finish(); !s) throw std::runtime_error(s.error().what());
  return path;
}

// VmHWM is the kernel's high-water mark of resident memory over the life of the process, so it can
// be read after the work is done. The parse skips the padding and stops before the unit; -1 means
// that the line was not found.
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void BM_ReadEpubToChapterText(benchmark::State& state) {
  size_t chars = 0;
  for (auto _ : state) {
    auto text = qlm::manuscript::read_epub_text(g_book);
    if (!text) {
      state.SkipWithError(text.error().what().c_str());
      return;
    }
    chars = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.counters["text_MB"] = static_cast<double>(chars) / 1e6;
}
BENCHMARK(BM_ReadEpubToChapterText)->Unit(benchmark::kMillisecond)->Iterations(5);

// One read in a fresh process: wall time and peak resident memory.
int read_once(const char* file) {
  auto t0 = std::chrono::steady_clock::now();
  auto text = qlm::manuscript::read_epub_text(file);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!text) {
    std::cerr << text.error().what() << "\n";
    return 1;
  }
  size_t chapters = 0;
  // Counts lines that begin with one hash and a space. In a line that begins with two hashes the
  // search hits the second, which does not follow a line break, so it is left out.
  for (size_t p = 0; (p = text->find("# ", p)) != std::string::npos; p += 2)
    if (p == 0 || (*text)[p - 1] == '\n') ++chapters;
  // compare_with_pandoc reads these four numbers back in this order; a failed read prints to
  // stderr instead and exits with 1.
  std::cout << ms << " " << peak_rss_kib() << " " << text->size() << " " << chapters << "\n";
  return 0;
}

void compare_with_pandoc(const std::filesystem::path& self) {
  qlm::ProcessSpec ours;
  // A fresh process keeps the memory used by generating the book and by the earlier timed reads
  // out of the peak.
  ours.argv = {self.string(), "--read-once", g_book.string()};
  auto r = qlm::run_process(ours);
  if (!r || !r->success()) {
    std::cout << "single-read child failed: " << (r ? r->err : r.error().what()) << "\n";
    return;
  }
  double ms = 0;
  long kib = 0;
  size_t bytes = 0, chapters = 0;
  std::istringstream(r->out) >> ms >> kib >> bytes >> chapters;
  std::printf("read_epub_text, one fresh process: %.1f ms, peak RSS %.1f MiB, %zu bytes of text, %zu chapter lines\n",
              ms, kib / 1024.0, bytes, chapters);

  auto pandoc = qlm::search_path("pandoc");
  if (!pandoc) {
    std::cout << "pandoc not installed: comparison skipped (scripts/run-bench installs it when it can)\n";
    return;
  }
  qlm::ProcessSpec spec;
  // Writing to /dev/null keeps disk output out of the time, which here includes starting the
  // program, while ms was taken inside our child.
  spec.argv = {pandoc->string(), "-f", "epub", "-t", "plain", g_book.string(), "-o", "/dev/null"};
  auto t0 = std::chrono::steady_clock::now();
  auto p = qlm::run_process(spec);
  double pms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!p || !p->success()) {
    std::cout << "pandoc failed: " << (p ? p->err : p.error().what()) << "\n";
    return;
  }
  // The largest peak of any child so far: pandoc's unless ours was larger, which the
  // ratio below would then show as 1.0.
  rusage ru{};
  // Only children already waited for are counted. On Linux ru_maxrss is in KiB, the unit
  // peak_rss_kib returns, so the two can be compared directly.
  getrusage(RUSAGE_CHILDREN, &ru);
  double pkib = static_cast<double>(std::max<long>(ru.ru_maxrss, kib));
  std::printf("pandoc -t plain, same file:        %.1f ms, peak RSS %.1f MiB\n", pms, pkib / 1024.0);
  std::printf("ratio to pandoc (goal <= 0.2):      time %.3f, peak memory %.3f\n", ms / pms, kib / pkib);
}

}  // namespace

int main(int argc, char** argv) {
  // The child must branch off here, before the book is generated and the benchmarks start, or each
  // child would repeat the whole run and start another.
  if (argc == 3 && std::strcmp(argv[1], "--read-once") == 0) return read_once(argv[2]);
  // mkdtemp fills in the X's in place, so the template has to be a writable array.
  char tmpl[] = "/tmp/qlm-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::path dir = tmpl;
  g_book = make_book(dir);
  std::printf("generated %s: %d chapters, %ld words, %.1f MB\n", g_book.c_str(), kChapters, kWords,
              std::filesystem::file_size(g_book) / 1e6);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compare_with_pandoc(std::filesystem::read_symlink("/proc/self/exe"));
  // The child processes read the book too, so the directory can go only after the comparison.
  std::filesystem::remove_all(dir);
  return 0;
}

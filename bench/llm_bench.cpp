// Language-model client figures: JSON extraction from a 1 MB answer, the verbatim test of a
// model split over a 1 MB manuscript, and model download throughput on loopback beside the
// curl program fetching the same file.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "llm/json_extract.hpp"
#include "llm/llm_split.hpp"
#include "llm/model_download.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qlm;

// Words drawn from a small vocabulary, deterministic across runs.
std::string prose(size_t bytes, unsigned seed) {
  static const char* kWords[] = {"the", "harbour", "light", "was", "slow", "to", "answer", "and", "Mara",
                                 "waited", "by", "window", "while", "rain", "kept", "falling", "on", "roofs"};
  // The standard fixes the sequence of mt19937, while the results of a distribution may differ
  // between standard libraries; plain remainders keep the text for a seed the same everywhere.
  std::mt19937 rng(seed);
  std::string s;
  // The loop can overshoot by one word and its separator, at most 7 + 3 characters, so with 64
  // spare bytes the string does not reallocate as it grows.
  s.reserve(bytes + 64);
  int in_sentence = 0;
  while (s.size() < bytes) {
    s += kWords[rng() % std::size(kWords)];
    // A sentence has at least 13 words; from the 13th on, each word ends it with a chance of one
    // in four. The random number is drawn only once the count passes 12, so reordering this test
    // changes the text.
    if (++in_sentence > 12 && rng() % 4 == 0) {
      s += rng() % 5 == 0 ? ".\n\n" : ". ";
      in_sentence = 0;
    } else {
      s += ' ';
    }
  }
  return s;
}

struct Book {
  std::string manuscript;
  std::vector<llm::SplitChapter> chapters;
};

// A 1 MB manuscript of 40 chapters and a model split of it whose texts differ only in
// white space (line breaks folded into spaces), as a faithful model answers.
const Book& one_megabyte_book() {
  static const Book book = [] {
    Book b;
    for (int i = 1; i <= 40; ++i) {
      std::string title = "Chapter " + std::to_string(i);
      std::string text = prose(1'000'000 / 40, static_cast<unsigned>(i));
      b.manuscript += title + "\n\n" + text + "\n\n";
      llm::SplitChapter c;
      c.title = title;
      c.text_content = text;
      // Each line break becomes one space, so a paragraph break turns into two spaces and the
      // length stays that of the manuscript's text.
      std::replace(c.text_content.begin(), c.text_content.end(), '\n', ' ');
      b.chapters.push_back(std::move(c));
    }
    return b;
  }();
  return book;
}

void BM_ExtractJsonFromProse1MB(benchmark::State& state) {
  Json chapters = Json::array();
  for (const auto& c : one_megabyte_book().chapters) chapters.push_back(Json{{"title", c.title}, {"text", c.text_content}});
  // The answer opens with a bracketed phrase that is not JSON and closes with a braced word, so a
  // plain cut from the first bracket to the last would not parse.
  const std::string answer = "Sure! Here is the split [as requested]:\n```json\n" +
                             Json{{"chapters", chapters}, {"speakers", {"Narrator"}}}.dump() +
                             "\n```\nLet me know if {you} want changes.";
  for (auto _ : state) {
    auto v = llm::extract_json_value(answer);
    if (!v) state.SkipWithError("no JSON found");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_ExtractJsonFromProse1MB)->Unit(benchmark::kMillisecond);

void BM_VerbatimTest1MB(benchmark::State& state) {
  const Book& book = one_megabyte_book();
  for (auto _ : state) {
    bool ok = llm::llm_split_is_verbatim(book.chapters, book.manuscript);
    if (!ok) state.SkipWithError("split refused");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * book.manuscript.size()));
  state.counters["manuscript_bytes"] = static_cast<double>(book.manuscript.size());
}
BENCHMARK(BM_VerbatimTest1MB)->Unit(benchmark::kMillisecond);

// One loopback server for both download benchmarks, serving 256 MiB from one buffer.
constexpr size_t kFileBytes = 256u << 20;

struct FileServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string block = std::string(1 << 20, 'q');
  FileServer() {
    server.Get("/model.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kFileBytes, "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 (void)offset;
                                 // httplib calls this again with the remaining length until 256
                                 // MiB are sent. Each call hands over at most the 1 MiB block, and
                                 // the minimum keeps the last one within the declared size.
                                 sink.write(block.data(), std::min(length, block.size()));
                                 return true;
                               });
    });
    // Binding comes first so that the port is known before the thread starts; the wait below holds
    // the constructor until the server is running.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FileServer() {
    // listen_after_bind returns only after stop, so joining first would wait forever.
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/model.bin"; }
};

FileServer& file_server() {
  static FileServer s;
  return s;
}

fs::path scratch(const char* name) {
  fs::path dir = fs::temp_directory_path() / ("qlm-llm-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

void BM_DownloadLoopback(benchmark::State& state) {
  const fs::path dest = scratch("ours.gguf");
  for (auto _ : state) {
    auto got = llm::download_with_progress("llm", "bench", file_server().url(), dest, nullptr);
    if (!got || *got != kFileBytes) state.SkipWithError("download failed");
  }
  fs::remove(dest);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
// The transfer waits on sockets served by another thread, so wall time is the figure that counts.
// Five iterations move 1.25 GiB.
BENCHMARK(BM_DownloadLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_DownloadLoopbackCurlProgram(benchmark::State& state) {
  const fs::path dest = scratch("curl.bin");
  ProcessSpec spec;
  // With -f curl exits with an error on an HTTP failure, which the success test below relies on.
  // Each iteration also pays for starting the program.
  spec.argv = {"curl", "-s", "-f", "-o", dest.string(), file_server().url()};
  for (auto _ : state) {
    auto out = run_process(spec);
    if (!out || !out->success()) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  // This clears the whole scratch directory, which both download benchmarks share, not just curl's
  // file.
  fs::remove_all(dest.parent_path());
}
BENCHMARK(BM_DownloadLoopbackCurlProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

// The diagnostic bundle beside a 1 GiB voice-engine log: the bundle must cost the same time
// and memory as with a small log, since only the log's last 512 KiB are read. Each case runs
// `quillmere invoke export_diagnostics` as the page would; "peak_rss_mib" is the child's
// peak resident memory (GNU time). The bare tools doing the unavoidable work (tail and
// gzip -6 of the same 512 KiB) are timed beside it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "util/files.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qlm;

const fs::path& work_dir() {
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "qlm-diagnostics-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

// A home whose voice-engine log is `size` bytes: a hole, then 1 MiB of log lines at its end.
fs::path home_with_log(const std::string& name, uint64_t size) {
  const fs::path home = work_dir() / name;
  const fs::path logs = home / "data" / "com.tarnholt.quillmere" / "logs";
  fs::create_directories(logs);
  std::string tail;
  for (int i = 0; tail.size() < (1u << 20); ++i)
    tail += "[engine] synthesised passage " + std::to_string(i) + " in " + home.string() + "/data/voices\n";
  tail.resize(1u << 20);
  const fs::path log = logs / "voice-engine.log";
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size - tail.size())) != 0 ||
      ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) != static_cast<ssize_t>(tail.size()))
    std::abort();
  ::close(fd);
  return home;
}

ProcessOutput run(const std::vector<std::string>& argv, const fs::path& home, std::optional<std::string> in = {}) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.stdin_data = std::move(in);
  spec.env_set = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()},
                  {"QLM_CREDENTIAL_STORE", "memory"}};
  auto r = run_process(spec);
  if (!r || !r->success()) std::abort();
  return *r;
}

void bundle(benchmark::State& bench, uint64_t log_size) {
  const fs::path home = home_with_log("log-" + std::to_string(log_size), log_size);
  double peak_kib = 0;
  for (auto _ : bench) {
    auto out = run({"/usr/bin/time", "-f", "%M", (executable_dir().value_or(fs::path(".")) / "quillmere").string(), "invoke", "export_diagnostics", "{}"}, home);
    peak_kib = std::stod(out.err.substr(out.err.find_last_of('\n', out.err.size() - 2) + 1));
  }
  bench.counters["peak_rss_mib"] = peak_kib / 1024.0;
  bench.counters["log_mib"] = static_cast<double>(log_size) / (1 << 20);
}

void BM_BundleSmallLog(benchmark::State& bench) { bundle(bench, 1ull << 20); }
BENCHMARK(BM_BundleSmallLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BundleOneGibLog(benchmark::State& bench) { bundle(bench, 1ull << 30); }
BENCHMARK(BM_BundleOneGibLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The bare work: the log's tail taken by tail(1), compressed by gzip -6.
void BM_BareTailAndGzip(benchmark::State& bench) {
  const fs::path home = home_with_log("bare", 1ull << 30);
  const fs::path log = home / "data" / "com.tarnholt.quillmere" / "logs" / "voice-engine.log";
  for (auto _ : bench) {
    auto tail = run({"tail", "-c", "524288", log.string()}, home);
    benchmark::DoNotOptimize(run({"gzip", "-6"}, home, tail.out));
  }
}
BENCHMARK(BM_BareTailAndGzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(work_dir(), ec);
  return 0;
}

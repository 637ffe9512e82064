// The window shell's costs: start to ready for `quillmere --serve` (goal under 300 ms),
// the /invoke round trip of a trivial command against a bare httplib echo handler in the
// same run (goal: p50 at most 1.5 times the echo), and the size of what ships.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "commands/registry.hpp"
#include "db/store.hpp"
#include "support/serve_child.hpp"
#include "shell/server.hpp"
#include "shell/window.hpp"
#include "util/paths.hpp"
#include "util/tools.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

fs::path program_dir() { return qlm::executable_dir().value_or(fs::path(".")); }

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string t = (fs::temp_directory_path() / "qlm-bench-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::map<std::string, std::string> env_for(const fs::path& home) {
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"QLM_CREDENTIAL_STORE", "memory"},
          {"SPDLOG_LEVEL", ""}};
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void start_to_ready(benchmark::State& state, bool fresh_data_folder) {
  const std::string binary = (program_dir() / "quillmere").string();
  TempFolder kept;
  std::vector<double> ms;
  for (auto _ : state) {
    TempFolder fresh;
    const fs::path& home = fresh_data_folder ? fresh.path : kept.path;
    auto t0 = Clock::now();
    auto child = qlm::shell::start_until_ready(binary, {"--serve", "--port", "0"}, env_for(home), 60s);
    auto t1 = Clock::now();
    if (!child) {
      state.SkipWithError(child.error().what().c_str());
      return;
    }
    double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    ms.push_back(s * 1000);
    qlm::shell::stop_serve_child(*child, 10s);
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["max_ms"] = percentile(ms, 1.0);
}

void BM_ServeStartToReady_FreshDataFolder(benchmark::State& state) { start_to_ready(state, true); }
void BM_ServeStartToReady_ExistingDataFolder(benchmark::State& state) { start_to_ready(state, false); }
BENCHMARK(BM_ServeStartToReady_FreshDataFolder)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeStartToReady_ExistingDataFolder)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// One invoke and one echo per iteration, alternating, over kept-alive connections.
void BM_InvokeRoundTripVsEcho(benchmark::State& state) {
  ::setenv("QLM_CREDENTIAL_STORE", "memory", 0);
  qlm::commands::register_all_commands();
  TempFolder home;
  fs::path data = home.path / "data";
  (void)qlm::create_dir_all(data, 0700);
  auto app = qlm::open_database(data);
  if (!app) {
    state.SkipWithError(app.error().what().c_str());
    return;
  }
  qlm::shell::AppContext context;
  context.folders = qlm::shell::app_folders(data);
  context.assets = qlm::shell::index_assets(qlm::shell::embedded_assets());
  qlm::shell::ServerConfig cfg;
  cfg.state = app->get();
  cfg.context = &context;
  auto server = qlm::shell::start_loopback_server(cfg);
  if (!server) {
    state.SkipWithError(server.error().what().c_str());
    return;
  }

  httplib::Server echo;
  echo.set_keep_alive_max_count(1000);
  echo.set_tcp_nodelay(true);
  echo.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "application/json; charset=utf-8");
  });
  int echo_port = echo.bind_to_any_port("127.0.0.1");
  std::thread echo_thread([&] { echo.listen_after_bind(); });

  httplib::Client ours("127.0.0.1", (*server)->port);
  ours.set_default_headers({{qlm::shell::kTokenHeader, (*server)->token}});
  ours.set_keep_alive(true);
  ours.set_tcp_nodelay(true);
  httplib::Client bare("127.0.0.1", echo_port);
  bare.set_keep_alive(true);
  bare.set_tcp_nodelay(true);

  std::vector<double> invoke_us, echo_us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = ours.Post("/invoke/get_settings", "{}", "application/json");
    auto t1 = Clock::now();
    auto e = bare.Post("/echo", "{}", "application/json");
    auto t2 = Clock::now();
    if (!r || r->status != 200 || !e || e->status != 200) {
      state.SkipWithError("a request failed");
      break;
    }
    invoke_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    echo_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  echo.stop();
  echo_thread.join();
  if (invoke_us.empty()) return;
  state.counters["invoke_p50_us"] = percentile(invoke_us, 0.5);
  state.counters["invoke_p99_us"] = percentile(invoke_us, 0.99);
  state.counters["echo_p50_us"] = percentile(echo_us, 0.5);
  state.counters["echo_p99_us"] = percentile(echo_us, 0.99);
  state.counters["p50_ratio"] = percentile(invoke_us, 0.5) / percentile(echo_us, 0.5);
}
BENCHMARK(BM_InvokeRoundTripVsEcho)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_ExecutableSize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(program_dir());
  auto size_of = [](const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0.0;
  };
  state.counters["quillmere_MB"] = size_of(program_dir() / "quillmere") / 1e6;
  state.counters["window_module_MB"] = size_of(qlm::private_file(qlm::shell::kWindowModuleFile)) / 1e6;
}
BENCHMARK(BM_ExecutableSize)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

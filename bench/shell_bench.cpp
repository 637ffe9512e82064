// The window shell's costs: start to ready for `quillmere --serve` (goal under 300 ms),
// the /invoke round trip of a trivial command against a bare echo server of the same HTTP
// library (libmicrohttpd) in the same run (goal: p50 at most 1.3 times the echo), the
// worst answer time of an authenticated call while 40 slow unauthenticated connections
// dribble their heads (goal: well under a second), and the size of what ships.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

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
#include "tts/engine_handle.hpp"
#include "util/paths.hpp"
#include "util/tools.hpp"
#include "util/config.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Falls back to the current directory when the executable's own folder can't be found.
fs::path program_dir() { return qlm::executable_dir().value_or(fs::path(".")); }

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string t = (fs::temp_directory_path() / "qlm-bench-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code form reports failure without throwing, which matters because an exception
    // leaving a destructor ends the program.
    fs::remove_all(path, ec);
  }
};

// Home, data and cache all lie under the one folder given, so the caller decides by its choice of
// folder whether a start finds earlier data.
std::map<std::string, std::string> env_for(const fs::path& home) {
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"QLM_CREDENTIAL_STORE", "memory"},
          {"SPDLOG_LEVEL", ""}};
}

// Sorts its own copy and takes the element at the truncated index, without interpolation. For 15
// values p = 0.5 gives index 7, the middle one, and p = 1.0 gives the last, the maximum. v must
// hold at least one value, because size() - 1 wraps round on an empty vector.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Starts the program anew in each iteration, either on a folder made for that iteration or on one
// kept for the whole run. With the kept folder the first start still meets an empty one; the later
// starts reuse it.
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
    // Only the span from launch to ready is reported. Making the folder and stopping the child
    // fall outside it.
    state.SetIterationTime(s);
    ms.push_back(s * 1000);
    // The child must be stopped here, before fresh goes out of scope and its destructor deletes
    // the folder the child was using.
    qlm::shell::stop_serve_child(*child, 10s);
  }
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["max_ms"] = percentile(ms, 1.0);
}

void BM_ServeStartToReady_FreshDataFolder(benchmark::State& state) { start_to_ready(state, true); }
void BM_ServeStartToReady_ExistingDataFolder(benchmark::State& state) { start_to_ready(state, false); }
BENCHMARK(BM_ServeStartToReady_FreshDataFolder)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServeStartToReady_ExistingDataFolder)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// A bare echo server of the same library, set up as the loopback server is (one polling
// thread, epoll): the body comes back as the answer.
struct EchoServer {
  // Stays null if the daemon didn't start, and port then stays 0. Callers check this before they
  // connect.
  MHD_Daemon* daemon = nullptr;
  uint16_t port = 0;

  // libmicrohttpd calls this several times for one request: first with the headers only, then with
  // pieces of the body, and last with a size of zero. *req keeps the growing body between those
  // calls.
  static MHD_Result answer(void*, MHD_Connection* c, const char*, const char*, const char*, const char* data,
                           size_t* size, void** req) {
    auto* body = static_cast<std::string*>(*req);
    // A null *req marks the first call, which only sets up the buffer; no answer may be queued yet
    // if the body is to be read.
    if (!body) {
      *req = new std::string();
      return MHD_YES;
    }
    // Setting *size to zero tells the library that the whole piece was taken; otherwise it would
    // offer the rest again.
    if (*size > 0) {
      body->append(data, *size);
      *size = 0;
      return MHD_YES;
    }
    // The library needs its own copy because done() frees the body independently of the response
    // object.
    MHD_Response* r = MHD_create_response_from_buffer(body->size(), body->data(), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json; charset=utf-8");
    MHD_Result ok = MHD_queue_response(c, 200, r);
    // Gives up only this function's reference. The queued response keeps its own until it has been
    // sent.
    MHD_destroy_response(r);
    return ok;
  }
  // Runs when a request ends, also when it is cut short, so the body is freed on either path.
  // Deleting null does nothing if no body was made.
  static void done(void*, MHD_Connection*, void** req, MHD_RequestTerminationCode) {
    delete static_cast<std::string*>(*req);
    *req = nullptr;
  }

  EchoServer() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address passed by option decides where the daemon listens: loopback only, with port 0,
    // so the system picks a free port.
    daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, &answer, nullptr,
                              MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_NOTIFY_COMPLETED,
                              &done, nullptr, MHD_OPTION_END);
    // Asks the daemon which port it was given, since the address above named none.
    if (daemon) port = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
  }
  ~EchoServer() {
    if (daemon) MHD_stop_daemon(daemon);
  }
};

// Member order matters: members are destroyed in reverse, so the server goes first, then the
// context and the state it was given pointers to, and the folder under them last.
struct InProcessServer {
  TempFolder home;
  std::unique_ptr<qlm::AppState> app;
  qlm::shell::AppContext context;
  std::unique_ptr<qlm::shell::LoopbackServer> server;
  std::string error;

  // On failure server stays null and error holds the reason, so callers test server before they
  // use anything else.
  InProcessServer() {
    ::setenv("QLM_CREDENTIAL_STORE", "memory", 0);
    qlm::commands::register_all_commands();
    fs::path data = home.path / "data";
    (void)qlm::create_dir_all(data, 0700);
    auto opened = qlm::open_app_state(data, qlm::read_config());
    if (!opened) {
      error = opened.error().what();
      return;
    }
    app = std::move(*opened);
    context.folders = qlm::shell::app_folders(data);
    context.assets = qlm::shell::index_assets(qlm::shell::embedded_assets());
    qlm::shell::ServerConfig cfg;
    cfg.state = app.get();
    cfg.context = &context;
    auto started = qlm::shell::start_loopback_server(cfg);
    if (!started) {
      error = started.error().what();
      return;
    }
    server = std::move(*started);
  }
  // Each client sends the token as a default header, so every request made through it is
  // authenticated.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server->port);
    c.set_default_headers({{qlm::shell::kTokenHeader, server->token}});
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(30, 0);
    return c;
  }
};

// One invoke and one echo per iteration, alternating, over kept-alive connections.
void BM_InvokeRoundTripVsEcho(benchmark::State& state) {
  InProcessServer ours_server;
  if (!ours_server.server) {
    state.SkipWithError(ours_server.error.c_str());
    return;
  }
  EchoServer echo;
  if (!echo.daemon) {
    state.SkipWithError("the echo server did not start");
    return;
  }
  httplib::Client ours = ours_server.client();
  httplib::Client bare("127.0.0.1", echo.port);
  bare.set_keep_alive(true);
  bare.set_tcp_nodelay(true);

  std::vector<double> invoke_us, echo_us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = ours.Post("/invoke/get_settings", "{}", "application/json");
    // t1 ends the invoke and starts the echo, and both answers are checked only after t2, so the
    // checks count towards neither.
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
  // Empty when the very first pair failed; percentile needs at least one value.
  if (invoke_us.empty()) return;
  state.counters["invoke_p50_us"] = percentile(invoke_us, 0.5);
  state.counters["invoke_p99_us"] = percentile(invoke_us, 0.99);
  state.counters["echo_p50_us"] = percentile(echo_us, 0.5);
  state.counters["echo_p99_us"] = percentile(echo_us, 0.99);
  // The ratio of the two medians: 130 us against 100 us gives 1.3, the edge of the goal.
  state.counters["p50_ratio"] = percentile(invoke_us, 0.5) / percentile(echo_us, 0.5);
}
// With 5000 samples the p99 index is 4949, which leaves 50 slower ones above it, enough for a
// steady figure.
BENCHMARK(BM_InvokeRoundTripVsEcho)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// Authenticated calls, each on a new connection, for twelve seconds while 40 connections
// without the token send their request head one byte every two seconds (past the head
// deadline the server ends them; the dribblers reconnect at once).
void BM_CallLatencyWithFortySlowConnections(benchmark::State& state) {
  InProcessServer ours_server;
  if (!ours_server.server) {
    state.SkipWithError(ours_server.error.c_str());
    return;
  }
  const uint16_t port = ours_server.server->port;
  // Stops inside a header value, without the blank line that ends a head. Each further byte only
  // lengthens the value, so the request never becomes complete.
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ";
  // Returns a connected socket that has sent the partial head, or -1 with nothing left open.
  // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
  // the benchmark.
  auto open_slow = [&] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  std::vector<int> slow(40, -1);
  for (int& fd : slow) fd = open_slow();
  std::atomic<bool> done{false};
  // From here until the join this thread alone touches slow.
  std::thread drip([&] {
    while (!done) {
      for (int& fd : slow) {
        // A failed send means the connection has ended. It is replaced in the same pass, which
        // keeps the number of slow connections near 40.
        if (fd < 0 || ::send(fd, "a", 1, MSG_NOSIGNAL) != 1) {
          if (fd >= 0) ::close(fd);
          fd = open_slow();
        }
      }
      // Two seconds in slices of 100 ms, so the thread notices done within about a tenth of a
      // second.
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  std::vector<double> ms;
  for (auto _ : state) {
    auto begin = Clock::now();
    while (Clock::now() - begin < 12s) {
      httplib::Client c = ours_server.client();
      c.set_keep_alive(false);
      auto t0 = Clock::now();
      auto r = c.Post("/invoke/get_settings", "{}", "application/json");
      // The client connects when it posts, so the time includes setting up the new connection,
      // where a busy server would show its delay.
      double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (!r || r->status != 200) {
        state.SkipWithError("an authenticated call failed");
        // Leaves only the inner loop. Returning here would destroy a thread that hasn't been
        // joined, which terminates the program.
        break;
      }
      ms.push_back(took);
      std::this_thread::sleep_for(20ms);
    }
  }
  done = true;
  // The join has to come before the sockets are closed, as the thread may still be replacing some
  // of them.
  drip.join();
  for (int fd : slow) {
    if (fd >= 0) ::close(fd);
  }
  if (ms.empty()) return;
  state.counters["calls"] = static_cast<double>(ms.size());
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["worst_ms"] = percentile(ms, 1.0);
}
BENCHMARK(BM_CallLatencyWithFortySlowConnections)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ExecutableSize(benchmark::State& state) {
  // The library expects a timing loop. The call in it is only a filler; the results are the
  // counters below.
  for (auto _ : state) benchmark::DoNotOptimize(program_dir());
  auto size_of = [](const fs::path& p) {
    struct stat st{};
    // A file that can't be found counts as 0, so a zero in the report means missing, not small.
    return ::stat(p.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0.0;
  };
  state.counters["quillmere_MB"] = size_of(program_dir() / "quillmere") / 1e6;
  state.counters["window_module_MB"] = size_of(qlm::private_file(qlm::shell::kWindowModuleFile)) / 1e6;
}
BENCHMARK(BM_ExecutableSize)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

// The real program started with --serve, pressed the way a hostile or merely busy client
// on the same machine would: slow and oversized request heads, requests without the
// token, many event streams and reloads, many calls at once, and a long run of writes.
// Each answer time is asserted generously (the machine runs other suites meanwhile); the
// goals themselves are measured in bench/shell_bench.cpp.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "support/serve_child.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qlm::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> env_for(const test::TempDir& home) {
  return {{"HOME", home.path().string()},
          {"XDG_DATA_HOME", (home.path() / "data").string()},
          {"XDG_CACHE_HOME", (home.path() / "cache").string()},
          {"QLM_CREDENTIAL_STORE", "memory"}};
}

// A raw connection, for what no well-behaved client sends.
class Socket {
 public:
  explicit Socket(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connected() const { return connected_; }
  // False once the peer has ended the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Reads until `marker` has arrived, the peer ends, or `wait` passes.
  std::string read_until(std::string_view marker, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (got_.find(marker) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        ended_ = true;
        break;
      }
      got_.append(buf, static_cast<size_t>(n));
    }
    return got_;
  }
  // True when the peer has ended the connection (read side at its end or reset).
  bool ended_by_peer() {
    if (ended_) return true;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) continue;
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }

 private:
  int fd_;
  bool connected_ = false;
  bool ended_ = false;
  std::string got_;
};

std::string request_head(const ServeChild& child, const std::string& line, const std::string& extra = "") {
  return line + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(child.port) + "\r\n" + extra + "\r\n";
}

// Calls get_settings once; answers the seconds it took, or a negative number when it failed.
double timed_call(const ServeChild& child) {
  httplib::Client c("127.0.0.1", child.port);
  c.set_default_headers({{"X-Quillmere-Token", child.token}});
  c.set_connection_timeout(10, 0);
  c.set_read_timeout(10, 0);
  auto t0 = Clock::now();
  auto r = c.Post("/invoke/get_settings", "{}", "application/json");
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return r && r->status == 200 ? s : -1;
}

// Forty connections that send their head one byte every two seconds, forty that send
// nothing: none of them may hold an authenticated call, and the head deadline ends them.
TEST(ServePressure, SlowHeadsAndIdleConnectionsNeverHoldACall) {
  test::TempDir home;
  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();
  std::vector<std::unique_ptr<Socket>> slow, idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<Socket>(child->port));
    slow.push_back(std::make_unique<Socket>(child->port));
    ASSERT_TRUE(idle.back()->connected() && slow.back()->connected());
    slow.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(child->port) + "\r\nX-Slow: ");
  }
  std::atomic<bool> done{false};
  std::thread drip([&] {
    while (!done) {
      for (auto& s : slow) s->send("a");
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  const auto begin = Clock::now();
  double worst = 0;
  int calls = 0;
  while (Clock::now() - begin < 14s) {
    double s = timed_call(*child);
    ASSERT_GE(s, 0) << "an authenticated call failed while the slow connections were open";
    worst = std::max(worst, s);
    ++calls;
    std::this_thread::sleep_for(200ms);
  }
  done = true;
  drip.join();
  EXPECT_LT(worst, 3.0) << "the slowest of " << calls << " calls";
  // Past the head deadline every connection that never finished its head is gone.
  int open_slow = 0, open_idle = 0;
  for (auto& s : slow) open_slow += !s->ended_by_peer();
  for (auto& s : idle) open_idle += !s->ended_by_peer();
  EXPECT_EQ(open_slow, 0);
  EXPECT_EQ(open_idle, 0);
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

// The token is judged once the head is in: a request without it is refused before its
// body is read, and a head too large for the connection is ended long before it is whole.
TEST(ServePressure, HeadsAreJudgedAtOnceAndBounded) {
  test::TempDir home;
  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();

  struct Case {
    const char* what;
    std::string head;
    const char* status_line;
  } cases[] = {
      {"a gigabyte announced without the token",
       request_head(*child, "POST /invoke/create_project", "Content-Type: application/json\r\nContent-Length: 1073741824\r\n"),
       "HTTP/1.1 403"},
      {"a gigabyte announced with a wrong token",
       request_head(*child, "POST /invoke/create_project",
                    "X-Quillmere-Token: " + std::string(32, '0') + "\r\nContent-Length: 1073741824\r\n"),
       "HTTP/1.1 403"},
      {"a chunked body without the token", request_head(*child, "POST /plugin/fs/exists", "Transfer-Encoding: chunked\r\n"),
       "HTTP/1.1 403"},
  };
  for (const auto& k : cases) {
    Socket s(child->port);
    ASSERT_TRUE(s.connected()) << k.what;
    ASSERT_TRUE(s.send(k.head)) << k.what;
    std::string answer = s.read_until("\r\n\r\n", 5s);
    EXPECT_EQ(answer.rfind(k.status_line, 0), 0u) << k.what << ": " << answer.substr(0, 200);
  }

  // 64 MiB of one header: the server ends the connection long before it has read it all.
  Socket big(child->port);
  ASSERT_TRUE(big.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(child->port) + "\r\nX-Big: "));
  const std::string piece(1 << 16, 'a');
  size_t sent = 0;
  const auto begin = Clock::now();
  while (sent < (64u << 20) && big.send(piece) && Clock::now() - begin < 30s) sent += piece.size();
  EXPECT_LT(sent, 8u << 20) << "the server kept reading an endless head";
  EXPECT_GE(timed_call(*child), 0);
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

// Each open event stream, and each reload that leaves one behind, once held a worker:
// 64 of each froze every call. Streams stay open (and hear the heartbeat) while calls
// answer.
TEST(ServePressure, EventStreamsAndReloadsNeverHoldCalls) {
  test::TempDir home;
  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();
  const std::string stream_head = request_head(*child, "GET /events", "X-Quillmere-Token: " + child->token + "\r\n");
  std::vector<std::unique_ptr<Socket>> open;
  for (int i = 0; i < 64; ++i) {
    open.push_back(std::make_unique<Socket>(child->port));
    ASSERT_TRUE(open.back()->send(stream_head));
    std::string head = open.back()->read_until("\r\n\r\n", 5s);
    ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    ASSERT_NE(head.find("text/event-stream"), std::string::npos) << head;
  }
  // A reload: the page's stream closes and a new one opens, 64 times over.
  for (int i = 0; i < 64; ++i) {
    Socket reload(child->port);
    ASSERT_TRUE(reload.send(stream_head));
    ASSERT_EQ(reload.read_until("\r\n\r\n", 5s).rfind("HTTP/1.1 200", 0), 0u);
  }
  double worst = 0;
  for (int i = 0; i < 20; ++i) {
    double s = timed_call(*child);
    ASSERT_GE(s, 0) << "a call failed with 64 streams open";
    worst = std::max(worst, s);
  }
  EXPECT_LT(worst, 3.0);
  for (auto& s : {open.front().get(), open.back().get()}) {
    EXPECT_NE(s->read_until(": keep-alive", 3s).find(": keep-alive"), std::string::npos);
  }
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

// The load the server carried before its library changed: a thousand calls at once, each
// on a connection of its own, all answered.
TEST(ServePressure, AThousandConcurrentCallsAreAllAnswered) {
  test::TempDir home;
  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();
  const std::string request =
      request_head(*child, "POST /invoke/list_projects",
                   "X-Quillmere-Token: " + child->token + "\r\nConnection: close\r\nContent-Length: 2\r\n") +
      "{}";
  std::vector<std::unique_ptr<Socket>> calls;
  for (int i = 0; i < 1000; ++i) {
    calls.push_back(std::make_unique<Socket>(child->port));
    ASSERT_TRUE(calls.back()->connected()) << i;
  }
  for (auto& s : calls) ASSERT_TRUE(s->send(request));
  int answered = 0;
  for (auto& s : calls) {
    std::string a = s->read_until("[]", 60s);
    answered += a.rfind("HTTP/1.1 200", 0) == 0 && a.ends_with("[]");
  }
  EXPECT_EQ(answered, 1000);
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Ten thousand create/delete pairs over one kept-alive connection: the resident memory
// after them is what it was after the first thousand, give or take the allocator's slack.
TEST(ServePressure, MemoryStaysFlatOverTenThousandCreateDeletePairs) {
  test::TempDir home;
  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();
  httplib::Client c("127.0.0.1", child->port);
  c.set_default_headers({{"X-Quillmere-Token", child->token}});
  c.set_keep_alive(true);
  // Head and body leave in two writes: without this each call would wait out the delayed
  // acknowledgement of the first.
  c.set_tcp_nodelay(true);
  c.set_read_timeout(30, 0);
  long after_warm_up = 0;
  for (int i = 0; i < 10000; ++i) {
    auto made = c.Post("/invoke/create_project", nlohmann::json{{"title", "Pair " + std::to_string(i)}, {"author", "A"}}.dump(),
                       "application/json");
    ASSERT_TRUE(made && made->status == 200) << i;
    std::string id = nlohmann::json::parse(made->body)["id"].get<std::string>();
    auto gone = c.Post("/invoke/delete_project", nlohmann::json{{"projectId", id}}.dump(), "application/json");
    ASSERT_TRUE(gone && gone->status == 200) << i << ": " << (gone ? gone->body : "");
    if (i == 999) after_warm_up = resident_kib(child->process.pid());
  }
  long at_end = resident_kib(child->process.pid());
  ASSERT_GT(after_warm_up, 0);
  EXPECT_LT(at_end - after_warm_up, 16 * 1024) << after_warm_up << " KiB -> " << at_end << " KiB";
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

}  // namespace
}  // namespace qlm::shell

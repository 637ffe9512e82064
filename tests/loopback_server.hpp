#pragma once
// A loopback HTTP server for tests that stand one in for an outside host (the model
// gateway, download hosts, the update feed).
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace qlm::test {

// An HTTP server on 127.0.0.1 with a free port, serving on its own thread until destroyed.
class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  httplib::Server& http() { return server_; }
  // Starts serving; routes are added before this.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace qlm::test

#pragma once
// A loopback stand-in engine for protocol tests: makes the engine's handshake under the
// stand-in secret (engine_handshake.hpp), answers each proven request with canned bytes
// (sent in the given pieces, a short pause between them) and records the request lines
// without the studio's "auth" member.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_handshake.hpp"

namespace qlm::test {

class CannedServer {
 public:
  // `pieces` are sent in order; with `hold_open` the connection stays open (never closes).
  explicit CannedServer(std::vector<std::string> pieces, bool hold_open = false)
      : pieces_(std::move(pieces)), hold_open_(hold_open) {
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    stop_ = true;
    listener_.close();
    thread_.join();
    for (int c : held_) ::close(c);
  }
  uint16_t port() const { return listener_.port(); }
  std::vector<std::string> requests() {
    std::lock_guard lk(m_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = listener_.accept();
      if (c < 0) return;
      std::optional<std::string> line = read_engine_request(c, true);
      if (!line) {
        ::close(c);
        continue;
      }
      {
        std::lock_guard lk(m_);
        requests_.push_back(*line);
      }
      for (size_t i = 0; i < pieces_.size(); ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::send(c, pieces_[i].data(), pieces_[i].size(), MSG_NOSIGNAL);
      }
      if (hold_open_) held_.push_back(c);
      else ::close(c);
    }
  }
  std::vector<std::string> pieces_;
  bool hold_open_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
};


}  // namespace qlm::test

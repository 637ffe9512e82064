#pragma once
// A voice engine whose answers a test writes: a loopback server that makes the engine's
// handshake under the stand-in secret (engine_handshake.hpp), reads one JSON-RPC request
// line per connection and hands the parsed request to the test's function, which
// answers the "result" object, or nullopt to close the connection without a word (an
// engine that dies in the middle of a request).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_handshake.hpp"

namespace qlm::test {

class ScriptedEngine {
 public:
  using Handler = std::function<std::optional<nlohmann::json>(const std::string& method, const nlohmann::json& params)>;

  explicit ScriptedEngine(Handler handler) : handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedEngine() {
    stop_ = true;
    listener_.close();
    thread_.join();
  }
  ScriptedEngine(const ScriptedEngine&) = delete;
  ScriptedEngine& operator=(const ScriptedEngine&) = delete;

  uint16_t port() const { return listener_.port(); }
  // The methods asked, in order, with their parameters.
  std::vector<nlohmann::json> requests() {
    std::lock_guard lk(m_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = listener_.accept();
      if (c < 0) return;
      std::optional<std::string> line = read_engine_request(c);
      if (!line) {
        ::close(c);
        continue;
      }
      auto request = nlohmann::json::parse(*line, nullptr, false);
      std::string method = request.is_object() ? request.value("method", "") : "";
      nlohmann::json params = request.is_object() && request.contains("params") ? request["params"] : nlohmann::json();
      {
        std::lock_guard lk(m_);
        requests_.push_back({{"method", method}, {"params", params}});
      }
      std::optional<nlohmann::json> result =
          method == "ping" ? std::optional<nlohmann::json>(nlohmann::json{{"ok", true}}) : handler_(method, params);
      if (result) {
        std::string reply = nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", *result}}.dump() + "\n";
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  Handler handler_;
  LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<nlohmann::json> requests_;
};

}  // namespace qlm::test

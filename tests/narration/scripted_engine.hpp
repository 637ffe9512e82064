#pragma once
// A voice engine whose answers a test writes: a loopback server that reads one JSON-RPC
// request line per connection and hands the parsed request to the test's function, which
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

namespace qlm::test {

class ScriptedEngine {
 public:
  using Handler = std::function<std::optional<nlohmann::json>(const std::string& method, const nlohmann::json& params)>;

  explicit ScriptedEngine(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedEngine() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  ScriptedEngine(const ScriptedEngine&) = delete;
  ScriptedEngine& operator=(const ScriptedEngine&) = delete;

  uint16_t port() const { return port_; }
  // The methods asked, in order, with their parameters.
  std::vector<nlohmann::json> requests() {
    std::lock_guard lk(m_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string line;
      char ch;
      while (::recv(c, &ch, 1, 0) == 1 && ch != '\n') line.push_back(ch);
      auto request = nlohmann::json::parse(line, nullptr, false);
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
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<nlohmann::json> requests_;
};

}  // namespace qlm::test

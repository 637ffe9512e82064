#pragma once
// A stand-in voice engine for the manuscript check: answers the health check and status at
// once ("device": "cpu") and a transcription after a pause, with the words it was given,
// one second apart. A hook runs while a transcription is under way.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qlm::test {

class StandInEngine {
 public:
  StandInEngine(std::string transcript, std::chrono::milliseconds delay)
      : transcript_(std::move(transcript)), delay_(delay) {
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
  ~StandInEngine() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  std::atomic<bool> transcribing{false};
  std::function<void()> while_transcribing;

 private:
  void serve() {
    while (true) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string line;
      char ch;
      while (::recv(c, &ch, 1, 0) == 1 && ch != '\n') line.push_back(ch);
      nlohmann::json result;
      if (line.find("\"transcribe\"") != std::string::npos) {
        transcribing = true;
        if (while_transcribing) while_transcribing();
        std::this_thread::sleep_for(delay_);
        nlohmann::json words = nlohmann::json::array();
        double t = 0;
        for (std::string_view w : split_words(transcript_)) {
          words.push_back({{"word", std::string(w)}, {"start", t}, {"end", t + 0.8}});
          t += 1.0;
        }
        result = {{"ok", true}, {"text", transcript_}, {"engine", "stand-in"}, {"segments", words}};
        transcribing = false;
      } else if (line.find("\"status\"") != std::string::npos) {
        result = {{"ok", true}, {"engine", "stand-in"}, {"supports_cloning", false}, {"device", "cpu"},
                  {"models_dir", "/m"}};
      } else {
        result = {{"ok", true}};
      }
      const std::string reply = nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}.dump() + "\n";
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  static std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && s[i] == ' ') ++i;
      size_t j = i;
      while (j < s.size() && s[j] != ' ') ++j;
      if (j > i) out.push_back(s.substr(i, j - i));
      i = j;
    }
    return out;
  }
  std::string transcript_;
  std::chrono::milliseconds delay_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace qlm::test

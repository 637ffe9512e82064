/*
 * Serves one connection at a time on a thread of its own: accept, read a request, choose the
 * result by the quoted method name found in it, send one line of JSON and close. A request that
 * cannot be read gets no reply and the loop goes on. The thread starts with the object and runs
 * until the listener is closed, so tests need just the port.
 */
#pragma once
// A stand-in voice engine for the manuscript check (handshake under the stand-in secret,
// engine_handshake.hpp): answers the health check and status at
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

#include "engine_handshake.hpp"

namespace qlm::test {

class StandInEngine {
 public:
  StandInEngine(std::string transcript, std::chrono::milliseconds delay)
      : transcript_(std::move(transcript)), delay_(delay) {
    // Started in the body, after the members are built, because serve uses the listener at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~StandInEngine() {
    // serve returns only when accept fails, so the listener is closed before the join; the other
    // order would wait forever.
    listener_.close();
    thread_.join();
  }
  uint16_t port() const { return listener_.port(); }
  std::atomic<bool> transcribing{false};
  // Runs on the server thread without a lock, so set it before a transcription is requested.
  std::function<void()> while_transcribing;

 private:
  void serve() {
    while (true) {
      int c = listener_.accept();
      if (c < 0) return;
      std::optional<std::string> request = read_engine_request(c);
      if (!request) {
        ::close(c);
        continue;
      }
      const std::string& line = *request;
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
        // Cleared before the reply is sent, so a client holding the reply no longer sees a
        // transcription under way.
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
  LoopbackListener listener_;
  std::thread thread_;
};

}  // namespace qlm::test

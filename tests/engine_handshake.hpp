#pragma once
// The engine's side of the connection handshake (tts/engine_protocol.hpp) for the tests'
// stand-in engines, under a secret the tests give the studio with the stand-in's port.
#include <sys/socket.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "free_port.hpp"
#include "tts/engine_handle.hpp"
#include "tts/engine_protocol.hpp"

namespace qlm::test {

inline constexpr const char* kStandInSecret = "the stand-in engine's secret";

inline EngineLink stand_in_link(uint16_t port) { return {port, kStandInSecret}; }

// Points the studio's engine handle at a stand-in listening on `port`.
inline void use_stand_in(VoiceEngineHandle& handle, uint16_t port) {
  handle.port = port;
  handle.set_link(port, kStandInSecret, std::nullopt);
}

// Answers the studio's nonce with the stand-in's proof, then reads the studio's "auth"
// line and, when it proves the secret, the request line. Answers the request line (its
// line feed kept with `keep_newline`), or nullopt when the client did not make the
// handshake or did not prove the secret.
inline std::optional<std::string> read_engine_request(int c, bool keep_newline = false) {
  auto hello = nlohmann::json::parse(read_request_line(c), nullptr, false);
  if (!hello.is_object() || !hello.contains("nonce") || !hello["nonce"].is_string()) return std::nullopt;
  const std::string mine = "0123456789abcdef";
  const std::string proof =
      nlohmann::json{{"nonce", mine}, {"proof", engine_proof(kStandInSecret, hello["nonce"].get<std::string>())}}.dump() +
      "\n";
  ::send(c, proof.data(), proof.size(), MSG_NOSIGNAL);
  const std::string auth = "{\"auth\":\"" + studio_auth(kStandInSecret, mine) + "\"}";
  if (read_request_line(c) != auth) return std::nullopt;
  return read_request_line(c, keep_newline);
}

}  // namespace qlm::test

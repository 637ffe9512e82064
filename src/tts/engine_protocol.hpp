#pragma once
// Talking to the voice-engine server: JSON-RPC 2.0 over loopback TCP, one request per
// connection, one compact JSON line out (members in sorted key order), the reply read
// until the server closes. Callers hold the engine handle's lock for the whole exchange.
//
// Any local program can connect to the port, and any can listen on it when the engine is
// down, so each connection opens with a handshake over the secret the studio gave the
// engine it started (engine_process):
//   studio: {"nonce":N1}                        N1 fresh random hex
//   engine: {"nonce":N2,"proof":P}              P = HMAC(secret, "engine " + N1)
//   studio: {"auth":A}                          A = HMAC(secret, "studio " + N2)
//   studio: the request line
//   engine: the reply, then it closes.
// The request, and with it any manuscript text or path, is written only after the engine's
// proof checked out; the engine reads a request only after a short "auth" line that checks
// out, so a peer without the secret can make it read no more than a short line.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace qlm {

// How long an engine that answered before may stay silent (no health check answered)
// before it counts as stuck.
inline constexpr std::chrono::milliseconds kEngineAnswerWindow{20000};

// Where the engine listens, the secret it was started with, and how long it may stay
// silent. An empty secret (no engine started yet) reaches nobody.
struct EngineLink {
  uint16_t port = 0;
  std::string secret;
  std::chrono::milliseconds answer_window = kEngineAnswerWindow;
};

inline constexpr const char* kEngineNotProven =
    "The program answering on the voice engine's port is not the engine this studio started "
    "(it could not prove the engine's secret), so nothing was sent to it.";

// An engine that answered before and then stayed silent for its whole answer window (a
// stopped or wedged process): the request ends with this, and the caller stops the engine
// so that the next request starts a fresh one.
inline constexpr const char* kEngineDoesNotAnswer =
    "The voice engine does not answer (it may be stuck or short of memory), so it was stopped. It starts afresh "
    "with your next request: try again.";
// True for the error of a request that ended because the engine stayed silent.
bool engine_went_silent(const AppError& error);

// The two keyed digests of the handshake.
std::string engine_proof(const std::string& secret, const std::string& studio_nonce);
std::string studio_auth(const std::string& secret, const std::string& engine_nonce);

// Resolves `host` and connects to the first address that accepts, each attempt given at
// most `limit` (a port whose listener takes no more connections, such as a stopped
// engine's, would otherwise hold a connect for minutes); the socket, blocking, closes when
// its owner goes. Io error with the system's text; "could not resolve to any addresses"
// when nothing resolves.
Result<UniqueFd> connect_loopback(const std::string& host, uint16_t port,
                                  std::chrono::milliseconds limit = std::chrono::milliseconds{5000});

// Writes the value's compact JSON text and "\n", retrying interrupted and partial sends.
Status write_request_line(const UniqueFd& s, const nlohmann::json& value);

// Appends everything the peer sends until it closes. A receive time-out is an Io error;
// bytes that are not UTF-8 fail with "stream did not contain valid UTF-8" and leave
// `buffer` as it was.
Status read_socket_to_string(const UniqueFd& s, std::string& buffer);

// The health check: {"id":1,"method":"ping"}, alive when the reply holds "\"ok\":true" or
// "\"result\"" within 0.5 s. Every failure answers false.
// Every failure, and a peer that does not prove the secret, answers false.
bool engine_ping(const EngineLink& engine);

struct EngineStatus {
  bool ok = false;
  std::string engine;
  bool supports_cloning = false;
  std::optional<std::string> device;
  std::string models_dir;
  // The engine's own recogniser ("pocketsphinx"), when it reports one it can run; an
  // absent, null or "none" member reads as none.
  std::optional<std::string> asr_engine;
};
// The "status" result; nullopt on any failure, a reply without "result" or a member of
// the wrong JSON type.
std::optional<EngineStatus> engine_status(const EngineLink& engine);
// Reads a "result" object as EngineStatus (for tests and the status report).
std::optional<EngineStatus> engine_status_from_json(const nlohmann::json& result);

struct WordTimestamp {
  std::string word;
  double start = 0.0;  // seconds
  double end = 0.0;    // seconds
};
struct TranscriptResult {
  std::string text;
  std::string engine;
  std::vector<WordTimestamp> words;
};
// How far a recognition is: seconds of the audio heard so far, and its whole length.
using HearingProgress = std::function<void(double heard_seconds, double total_seconds)>;

// The "transcribe" exchange for one audio file (receive time-out 1 h). Failures:
// "sidecar connect failed: …", Io, "bad sidecar ASR response: …; raw=…",
// "sidecar ASR error: …", "missing ASR result", the result's message ("ASR failed"),
// "local ASR returned an empty transcript". With `progress` set the engine is asked to
// report each piece of the audio as it is heard (in the order the pieces finish), on lines
// of their own ({"progress": {"heard_seconds", "total_seconds"}}) before its reply.
// `expected_text`, when not empty, is the text the audio is expected to say (the
// narration's prepared text); the engine's recogniser is told to expect it (params
// "expected_text"), which it may use or ignore.
Result<TranscriptResult> engine_transcribe(const EngineLink& engine, const std::filesystem::path& audio_path,
                                           const HearingProgress& progress = {}, std::string_view expected_text = {});

// The request object of every method but the health check.
nlohmann::json rpc_request(const std::string& method, nlohmann::json params);

// A line the engine sends ahead of its reply: {"progress": ...}, the member's value.
using ProgressLines = std::function<void(const nlohmann::json& progress)>;

// One exchange on its own connection: connect to 127.0.0.1, set the time-outs, the
// handshake, write the request line, read the whole reply. A failed connection is
// "sidecar connect failed: …" (Message); a peer that does not prove the secret is
// kEngineNotProven (Message) and is sent nothing more than the studio's nonce; a failed
// time-out setting, write or read is the Io error. With `progress` set, whole lines that
// are progress objects are handed to it as they come and left out of the reply.
// time-out setting, write or read is the Io error. A reply that may take longer than the
// link's answer window is waited for while the engine is pinged on connections of its
// own: when none of them is answered for the whole window the exchange ends with
// kEngineDoesNotAnswer (engine_went_silent).
Result<std::string> rpc_exchange(const EngineLink& engine, const nlohmann::json& request, std::chrono::milliseconds receive_timeout,
                                 std::chrono::milliseconds send_timeout, const ProgressLines& progress = {});

// The reply text trimmed and parsed; nullopt with the parser's message otherwise.
std::expected<nlohmann::json, std::string> parse_reply(const std::string& raw);

}  // namespace qlm

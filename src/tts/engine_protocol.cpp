#include "tts/engine_protocol.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/secret.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPingReceive{500};
constexpr milliseconds kStatusTimeout{5000};
constexpr milliseconds kTranscribeReceive{3600 * 1000};
constexpr milliseconds kSendTimeout{30 * 1000};
// The engine answers the handshake at once, however long the request it then runs.
constexpr milliseconds kHandshakeReceive{5000};

Status set_timeout(const UniqueFd& s, int option, milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  if (::setsockopt(s.get(), SOL_SOCKET, option, &tv, sizeof tv) != 0) return fail(AppError::io(errno));
  return {};
}

// The engine's handshake line is a few dozen bytes; a peer that sends more is not it.
constexpr size_t kHandshakeLineCap = 4096;

// One line from the peer, without its line feed. Fails on a close before the line feed, a
// time-out, a line over the cap, or bytes after the line feed (the engine says nothing
// more until it has the request).
std::optional<std::string> read_handshake_line(const UniqueFd& s) {
  std::string got;
  char buf[512];
  while (got.find('\n') == std::string::npos) {
    ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got.append(buf, static_cast<size_t>(n));
    if (got.size() > kHandshakeLineCap) return std::nullopt;
  }
  const size_t nl = got.find('\n');
  if (nl + 1 != got.size()) return std::nullopt;
  got.resize(nl);
  return got;
}

// The studio's side of the handshake: our nonce out, the engine's proof checked, the
// engine's nonce answered with our "auth" line. False (nothing else written) when the peer
// does not prove the secret; the request line follows a true answer.
bool prove_peer(const UniqueFd& s, const std::string& secret) {
  if (secret.empty()) return false;
  auto nonce = random_hex(16);
  if (!nonce) return false;
  if (!write_request_line(s, nlohmann::json{{"nonce", *nonce}})) return false;
  auto line = read_handshake_line(s);
  if (!line) return false;
  auto hello = nlohmann::json::parse(*line, nullptr, false);
  if (!hello.is_object()) return false;
  auto proof = hello.find("proof");
  auto theirs = hello.find("nonce");
  if (proof == hello.end() || theirs == hello.end() || !proof->is_string() || !theirs->is_string()) return false;
  if (!same_secret(proof->get<std::string>(), engine_proof(secret, *nonce))) return false;
  return static_cast<bool>(
      write_request_line(s, nlohmann::json{{"auth", studio_auth(secret, theirs->get<std::string>())}}));
}

// Connects one address, giving up after `limit`: a loopback connect either completes at
// once or waits on a listener whose queue is full, which only the kernel's retries end.
Status connect_within(int fd, const sockaddr* addr, socklen_t len, milliseconds limit) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(AppError::io(errno));
  int rc = ::connect(fd, addr, len);
  if (rc != 0 && errno != EINPROGRESS && errno != EINTR) return fail(AppError::io(errno));
  if (rc != 0) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock::now());
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return fail(AppError::io(errno));
      if (ready == 0) return fail(AppError::io(ETIMEDOUT));
      break;
    }
    int error = 0;
    socklen_t error_len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_len) != 0) return fail(AppError::io(errno));
    if (error != 0) return fail(AppError::io(error));
  }
  if (::fcntl(fd, F_SETFL, flags) != 0) return fail(AppError::io(errno));
  return {};
}

// A reply as it comes: with `progress` set, each whole line that is a progress object
// ({"progress": ...}) is handed to it and left out; everything else is kept.
struct ProgressFilter {
  const ProgressLines& progress;
  std::string kept, pending;
  void feed(const char* data, size_t n) {
    if (!progress) {
      kept.append(data, n);
      return;
    }
    pending.append(data, n);
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.size() == 1 && j.contains("progress")) progress(j.at("progress"));
      else kept += line;
    }
  }
  std::string finish() {
    kept += pending;
    pending.clear();
    return std::move(kept);
  }
};

// The reply of a request that may outlast the engine's answer window: while nothing comes,
// the engine is pinged on a connection of its own every quarter window; a silence of the
// whole window ends the wait with kEngineDoesNotAnswer. No byte for `receive_timeout` is
// the Io time-out, as a plain read's.
// With `progress` set, whole lines that are progress objects are handed to it as they come
// and left out of the reply.
Status read_reply_watching(const UniqueFd& s, std::string& buffer, const EngineLink& engine,
                           milliseconds receive_timeout, const ProgressLines& progress) {
  using clock = std::chrono::steady_clock;
  const milliseconds period = std::clamp(engine.answer_window / 4, milliseconds{50}, milliseconds{2000});
  auto last_byte = clock::now();
  auto last_answer = last_byte;
  ProgressFilter got{progress};
  char buf[65536];
  for (;;) {
    pollfd p{s.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(period.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(AppError::io(errno));
    if (ready == 0) {
      if (clock::now() - last_byte >= receive_timeout) return fail(AppError::io(EAGAIN));
      if (engine_ping(engine)) last_answer = clock::now();
      else if (clock::now() - last_answer >= engine.answer_window) return fail(kEngineDoesNotAnswer);
      continue;
    }
    ssize_t n = ::recv(s.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) return fail(AppError::io(errno));
    if (n == 0) break;
    got.feed(buf, static_cast<size_t>(n));
    last_byte = last_answer = clock::now();
  }
  std::string reply = got.finish();
  if (!is_valid_utf8(reply)) return fail(AppError::io(std::string("stream did not contain valid UTF-8")));
  buffer += reply;
  return {};
}

bool is_text(const nlohmann::json& j, const char* key) { return j.contains(key) && j.at(key).is_string(); }

std::optional<WordTimestamp> word_from_json(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto w = j.find("word");
  auto s = j.find("start");
  auto e = j.find("end");
  if (w == j.end() || s == j.end() || e == j.end()) return std::nullopt;
  if (!w->is_string() || !s->is_number() || !e->is_number()) return std::nullopt;
  return WordTimestamp{w->get<std::string>(), s->get<double>(), e->get<double>()};
}

}  // namespace

std::string engine_proof(const std::string& secret, const std::string& studio_nonce) {
  return hmac_sha256_hex(secret, "engine " + studio_nonce);
}

std::string studio_auth(const std::string& secret, const std::string& engine_nonce) {
  return hmac_sha256_hex(secret, "studio " + engine_nonce);
}

bool engine_went_silent(const AppError& error) {
  return error.kind() == AppError::Kind::Message && error.what() == kEngineDoesNotAnswer;
}

Result<UniqueFd> connect_loopback(const std::string& host, uint16_t port, milliseconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res)
    return fail(AppError::io(std::string("could not resolve to any addresses")));
  std::optional<AppError> last;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = AppError::io(errno);
      continue;
    }
    UniqueFd s(fd);
    auto connected = connect_within(fd, ai->ai_addr, ai->ai_addrlen, limit);
    if (connected) {
      ::freeaddrinfo(res);
      return s;
    }
    last = std::move(connected.error());
  }
  ::freeaddrinfo(res);
  return fail(last ? std::move(*last) : AppError::io(std::string("could not resolve to any addresses")));
}

Status write_request_line(const UniqueFd& s, const nlohmann::json& value) {
  std::string line = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  size_t sent = 0;
  while (sent < line.size()) {
    ssize_t n = ::send(s.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io(errno));
    }
    if (n == 0) return fail(AppError::io(std::string("failed to write whole buffer")));
    sent += static_cast<size_t>(n);
  }
  return {};
}

namespace {

// Reads until the peer closes, handing each piece to `take` as it comes.
Status receive_until_closed(const UniqueFd& s, const std::function<void(const char*, size_t)>& take) {
  char buf[65536];
  while (true) {
    ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io(errno));
    }
    if (n == 0) return {};
    take(buf, static_cast<size_t>(n));
  }
}

Status append_if_utf8(std::string& to, const std::string& got) {
  if (!is_valid_utf8(got)) return fail(AppError::io(std::string("stream did not contain valid UTF-8")));
  to += got;
  return {};
}

}  // namespace

Status read_socket_to_string(const UniqueFd& s, std::string& buffer) {
  std::string got;
  QLM_TRY(receive_until_closed(s, [&](const char* p, size_t n) { got.append(p, n); }));
  return append_if_utf8(buffer, got);
}

namespace {

// The reply read until the peer closes, with every whole progress line handed to `progress`
// as it comes instead of being kept. Fails as read_socket_to_string does.
Status read_reply_with_progress(const UniqueFd& s, std::string& reply, const ProgressLines& progress) {
  ProgressFilter got{progress};
  QLM_TRY(receive_until_closed(s, [&](const char* p, size_t n) { got.feed(p, n); }));
  return append_if_utf8(reply, got.finish());
}

}  // namespace

nlohmann::json rpc_request(const std::string& method, nlohmann::json params) {
  // nlohmann::json keeps object members in sorted key order, as the server expects.
  return nlohmann::json{{"id", 1}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

Result<std::string> rpc_exchange(const EngineLink& engine, const nlohmann::json& request, milliseconds receive_timeout,
                                 milliseconds send_timeout, const ProgressLines& progress) {
  if (engine.secret.empty()) return fail(kEngineNotProven);
  const milliseconds handshake = std::min(receive_timeout, kHandshakeReceive);
  auto sock = connect_loopback("127.0.0.1", engine.port, handshake);
  if (!sock) return fail("sidecar connect failed: " + sock.error().what());
  if (auto r = set_timeout(*sock, SO_RCVTIMEO, handshake); !r) return fail(std::move(r.error()));
  if (auto r = set_timeout(*sock, SO_SNDTIMEO, send_timeout); !r) return fail(std::move(r.error()));
  if (!prove_peer(*sock, engine.secret)) return fail(kEngineNotProven);
  if (auto r = set_timeout(*sock, SO_RCVTIMEO, receive_timeout); !r) return fail(std::move(r.error()));
  if (auto r = write_request_line(*sock, request); !r) return fail(std::move(r.error()));
  std::string raw;
  if (receive_timeout > engine.answer_window) {
    if (auto r = read_reply_watching(*sock, raw, engine, receive_timeout, progress); !r) return fail(std::move(r.error()));
  } else if (auto r = progress ? read_reply_with_progress(*sock, raw, progress) : read_socket_to_string(*sock, raw); !r) {
    return fail(std::move(r.error()));
  }
  return raw;
}

std::expected<nlohmann::json, std::string> parse_reply(const std::string& raw) {
  try {
    return nlohmann::json::parse(unicode_trim(raw));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

bool engine_ping(const EngineLink& engine) {
  if (engine.secret.empty()) return false;
  auto sock = connect_loopback("127.0.0.1", engine.port, kPingReceive);
  if (!sock) return false;
  (void)set_timeout(*sock, SO_RCVTIMEO, kPingReceive);
  (void)set_timeout(*sock, SO_SNDTIMEO, kPingReceive);
  if (!prove_peer(*sock, engine.secret)) return false;
  if (!write_request_line(*sock, nlohmann::json{{"id", 1}, {"method", "ping"}})) return false;
  std::string raw;
  if (!read_socket_to_string(*sock, raw)) return false;
  return raw.find("\"ok\":true") != std::string::npos || raw.find("\"result\"") != std::string::npos;
}

std::optional<EngineStatus> engine_status_from_json(const nlohmann::json& r) {
  if (!r.is_object()) return std::nullopt;
  EngineStatus st;
  auto read_bool = [&](const char* key, bool& out) {
    auto it = r.find(key);
    if (it == r.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  auto read_text = [&](const char* key, std::string& out) {
    auto it = r.find(key);
    if (it == r.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!read_bool("ok", st.ok) || !read_text("engine", st.engine) || !read_bool("supports_cloning", st.supports_cloning) ||
      !read_text("models_dir", st.models_dir))
    return std::nullopt;
  if (auto it = r.find("asr_engine"); it != r.end() && it->is_string()) {
    // An older server without the member, or one whose recogniser cannot load, has none.
    std::string asr = it->get<std::string>();
    if (!asr.empty() && asr != "none") st.asr_engine = std::move(asr);
  }
  if (auto it = r.find("device"); it != r.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    st.device = it->get<std::string>();
  }
  return st;
}

std::optional<EngineStatus> engine_status(const EngineLink& engine) {
  auto raw = rpc_exchange(engine, rpc_request("status", nlohmann::json::object()), kStatusTimeout, kStatusTimeout);
  if (!raw) return std::nullopt;
  auto reply = parse_reply(*raw);
  if (!reply || !reply->is_object() || !reply->contains("result")) return std::nullopt;
  return engine_status_from_json(reply->at("result"));
}

Result<TranscriptResult> engine_transcribe(const EngineLink& engine, const std::filesystem::path& audio_path,
                                           const HearingProgress& progress, std::string_view expected_text) {
  nlohmann::json params{{"audio_path", utf8_lossy(audio_path.native())}};
  if (!expected_text.empty()) params["expected_text"] = utf8_lossy(expected_text);
  ProgressLines lines;
  if (progress) {
    params["progress"] = true;
    lines = [&](const nlohmann::json& p) {
      if (!p.is_object()) return;
      const auto heard = p.find("heard_seconds"), total = p.find("total_seconds");
      if (heard == p.end() || total == p.end() || !heard->is_number() || !total->is_number()) return;
      progress(heard->get<double>(), total->get<double>());
    };
  }
  auto raw =
      rpc_exchange(engine, rpc_request("transcribe", std::move(params)), kTranscribeReceive, kSendTimeout, lines);
  if (!raw) return fail(std::move(raw.error()));
  auto reply = parse_reply(*raw);
  if (!reply) return fail("bad sidecar ASR response: " + reply.error() + "; raw=" + *raw);
  if (reply->is_object() && reply->contains("error"))
    return fail("sidecar ASR error: " + reply->at("error").dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!reply->is_object() || !reply->contains("result")) return fail("missing ASR result");
  const nlohmann::json& r = reply->at("result");
  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& obj = r.is_object() ? r : empty;
  bool ok = obj.contains("ok") && obj.at("ok").is_boolean() && obj.at("ok").get<bool>();
  if (!ok) return fail(is_text(obj, "message") ? obj.at("message").get<std::string>() : std::string("ASR failed"));
  TranscriptResult out;
  out.text = unicode_trim(is_text(obj, "text") ? obj.at("text").get<std::string>() : std::string());
  if (out.text.empty()) return fail("local ASR returned an empty transcript");
  out.engine = is_text(obj, "engine") ? obj.at("engine").get<std::string>() : std::string("whisper");
  if (auto seg = obj.find("segments"); seg != obj.end() && seg->is_array()) {
    for (const auto& item : *seg) {
      auto w = word_from_json(item);
      if (!w) {
        out.words.clear();
        break;
      }
      out.words.push_back(std::move(*w));
    }
  }
  return out;
}

}  // namespace qlm

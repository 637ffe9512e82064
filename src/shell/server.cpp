#include "shell/server.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>

#include <httplib.h>

#include "app/events.hpp"
#include "app/logging.hpp"
#include "shell/assets.hpp"
#include "shell/local_files.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"

namespace qlm::shell {

struct EventSubscriber {
  Mutex lock;
  std::condition_variable wake;
  std::deque<std::string> pending GUARDED_BY(lock);
  bool closed GUARDED_BY(lock) = false;
};

namespace {

using httplib::Request;
using httplib::Response;

// Answers are sent with a charset parameter on purpose: this httplib compresses bodies of
// the exact types "application/json" and "text/*" with Brotli at its slowest quality, which
// for a large chapter text costs far more than the loopback ever saves.
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMaxBody = 256u * 1024 * 1024;

std::shared_ptr<spdlog::logger> log() {
  static auto l = logging::logger_for("quillmere::shell");
  return l;
}

Result<std::string> new_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io(errno));
    }
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string body_too_large_text() {
  return "The request body is larger than " + std::to_string(kMaxBody / (1024 * 1024)) + " MiB";
}

void send_json_text(Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(json_dump(Json(text)), kJsonType);
}

// The body goes out through a provider with its length set by hand: httplib then neither
// compresses it nor re-applies the request's Range header to it.
void send_bytes(Response& res, int status, const std::string& type, std::shared_ptr<const std::string> owner,
                std::string_view bytes) {
  res.status = status;
  res.set_header("Content-Length", std::to_string(bytes.size()));
  res.set_content_provider(type, [owner, bytes](size_t offset, httplib::DataSink& sink) {
    if (offset < bytes.size()) {
      size_t n = std::min(kChunk, bytes.size() - offset);
      if (!sink.write(bytes.data() + offset, n)) return false;
    }
    if (offset + kChunk >= bytes.size()) sink.done();
    return true;
  });
}

std::string cookie_name(uint16_t port) { return "qlm_token_" + std::to_string(port); }

std::optional<std::string> cookie_value(const Request& req, const std::string& name) {
  for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    const std::string header = req.get_header_value("Cookie", i);
    std::string_view all = header;
    while (!all.empty()) {
      size_t semi = all.find(';');
      std::string_view item = all.substr(0, semi);
      all = semi == std::string_view::npos ? std::string_view{} : all.substr(semi + 1);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      size_t eq = item.find('=');
      if (eq != std::string_view::npos && item.substr(0, eq) == name) return std::string(item.substr(eq + 1));
    }
  }
  return std::nullopt;
}

bool host_allowed(const Request& req, uint16_t port) {
  if (req.get_header_value_count("Host") != 1) return false;
  std::string host = req.get_header_value("Host");
  std::string p = std::to_string(port);
  return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

bool origin_allowed(const Request& req, uint16_t port) {
  if (!req.has_header("Origin")) return true;
  if (req.get_header_value_count("Origin") != 1) return false;
  std::string origin = req.get_header_value("Origin");
  std::string p = std::to_string(port);
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

std::string_view target_path(const Request& req) {
  std::string_view t = req.target;
  return t.substr(0, t.find('?'));
}

// Host, Origin and token, before any route runs.
httplib::Server::HandlerResponse check_access(LoopbackServer& srv, const Request& req, Response& res) {
  if (!host_allowed(req, srv.port)) {
    send_json_text(res, 403, "Forbidden: unexpected Host");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (!origin_allowed(req, srv.port)) {
    send_json_text(res, 403, "Forbidden: foreign Origin");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (req.method == "GET" && target_path(req) == "/" && req.has_param("t")) {
    if (!constant_time_equal(req.get_param_value("t"), srv.token)) {
      send_json_text(res, 403, "Forbidden: this start link is not valid");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("Set-Cookie", cookie_name(srv.port) + "=" + srv.token + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_redirect("/", 303);
    return httplib::Server::HandlerResponse::Handled;
  }
  bool ok = false;
  if (req.has_header(kTokenHeader)) {
    ok = constant_time_equal(req.get_header_value(kTokenHeader), srv.token);
  } else if (auto c = cookie_value(req, cookie_name(srv.port))) {
    ok = constant_time_equal(*c, srv.token);
  }
  if (!ok) {
    send_json_text(res, 403, "Forbidden: open the start link the program printed");
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

void serve_front_end(const LoopbackServer& srv, const Request& req, Response& res) {
  const EmbeddedAsset* asset = find_asset(srv.config.context->assets, target_path(req));
  if (!asset) {
    send_json_text(res, 404, "The page is missing from this build");
    return;
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_header("Vary", "Accept-Encoding");
  std::string type = media_type_for(asset->path);
  if (accepts_brotli(req.get_header_value("Accept-Encoding"))) {
    res.set_header("Content-Encoding", "br");
    send_bytes(res, 200, type, nullptr, asset->brotli);
    return;
  }
  auto plain = decompress_asset(*asset);
  if (!plain) {
    send_json_text(res, 500, plain.error().what());
    return;
  }
  auto owner = std::make_shared<const std::string>(std::move(*plain));
  send_bytes(res, 200, type, owner, *owner);
}

void serve_local_file(const Request& req, Response& res) {
  auto path = local_file_path(target_path(req));
  if (!path) {
    send_json_text(res, 403, path.error().what());
    return;
  }
  if (auto refused = refuse_store_file(*path); !refused) {
    send_json_text(res, 403, refused.error().what());
    return;
  }
  // O_NONBLOCK: a FIFO opens at once (and is refused below) instead of holding the
  // request until some writer appears; reads of a regular file are unaffected.
  auto file = std::make_shared<UniqueFd>(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st{};
  if (!*file || ::fstat(file->get(), &st) != 0) {
    int err = errno;
    send_json_text(res, err == EACCES ? 403 : 404, path->string() + ": " + std::strerror(err));
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    send_json_text(res, 404, path->string() + " is not a file");
    return;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // A file from disk never acts as part of the page: no script, no plug-in, no form, a
  // unique origin of its own, and no guessing a type other than the one sent.
  bool attachment = false;
  const std::string type = local_file_type(path->string(), attachment);
  res.set_header("Content-Security-Policy", "sandbox");
  res.set_header("X-Content-Type-Options", "nosniff");
  if (attachment) res.set_header("Content-Disposition", "attachment");
  res.set_header("Accept-Ranges", "bytes");
  res.set_header("Cache-Control", "no-cache");
  RangeAnswer range = judge_range(req.get_header_value("Range"), size);
  if (range.kind == RangeKind::Unsatisfiable) {
    send_json_text(res, 416, "No byte of the asked range lies inside the file (" + std::to_string(size) + " bytes)");
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  uint64_t first = 0, length = size;
  res.status = 200;
  if (range.kind == RangeKind::Partial) {
    first = range.range.first;
    length = range.range.last - range.range.first + 1;
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(range.range.last) + "/" +
                                        std::to_string(size));
  }
  res.set_header("Content-Length", std::to_string(length));
  // Streamed in pieces straight from the file: a book's recording is never held whole.
  res.set_content_provider(type,
                           [file, first, length](size_t offset, httplib::DataSink& sink) {
                             if (offset >= length) {
                               sink.done();
                               return true;
                             }
                             char buf[kChunk];
                             size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, length - offset));
                             ssize_t n = ::pread(file->get(), buf, want, static_cast<off_t>(first + offset));
                             if (n < 0 && errno == EINTR) return true;
                             if (n <= 0) return false;  // the file shrank or failed: end the response
                             if (!sink.write(buf, static_cast<size_t>(n))) return false;
                             if (offset + static_cast<size_t>(n) >= length) sink.done();
                             return true;
                           });
}

std::string sse_frame(const std::string& name, const Json& payload) {
  return "event: " + name + "\ndata: " + json_dump(payload) + "\n\n";
}

void serve_events(LoopbackServer& srv, Response& res) {
  auto sub = std::make_shared<EventSubscriber>();
  int id = events::add_listener([sub](const std::string& name, const Json& payload) {
    std::string frame = sse_frame(name, payload);
    {
      MutexLock lk(sub->lock);
      sub->pending.push_back(std::move(frame));
    }
    sub->wake.notify_all();
  });
  {
    MutexLock lk(srv.subscribers_lock);
    if (srv.stopping) {
      events::remove_listener(id);
      send_json_text(res, 503, "The program is shutting down");
      return;
    }
    srv.subscribers.insert(sub);
  }
  res.set_header("Cache-Control", "no-cache");
  LoopbackServer* s = &srv;
  res.set_chunked_content_provider(
      "text/event-stream",
      [sub](size_t, httplib::DataSink& sink) {
        std::deque<std::string> out;
        {
          MutexLock lk(sub->lock);
          const auto deadline = std::chrono::steady_clock::now() + kKeepAliveEvery;
          while (sub->pending.empty() && !sub->closed && sub->lock.wait_until(sub->wake, deadline)) {}
          if (sub->closed) return false;
          out.swap(sub->pending);
        }
        // A comment line keeps idle connections alive and finds the ones that are gone.
        if (out.empty()) return sink.write(": keep-alive\n\n", 14);
        for (const auto& frame : out) {
          if (!sink.write(frame.data(), frame.size())) return false;
        }
        return true;
      },
      [id, sub, s](bool) {
        events::remove_listener(id);
        MutexLock lk(s->subscribers_lock);
        s->subscribers.erase(sub);
      });
}

// Reads a command's body under the size cap into `body`; false when it was refused, the
// answer already set. The library's own cap is judged on Content-Length alone: a chunked
// body, or one inflated from its Content-Encoding, would grow without bound. Past the cap
// the rest is read and dropped, as the library does with a declared length over the cap,
// so the client reads the refusal instead of a broken connection.
bool read_capped_body(const Request& req, Response& res, const httplib::ContentReader& reader, std::string& body) {
  size_t received = 0;
  auto within_cap = [&](size_t n) {
    received = n > kMaxBody - std::min(received, kMaxBody) ? kMaxBody + 1 : received + n;
    return received <= kMaxBody;
  };
  auto receive = [&](const char* data, size_t n) {
    if (within_cap(n)) {
      body.append(data, n);
    } else {
      std::string().swap(body);
    }
    return true;
  };
  // A form upload's parts are not a command's arguments: its bytes are counted and dropped,
  // and the command sees no body, as before.
  bool read = req.is_multipart_form_data() ? reader([](const httplib::MultipartFormData&) { return true; },
                                                    [&](const char*, size_t n) {
                                                      within_cap(n);
                                                      return true;
                                                    })
                                           : reader(receive);
  if (received > kMaxBody || res.status == 413) {
    send_json_text(res, 413, body_too_large_text());
    return false;
  }
  if (!read) {
    send_json_text(res, 400, "The request body could not be read");
    return false;
  }
  return true;
}

void serve_invoke(LoopbackServer& srv, const Request& req, Response& res, const httplib::ContentReader& reader) {
  std::string body;
  if (!read_capped_body(req, res, reader, body)) return;
  std::string name = req.matches[1];
  nlohmann::json payload = nlohmann::json::object();
  if (!body.empty()) {
    // Refused before parsing: the parsed value would be copied and written recursively.
    if (!json_depth_within(body)) {
      send_json_text(res, 400, "invalid JSON arguments for command " + name + ": " + json_too_deep_text());
      return;
    }
    auto parsed = parse_command_payload(name, body);
    if (!parsed) {
      send_json_text(res, 400, parsed.error().what());
      return;
    }
    payload = std::move(*parsed);
  }
  Answer a = invoke_and_wait(srv.config.state, name, std::move(payload));
  res.status = a.ok ? 200 : 400;
  res.set_content(a.json, kJsonType);
}

void serve_plugin(LoopbackServer& srv, const Request& req, Response& res, const httplib::ContentReader& reader) {
  std::string body;
  if (!read_capped_body(req, res, reader, body)) return;
  PluginReply r = call_plugin(srv.config.hooks, srv.config.context->folders, req.matches[1].str(), req.matches[2].str(),
                              body);
  res.status = r.status;
  res.set_content(r.body, kJsonType);
}

// Every answer of 400 and above passes here. This HTTP library answers 416 by itself,
// before any route or access check, to a Range
// header its own parser does not take ("Bytes=0-1", "bytes=9-5", a number past 64 bits);
// HTTP says such a header is ignored. Such an answer has no Content-Range (ours always
// does): the request is judged again here as if it had come through the routes, with the
// library's reading of the header dropped.
httplib::Server::HandlerResponse answer_library_error(LoopbackServer& srv, const Request& req, Response& res) {
  // The library's own refusals (a request it cannot read, a declared length over the cap)
  // come without a body; every refusal of this server is a JSON text.
  if ((res.status == 400 || res.status == 413) && res.body.empty()) {
    send_json_text(res, res.status, res.status == 413 ? body_too_large_text() : "The request cannot be read");
    return httplib::Server::HandlerResponse::Handled;
  }
  if (res.status != 416 || res.has_header("Content-Range") || !req.has_header("Range")) {
    return httplib::Server::HandlerResponse::Unhandled;
  }
  res.status = 200;
  if (check_access(srv, req, res) == httplib::Server::HandlerResponse::Handled) {
    return httplib::Server::HandlerResponse::Handled;
  }
  const_cast<Request&>(req).ranges.clear();
  std::string_view path = target_path(req);
  if (req.method == "GET" && path.starts_with(kAssetPrefix)) {
    serve_local_file(req, res);
  } else if (req.method == "GET" && path != "/events") {
    serve_front_end(srv, req, res);
  } else {
    // The body of a command was never read: it cannot run from here.
    send_json_text(res, 400, "The Range header of this request cannot be read");
  }
  return httplib::Server::HandlerResponse::Handled;
}

void add_routes(LoopbackServer& srv) {
  httplib::Server& h = *srv.http;
  h.set_pre_routing_handler([&srv](const Request& req, Response& res) { return check_access(srv, req, res); });
  h.set_error_handler(httplib::Server::HandlerWithResponse(
      [&srv](const Request& req, Response& res) { return answer_library_error(srv, req, res); }));
  h.Get("/events", [&srv](const Request&, Response& res) { serve_events(srv, res); });
  // [\s\S] rather than ".": a file name may hold a line break.
  h.Get(R"(/asset/[\s\S]*)", [](const Request& req, Response& res) { serve_local_file(req, res); });
  // Both read their body themselves, so its size is capped however it is sent.
  h.Post(R"(/invoke/([^/]+))", [&srv](const Request& req, Response& res, const httplib::ContentReader& reader) {
    serve_invoke(srv, req, res, reader);
  });
  h.Post(R"(/plugin/([^/]+)/([^/]+))", [&srv](const Request& req, Response& res, const httplib::ContentReader& reader) {
    serve_plugin(srv, req, res, reader);
  });
  h.Get(R"([\s\S]*)", [&srv](const Request& req, Response& res) { serve_front_end(srv, req, res); });
  // Any other body would still be read by the library, a chunked one without any cap, before
  // it answered 404: read under the cap here and give that same 404.
  auto no_route = [](const Request& req, Response& res, const httplib::ContentReader& reader) {
    std::string body;
    if (read_capped_body(req, res, reader, body)) res.status = 404;
  };
  h.Post(R"([\s\S]*)", no_route);
  h.Put(R"([\s\S]*)", no_route);
  h.Patch(R"([\s\S]*)", no_route);
  h.Delete(R"([\s\S]*)", no_route);
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

LoopbackServer::LoopbackServer() = default;

LoopbackServer::~LoopbackServer() {
  if (http) stop_loopback_server(*this);
}

Result<std::unique_ptr<LoopbackServer>> start_loopback_server(const ServerConfig& config) {
  auto srv = std::make_unique<LoopbackServer>();
  srv->config = config;
  auto token = new_token();
  if (!token) return std::unexpected(token.error());
  srv->token = std::move(*token);
  srv->http = std::make_unique<httplib::Server>();
  httplib::Server& h = *srv->http;
  // Each open event stream and each running command holds a thread of the pool.
  h.new_task_queue = [] { return new httplib::ThreadPool(32); };
  h.set_keep_alive_max_count(1000);
  // Headers and body leave in separate writes; with Nagle's rule the second waits for the
  // peer's delayed acknowledgement (40 ms) on every response.
  h.set_tcp_nodelay(true);
  h.set_payload_max_length(kMaxBody);
  add_routes(*srv);

  int port = -1;
  if (config.port != 0 && h.bind_to_port("127.0.0.1", config.port)) port = config.port;
  if (port < 0 && (config.port == 0 || config.any_port_when_taken)) port = h.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    srv->http.reset();
    return fail("cannot listen on 127.0.0.1:" + std::to_string(config.port) + ": the port is in use");
  }
  srv->port = static_cast<uint16_t>(port);
  LoopbackServer* s = srv.get();
  srv->thread = std::thread([s] {
    s->http->listen_after_bind();
    s->listen_returned = true;
  });
  // httplib's stop() only acts on a server that already runs its accept loop: a stop that
  // came earlier would be lost and the loop would then wait in accept for ever.
  while (!h.is_running() && !srv->listen_returned) std::this_thread::sleep_for(std::chrono::microseconds(200));
  log()->info("serving on 127.0.0.1:{}", srv->port);
  return srv;
}

std::string start_url(const LoopbackServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.port) + "/?t=" + server.token;
}

void stop_loopback_server(LoopbackServer& server) {
  if (!server.http) return;
  {
    MutexLock lk(server.subscribers_lock);
    server.stopping = true;
    for (const auto& sub : server.subscribers) {
      MutexLock sl(sub->lock);
      sub->closed = true;
      sub->wake.notify_all();
    }
  }
  server.http->stop();
  if (server.thread.joinable()) server.thread.join();
  server.http.reset();
}

}  // namespace qlm::shell

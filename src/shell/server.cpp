#include "shell/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "app/events.hpp"
#include "app/executor.hpp"
#include "app/logging.hpp"
#include "shell/assets.hpp"
#include "shell/local_files.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/mutex.hpp"
#include "util/unicode_text.hpp"

namespace qlm::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr size_t kMaxBody = 256u * 1024 * 1024;
// Each connection's memory holds its request's headers and its buffers: headers larger
// than about half of it are refused (431) before any of them is judged.
constexpr size_t kConnectionMemory = 64 * 1024;
// Connections cost a descriptor and their memory, never a thread: a client that holds
// many of them holds no share of what commands run on.
constexpr unsigned kConnectionLimit = 4000;
// A connection has this long, from its start or from its last answer, to send a whole
// request head; past it the connection is closed, however slowly bytes keep coming.
constexpr auto kHeaderDeadline = std::chrono::seconds(10);
constexpr unsigned kIdleTimeoutSeconds = 60;
constexpr auto kWatchTick = std::chrono::milliseconds(250);
// Event streams write a comment this often, so a stream whose reader is gone is found
// (the second write to a closed socket fails) within a second.
constexpr auto kHeartbeatEvery = std::chrono::milliseconds(500);
constexpr std::string_view kHeartbeat = ": keep-alive\n\n";
// Bodies up to this size are parsed on the polling thread; larger ones on a worker, so
// that one big argument never holds every other connection.
constexpr size_t kInlineParse = 64 * 1024;
constexpr size_t kStreamBlock = 16 * 1024;

std::shared_ptr<spdlog::logger> log() {
  static auto l = logging::logger_for("quillmere::shell");
  return l;
}

Result<std::string> random_hex(size_t bytes_wanted) {
  std::string bytes(bytes_wanted, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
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


}  // namespace

// One open event stream. The polling thread suspends its connection whenever there is
// nothing to send; an event, the heartbeat or the stop resumes it.
struct EventSubscriber {
  Mutex lock;
  MHD_Connection* connection = nullptr;
  std::string out GUARDED_BY(lock);  // frames not yet handed to the library
  bool heartbeat_due GUARDED_BY(lock) = true;  // the first one sends the head at once
  bool suspended GUARDED_BY(lock) = false;
  bool closed GUARDED_BY(lock) = false;  // the server is stopping
  bool gone GUARDED_BY(lock) = false;    // the library has let the stream go
  int listener = -1;
  ServerCore* core = nullptr;
};

// Each connection's clock for the header deadline.
struct ConnectionWatch {
  int fd = -1;  // a duplicate of the socket of our own: shutting it down ends the connection
  bool waiting = true;  // for a request head
  Clock::time_point since;
};

// One request, from its head to its answer.
struct RequestState {
  enum class Route { Get, StartLink, Invoke, Plugin, NoRoute };
  Route route = Route::NoRoute;
  bool keep_body = true;  // a form upload is counted and dropped: it is no command's arguments
  std::string body;
  size_t received = 0;
  std::string path;  // for Get
  std::string name, plugin, op;
  bool dispatched = false;
  // Written by the thread that did the work, read on the polling thread after the resume.
  Mutex lock;
  bool answered GUARDED_BY(lock) = false;
  int status GUARDED_BY(lock) = 0;
  std::string answer GUARDED_BY(lock);
};

struct ServerCore {
  LoopbackServer* server = nullptr;
  MHD_Daemon* daemon = nullptr;
  Mutex lock;
  std::condition_variable changed;
  bool stopping GUARDED_BY(lock) = false;
  int in_flight GUARDED_BY(lock) = 0;  // connections suspended while their work runs
  std::set<std::shared_ptr<EventSubscriber>> subscribers GUARDED_BY(lock);
  std::set<ConnectionWatch*> watches GUARDED_BY(lock);
  std::thread watchdog;
};

namespace {

using RequestHolder = std::shared_ptr<RequestState>;
using SubscriberHolder = std::shared_ptr<EventSubscriber>;

// ---- answers ----

MHD_Result queue(MHD_Connection* c, int status, MHD_Response* r) {
  if (!r) return MHD_NO;
  MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(status), r);
  MHD_destroy_response(r);
  return ok;
}

MHD_Response* copy_response(std::string_view bytes, const char* type) {
  MHD_Response* r = MHD_create_response_from_buffer(bytes.size(), const_cast<char*>(bytes.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (r) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  return r;
}

MHD_Result answer_json(MHD_Connection* c, int status, std::string_view json_text, bool close = false) {
  MHD_Response* r = copy_response(json_text, kJsonType);
  if (r && close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
  return queue(c, status, r);
}

// Every refusal of this server is a JSON text.
MHD_Result answer_text(MHD_Connection* c, int status, const std::string& text, bool close = false) {
  return answer_json(c, status, json_dump(Json(text)), close);
}

// ---- the request head ----

struct Header {
  std::string_view key, value;
};

MHD_Result collect_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<std::vector<Header>*>(cls)->push_back({key ? key : "", value ? value : ""});
  return MHD_YES;
}

std::vector<Header> values_of(MHD_Connection* c, MHD_ValueKind kind) {
  std::vector<Header> all;
  MHD_get_connection_values(c, kind, &collect_header, &all);
  return all;
}

std::vector<std::string_view> header_values(const std::vector<Header>& headers, std::string_view name) {
  std::vector<std::string_view> out;
  for (const auto& h : headers) {
    if (ascii_iequals(h.key, name)) out.push_back(h.value);
  }
  return out;
}

std::string cookie_name(uint16_t port) { return "qlm_token_" + std::to_string(port); }

std::optional<std::string_view> cookie_value(const std::vector<Header>& headers, const std::string& name) {
  for (std::string_view all : header_values(headers, "Cookie")) {
    while (!all.empty()) {
      size_t semi = all.find(';');
      std::string_view item = all.substr(0, semi);
      all = semi == std::string_view::npos ? std::string_view{} : all.substr(semi + 1);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      size_t eq = item.find('=');
      if (eq != std::string_view::npos && item.substr(0, eq) == name) return item.substr(eq + 1);
    }
  }
  return std::nullopt;
}

enum class HostKind { Page, ScriptsOnly, Foreign };

// The page's own host takes the cookie; with a host name of its own, 127.0.0.1 and
// localhost are left to scripts that show the token in its header.
HostKind judge_host(const LoopbackServer& srv, const std::vector<Header>& headers, std::string& host) {
  auto hosts = header_values(headers, "Host");
  if (hosts.size() != 1) return HostKind::Foreign;
  host = std::string(hosts.front());
  const std::string p = ":" + std::to_string(srv.port);
  if (host == srv.page_host + p) return HostKind::Page;
  if (host == "127.0.0.1" + p || host == "localhost" + p) {
    return srv.config.own_host_name ? HostKind::ScriptsOnly : HostKind::Page;
  }
  return HostKind::Foreign;
}

bool origin_allowed(const LoopbackServer& srv, const std::vector<Header>& headers) {
  auto origins = header_values(headers, "Origin");
  if (origins.empty()) return true;
  if (origins.size() != 1) return false;
  const std::string p = ":" + std::to_string(srv.port);
  std::string_view o = origins.front();
  if (o == "http://" + srv.page_host + p) return true;
  return !srv.config.own_host_name && (o == "http://127.0.0.1" + p || o == "http://localhost" + p);
}

// Host, Origin and token, judged once the head is in and before any body is read. Answers
// true when the request may go on; otherwise its refusal is queued at once, and the
// connection is closed after it, so an unread body is never waited for.
// A valid start link sets `start_link`.
bool admit(ServerCore& core, MHD_Connection* c, std::string_view method, std::string_view path, MHD_Result& result,
           bool& start_link) {
  const LoopbackServer& srv = *core.server;
  const auto headers = values_of(c, MHD_HEADER_KIND);
  std::string host;
  HostKind kind = judge_host(srv, headers, host);
  if (kind == HostKind::Foreign) {
    result = answer_text(c, 403, "Forbidden: unexpected Host", true);
    return false;
  }
  if (!origin_allowed(srv, headers)) {
    result = answer_text(c, 403, "Forbidden: foreign Origin", true);
    return false;
  }
  if (method == "GET" && path == "/" && kind == HostKind::Page) {
    const char* t = nullptr;
    bool has_t = false;
    for (const auto& arg : values_of(c, MHD_GET_ARGUMENT_KIND)) {
      if (arg.key == "t") {
        has_t = true;
        t = arg.value.data();
        break;
      }
    }
    if (has_t) {
      if (!constant_time_equal(t ? t : "", srv.token)) {
        result = answer_text(c, 403, "Forbidden: this start link is not valid", true);
        return false;
      }
      start_link = true;
      return true;
    }
  }
  bool ok = false;
  auto token_headers = header_values(headers, kTokenHeader);
  if (!token_headers.empty()) {
    ok = token_headers.size() == 1 && constant_time_equal(token_headers.front(), srv.token);
  } else if (kind == HostKind::Page) {
    if (auto cookie = cookie_value(headers, cookie_name(srv.port))) ok = constant_time_equal(*cookie, srv.token);
  }
  if (!ok) {
    result = answer_text(c, 403, "Forbidden: open the start link the program printed", true);
    return false;
  }
  return true;
}

// ---- the routes that need no worker ----

MHD_Result answer_start_link(const LoopbackServer& srv, MHD_Connection* c) {
  MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (!r) return MHD_NO;
  // No Domain attribute: the cookie belongs to this one host name alone.
  MHD_add_response_header(r, MHD_HTTP_HEADER_SET_COOKIE,
                          (cookie_name(srv.port) + "=" + srv.token + "; Path=/; HttpOnly; SameSite=Strict").c_str());
  MHD_add_response_header(r, MHD_HTTP_HEADER_LOCATION, "/");
  return queue(c, 303, r);
}

MHD_Result serve_front_end(const LoopbackServer& srv, MHD_Connection* c, std::string_view path) {
  const EmbeddedAsset* asset = find_asset(srv.config.context->assets, path);
  if (!asset) return answer_text(c, 404, "The page is missing from this build");
  const std::string type = media_type_for(asset->path);
  const char* accept = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
  MHD_Response* r = nullptr;
  if (accepts_brotli(accept ? accept : "")) {
    // The table lives as long as the program: sent as stored, never copied.
    r = MHD_create_response_from_buffer(asset->brotli.size(), const_cast<char*>(asset->brotli.data()),
                                        MHD_RESPMEM_PERSISTENT);
    if (r) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_ENCODING, "br");
    if (r) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
  } else {
    auto plain = decompress_asset(*asset);
    if (!plain) return answer_text(c, 500, plain.error().what());
    r = copy_response(*plain, type.c_str());
  }
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  MHD_add_response_header(r, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
  return queue(c, 200, r);
}

MHD_Result serve_local_file(MHD_Connection* c, std::string_view target) {
  auto path = local_file_path(target);
  if (!path) return answer_text(c, 403, path.error().what());
  if (auto refused = refuse_store_file(*path); !refused) return answer_text(c, 403, refused.error().what());
  // O_NONBLOCK: a FIFO opens at once (and is refused below) instead of holding the
  // request until some writer appears; reads of a regular file are unaffected.
  UniqueFd file(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st{};
  if (!file || ::fstat(file.get(), &st) != 0) {
    int err = errno;
    return answer_text(c, err == EACCES ? 403 : 404, path->string() + ": " + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) return answer_text(c, 404, path->string() + " is not a file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const char* range_header = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE);
  RangeAnswer range = judge_range(range_header ? range_header : "", size);
  uint64_t first = 0, length = size;
  int status = 200;
  MHD_Response* r = nullptr;
  if (range.kind == RangeKind::Unsatisfiable) {
    status = 416;
    r = copy_response(json_dump(Json("No byte of the asked range lies inside the file (" + std::to_string(size) +
                                     " bytes)")),
                      kJsonType);
    if (r) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_RANGE, ("bytes */" + std::to_string(size)).c_str());
  } else {
    if (range.kind == RangeKind::Partial) {
      first = range.range.first;
      length = range.range.last - range.range.first + 1;
      status = 206;
    }
    if (length == 0) {
      r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    } else {
      // Sent straight from the file in pieces: a book's recording is never held whole.
      // A file that shrinks meanwhile ends the answer early: what is sent is what was read.
      r = MHD_create_response_from_fd_at_offset64(length, file.get(), first);
      if (r) (void)file.release();
    }
    bool attachment = false;
    const std::string type = local_file_type(path->string(), attachment);
    if (r) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    if (r && attachment) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_DISPOSITION, "attachment");
    if (r && status == 206) {
      MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_RANGE,
                              ("bytes " + std::to_string(first) + "-" + std::to_string(range.range.last) + "/" +
                               std::to_string(size))
                                  .c_str());
    }
  }
  if (!r) return MHD_NO;
  // A file from disk never acts as part of the page: no script, no plug-in, no form, a
  // unique origin of its own, and no guessing a type other than the one sent.
  MHD_add_response_header(r, "Content-Security-Policy", "sandbox");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  return queue(c, status, r);
}

// ---- event streams ----

void resume_stream(EventSubscriber& sub) REQUIRES(sub.lock) {
  if (sub.suspended) {
    sub.suspended = false;
    MHD_resume_connection(sub.connection);
  }
}

ssize_t read_stream(void* cls, uint64_t, char* buf, size_t max) {
  EventSubscriber& sub = **static_cast<SubscriberHolder*>(cls);
  MutexLock lk(sub.lock);
  if (sub.closed) return MHD_CONTENT_READER_END_OF_STREAM;
  if (!sub.out.empty()) {
    size_t n = std::min(max, sub.out.size());
    std::memcpy(buf, sub.out.data(), n);
    sub.out.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  if (sub.heartbeat_due && max >= kHeartbeat.size()) {
    sub.heartbeat_due = false;
    std::memcpy(buf, kHeartbeat.data(), kHeartbeat.size());
    return static_cast<ssize_t>(kHeartbeat.size());
  }
  // Nothing to send: the connection leaves the polling loop until there is.
  sub.suspended = true;
  MHD_suspend_connection(sub.connection);
  return 0;
}

void free_stream(void* cls) {
  auto* holder = static_cast<SubscriberHolder*>(cls);
  SubscriberHolder sub = *holder;
  delete holder;
  {
    MutexLock lk(sub->lock);
    sub->gone = true;
  }
  events::remove_listener(sub->listener);
  MutexLock lk(sub->core->lock);
  sub->core->subscribers.erase(sub);
}

std::string sse_frame(const std::string& name, const Json& payload) {
  return "event: " + name + "\ndata: " + json_dump(payload) + "\n\n";
}

MHD_Result serve_events(ServerCore& core, MHD_Connection* c) {
  auto sub = std::make_shared<EventSubscriber>();
  sub->connection = c;
  sub->core = &core;
  {
    MutexLock lk(core.lock);
    if (core.stopping) return answer_text(c, 503, "The program is shutting down", true);
    core.subscribers.insert(sub);
  }
  sub->listener = events::add_listener([sub](const std::string& name, const Json& payload) {
    std::string frame = sse_frame(name, payload);
    MutexLock lk(sub->lock);
    if (sub->gone || sub->closed) return;
    sub->out += frame;
    resume_stream(*sub);
  });
  auto* holder = new SubscriberHolder(sub);
  MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, &read_stream, holder,
                                                      &free_stream);
  if (!r) {
    free_stream(holder);
    return MHD_NO;
  }
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  return queue(c, 200, r);
}

// ---- work that runs off the polling thread ----

// Suspends the connection while its work runs elsewhere; false when the server is
// stopping (nothing may be suspended past the stop).
bool begin_work(ServerCore& core, MHD_Connection* c) {
  MutexLock lk(core.lock);
  if (core.stopping) return false;
  ++core.in_flight;
  MHD_suspend_connection(c);
  return true;
}

// Hands the answer over and resumes the connection; the polling thread then sends it.
void finish_work(ServerCore& core, MHD_Connection* c, RequestState& rq, int status, std::string answer) {
  {
    MutexLock lk(rq.lock);
    rq.answered = true;
    rq.status = status;
    rq.answer = std::move(answer);
  }
  MHD_resume_connection(c);
  MutexLock lk(core.lock);
  --core.in_flight;
  core.changed.notify_all();
}

// Depth check and parse; nullopt with the refusal text when the body is not arguments.
std::optional<nlohmann::json> parse_arguments(const std::string& name, const std::string& body, std::string& refusal) {
  if (body.empty()) return nlohmann::json::object();
  // Refused before parsing: the parsed value would be copied and written recursively.
  if (!json_depth_within(body)) {
    refusal = "invalid JSON arguments for command " + name + ": " + json_too_deep_text();
    return std::nullopt;
  }
  auto parsed = parse_command_payload(name, body);
  if (!parsed) {
    refusal = parsed.error().what();
    return std::nullopt;
  }
  return std::move(*parsed);
}

void run_command(ServerCore& core, MHD_Connection* c, const RequestHolder& rq, nlohmann::json payload) {
  ServerCore* k = &core;
  invoke_handler(core.server->config.state, rq->name, std::move(payload),
                 [k, c, rq](Answer a) { finish_work(*k, c, *rq, a.ok ? 200 : 400, std::move(a.json)); });
}

MHD_Result serve_invoke(ServerCore& core, MHD_Connection* c, const RequestHolder& rq) {
  if (!registered_mode(rq->name)) return answer_text(c, 400, not_found_text(rq->name));
  if (rq->body.size() <= kInlineParse) {
    std::string refusal;
    auto payload = parse_arguments(rq->name, rq->body, refusal);
    if (!payload) return answer_text(c, 400, refusal);
    if (!begin_work(core, c)) return answer_text(c, 503, "The program is shutting down", true);
    rq->dispatched = true;
    run_command(core, c, rq, std::move(*payload));
    return MHD_YES;
  }
  if (!begin_work(core, c)) return answer_text(c, 503, "The program is shutting down", true);
  rq->dispatched = true;
  ServerCore* k = &core;
  executor::spawn_async([k, c, rq] {
    std::string refusal;
    auto payload = parse_arguments(rq->name, rq->body, refusal);
    std::string().swap(rq->body);
    if (!payload) {
      finish_work(*k, c, *rq, 400, json_dump(Json(refusal)));
      return;
    }
    run_command(*k, c, rq, std::move(*payload));
  });
  return MHD_YES;
}

// Plugin operations may wait on the user (a confirmation box): they run on the blocking pool.
MHD_Result serve_plugin(ServerCore& core, MHD_Connection* c, const RequestHolder& rq) {
  if (!begin_work(core, c)) return answer_text(c, 503, "The program is shutting down", true);
  rq->dispatched = true;
  ServerCore* k = &core;
  executor::spawn_blocking([k, c, rq] {
    const LoopbackServer& srv = *k->server;
    PluginReply r = call_plugin(srv.config.hooks, srv.config.context->folders, rq->plugin, rq->op, rq->body);
    finish_work(*k, c, *rq, r.status, std::move(r.body));
  });
  return MHD_YES;
}

// ---- the library's callbacks ----

ConnectionWatch* watch_of(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<ConnectionWatch*>(info->socket_context) : nullptr;
}

// "/invoke/NAME" -> NAME; "/plugin/P/OP" -> P, OP (each one path segment, not empty).
bool split_route(std::string_view path, std::string_view prefix, size_t parts, std::vector<std::string>& out) {
  if (!path.starts_with(prefix)) return false;
  std::string_view rest = path.substr(prefix.size());
  out.clear();
  while (true) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty()) return false;
    out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return out.size() == parts;
}

MHD_Result begin_request(ServerCore& core, MHD_Connection* c, std::string_view path, std::string_view method,
                         RequestState& rq) {
  MHD_Result result = MHD_YES;
  bool start_link = false;
  if (!admit(core, c, method, path, result, start_link)) return result;
  // Answered on the next call, once the library has read the (empty) body: an answer
  // queued with the head alone would close the connection after it.
  std::vector<std::string> parts;
  if (method == "GET" || method == "HEAD") {
    rq.route = start_link ? RequestState::Route::StartLink : RequestState::Route::Get;
    rq.path = path;
    rq.keep_body = false;
  } else if (method == "POST" && split_route(path, "/invoke/", 1, parts)) {
    rq.route = RequestState::Route::Invoke;
    rq.name = parts[0];
  } else if (method == "POST" && split_route(path, "/plugin/", 2, parts)) {
    rq.route = RequestState::Route::Plugin;
    rq.plugin = parts[0];
    rq.op = parts[1];
  } else if (method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE") {
    // Read under the cap like any body, then answered 404.
    rq.route = RequestState::Route::NoRoute;
    rq.keep_body = false;
  } else {
    return answer_text(c, 405, "This address does not take " + std::string(method));
  }
  const char* type = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
  if (type && std::string_view(type).starts_with("multipart/form-data")) rq.keep_body = false;
  return MHD_YES;
}

// Past the cap the rest is read and dropped, so the client reads the refusal instead of a
// broken connection; the cap holds however the body is sent (declared or chunked).
void take_body(RequestState& rq, const char* data, size_t n) {
  if (rq.received <= kMaxBody && n <= kMaxBody - rq.received) {
    if (rq.keep_body) rq.body.append(data, n);
    rq.received += n;
  } else {
    rq.received = kMaxBody + 1;
    std::string().swap(rq.body);
  }
}

MHD_Result finish_body(ServerCore& core, MHD_Connection* c, const RequestHolder& rq) {
  if (rq->received > kMaxBody) return answer_text(c, 413, body_too_large_text());
  switch (rq->route) {
    case RequestState::Route::Get:
      if (rq->path == "/events") return serve_events(core, c);
      if (rq->path.starts_with(kAssetPrefix)) return serve_local_file(c, rq->path);
      return serve_front_end(*core.server, c, rq->path);
    case RequestState::Route::StartLink:
      return answer_start_link(*core.server, c);
    case RequestState::Route::Invoke:
      return serve_invoke(core, c, rq);
    case RequestState::Route::Plugin:
      return serve_plugin(core, c, rq);
    case RequestState::Route::NoRoute:
      break;
  }
  return answer_text(c, 404, "No such address");
}

MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                      const char* upload, size_t* upload_size, void** req_cls) {
  auto& core = *static_cast<ServerCore*>(cls);
  auto* holder = static_cast<RequestHolder*>(*req_cls);
  if (!holder) {
    // The head is in: the header deadline no longer applies to this request.
    if (ConnectionWatch* w = watch_of(c)) {
      MutexLock lk(core.lock);
      w->waiting = false;
    }
    holder = new RequestHolder(std::make_shared<RequestState>());
    *req_cls = holder;
    return begin_request(core, c, url ? url : "", method ? method : "", **holder);
  }
  const RequestHolder& rq = *holder;
  if (*upload_size > 0) {
    take_body(*rq, upload, *upload_size);
    *upload_size = 0;
    return MHD_YES;
  }
  {
    MutexLock lk(rq->lock);
    if (rq->answered) return answer_json(c, rq->status, rq->answer);
  }
  if (rq->dispatched) return MHD_YES;  // still running; the resume brings us back
  return finish_body(core, c, rq);
}

void on_completed(void* cls, MHD_Connection* c, void** req_cls, MHD_RequestTerminationCode) {
  auto& core = *static_cast<ServerCore*>(cls);
  delete static_cast<RequestHolder*>(*req_cls);
  *req_cls = nullptr;
  // A kept-alive connection waits for its next request head from now on.
  if (ConnectionWatch* w = watch_of(c)) {
    MutexLock lk(core.lock);
    w->waiting = true;
    w->since = Clock::now();
  }
}

void on_connection(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code) {
  auto& core = *static_cast<ServerCore*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* w = new ConnectionWatch();
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info) w->fd = ::fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0);
    w->since = Clock::now();
    *socket_context = w;
    MutexLock lk(core.lock);
    core.watches.insert(w);
    return;
  }
  auto* w = static_cast<ConnectionWatch*>(*socket_context);
  if (!w) return;
  *socket_context = nullptr;
  {
    MutexLock lk(core.lock);
    core.watches.erase(w);
  }
  if (w->fd >= 0) ::close(w->fd);
  delete w;
}

// The path as sent: the routes decode it themselves (an asset path is one encoded
// component, and decoding it twice would change what it names).
size_t keep_escapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

void on_library_message(void*, const char* format, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, format, ap);
  std::string_view text(buf);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  log()->debug("http: {}", text);
}

// Closes connections past the header deadline and beats the event streams' heart.
void watch_connections(ServerCore& core) {
  auto next_beat = Clock::now() + kHeartbeatEvery;
  std::vector<SubscriberHolder> streams;
  for (;;) {
    streams.clear();
    {
      MutexLock lk(core.lock);
      if (!core.stopping) core.lock.wait_until(core.changed, Clock::now() + kWatchTick);
      if (core.stopping) return;
      const auto now = Clock::now();
      for (ConnectionWatch* w : core.watches) {
        if (w->waiting && now - w->since > kHeaderDeadline && w->fd >= 0) {
          w->waiting = false;
          ::shutdown(w->fd, SHUT_RDWR);
          log()->debug("closed a connection that sent no whole request head in {} s", kHeaderDeadline.count());
        }
      }
      if (now >= next_beat) {
        next_beat = now + kHeartbeatEvery;
        streams.assign(core.subscribers.begin(), core.subscribers.end());
      }
    }
    for (const auto& sub : streams) {
      MutexLock lk(sub->lock);
      if (sub->gone || sub->closed) continue;
      sub->heartbeat_due = true;
      resume_stream(*sub);
    }
  }
}

MHD_Daemon* start_daemon(ServerCore& core, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  return MHD_start_daemon(
      flags, port, nullptr, nullptr, &on_request, &core, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds, MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, &core, MHD_OPTION_NOTIFY_CONNECTION, &on_connection, &core,
      MHD_OPTION_UNESCAPE_CALLBACK, &keep_escapes, nullptr, MHD_OPTION_EXTERNAL_LOGGER, &on_library_message, nullptr,
      MHD_OPTION_END);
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
  if (core) stop_loopback_server(*this);
}

Result<std::unique_ptr<LoopbackServer>> start_loopback_server(const ServerConfig& config) {
  auto srv = std::make_unique<LoopbackServer>();
  srv->config = config;
  auto token = random_hex(16);
  if (!token) return std::unexpected(token.error());
  srv->token = std::move(*token);
  srv->page_host = "127.0.0.1";
  if (config.own_host_name) {
    auto name = random_hex(8);
    if (!name) return std::unexpected(name.error());
    srv->page_host = "q" + *name + ".localhost";
  }
  auto core = std::make_unique<ServerCore>();
  core->server = srv.get();
  MHD_Daemon* d = nullptr;
  if (config.port != 0) d = start_daemon(*core, config.port);
  if (!d && (config.port == 0 || config.any_port_when_taken)) d = start_daemon(*core, 0);
  if (!d) return fail("cannot listen on 127.0.0.1:" + std::to_string(config.port) + ": the port is in use");
  const MHD_DaemonInfo* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
  srv->port = info ? info->port : config.port;
  core->daemon = d;
  ServerCore* k = core.get();
  core->watchdog = std::thread([k] { watch_connections(*k); });
  srv->core = std::move(core);
  log()->info("serving on 127.0.0.1:{}", srv->port);
  return srv;
}

std::string start_url(const LoopbackServer& server) {
  return "http://" + server.page_host + ":" + std::to_string(server.port) + "/?t=" + server.token;
}

size_t open_event_streams(const LoopbackServer& server) {
  if (!server.core) return 0;
  MutexLock lk(server.core->lock);
  return server.core->subscribers.size();
}

void stop_loopback_server(LoopbackServer& server) {
  if (!server.core) return;
  ServerCore& core = *server.core;
  std::vector<SubscriberHolder> streams;
  {
    MutexLock lk(core.lock);
    core.stopping = true;
    streams.assign(core.subscribers.begin(), core.subscribers.end());
    core.changed.notify_all();
  }
  if (core.watchdog.joinable()) core.watchdog.join();
  for (const auto& sub : streams) {
    MutexLock lk(sub->lock);
    sub->closed = true;
    resume_stream(*sub);
  }
  {
    // The library must not be stopped with a connection still suspended.
    MutexLock lk(core.lock);
    while (core.in_flight > 0) core.lock.wait(core.changed);
  }
  MHD_stop_daemon(core.daemon);
  core.daemon = nullptr;
  server.core.reset();
}

}  // namespace qlm::shell

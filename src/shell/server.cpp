#include "shell/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "app/executor.hpp"
#include "app/logging.hpp"
#include "shell/access_rules.hpp"
#include "shell/event_stream.hpp"
#include "shell/http_answer.hpp"
#include "shell/routes.hpp"
#include "util/mutex.hpp"
#include "util/secret.hpp"

namespace qlm::shell {
namespace {

using Clock = std::chrono::steady_clock;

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
// Bodies up to this size are parsed on the polling thread; larger ones on a worker, so
// that one big argument never holds every other connection.
constexpr size_t kInlineParse = 64 * 1024;

std::shared_ptr<spdlog::logger> log() {
  static auto l = logging::logger_for("quillmere::shell");
  return l;
}

std::string body_too_large_text() {
  return "The request body is larger than " + std::to_string(kMaxBody / (1024 * 1024)) + " MiB";
}

}  // namespace

// Each connection's clock for the header deadline.
struct ConnectionWatch {
  int fd = -1;  // a duplicate of the socket of our own: shutting it down ends the connection
  bool waiting = true;  // for a request head
  Clock::time_point since;
};

// One request, from its head to its answer.
struct RequestState {
  Route route;
  bool start_link = false;  // a start link with the right token (access_rules.hpp)
  bool keep_body = true;    // a form upload is counted and dropped: it is no command's arguments
  std::string body;
  size_t received = 0;
  std::string path;  // for GET and HEAD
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
  EventStreams streams;
  std::set<ConnectionWatch*> watches GUARDED_BY(lock);
  std::thread watchdog;
};

namespace {

using RequestHolder = std::shared_ptr<RequestState>;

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

bool stopping(ServerCore& core) {
  MutexLock lk(core.lock);
  return core.stopping;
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
  invoke_handler(core.server->config.state, rq->route.name, std::move(payload),
                 [k, c, rq](Answer a) { finish_work(*k, c, *rq, a.ok ? 200 : 400, std::move(a.json)); });
}

MHD_Result serve_invoke(ServerCore& core, MHD_Connection* c, const RequestHolder& rq) {
  if (!registered_mode(rq->route.name)) return answer_text(c, 400, not_found_text(rq->route.name));
  if (rq->body.size() <= kInlineParse) {
    std::string refusal;
    auto payload = parse_arguments(rq->route.name, rq->body, refusal);
    if (!payload) return answer_text(c, 400, refusal);
    // A quick synchronous command answers here when the command thread is idle: no
    // hand-off to it and back.
    if (stopping(core)) return answer_text(c, 503, "The program is shutting down", true);
    if (auto now = invoke_now_if_idle(core.server->config.state, rq->route.name, *payload))
      return answer_json(c, now->ok ? 200 : 400, now->json);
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
    auto payload = parse_arguments(rq->route.name, rq->body, refusal);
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
    PluginReply r = call_plugin(srv.config.hooks, srv.config.context->folders, rq->route.plugin, rq->route.op,
                                rq->body);
    finish_work(*k, c, *rq, r.status, std::move(r.body));
  });
  return MHD_YES;
}

// ---- the library's callbacks ----

ConnectionWatch* watch_of(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<ConnectionWatch*>(info->socket_context) : nullptr;
}

// ---- the request head ----

MHD_Result collect_field(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<std::vector<HeaderField>*>(cls)->push_back({key ? key : "", value ? value : ""});
  return MHD_YES;
}

std::vector<HeaderField> fields_of(MHD_Connection* c, MHD_ValueKind kind) {
  std::vector<HeaderField> all;
  MHD_get_connection_values(c, kind, &collect_field, &all);
  return all;
}

AccessKeys access_keys(const LoopbackServer& srv) {
  return {srv.token, srv.page_host, srv.port, srv.config.own_host_name};
}

// The access rules are judged once the head is in and before any body is read; a refusal
// is queued at once, and the connection is closed after it, so an unread body is never
// waited for.
MHD_Result begin_request(ServerCore& core, MHD_Connection* c, std::string_view path, std::string_view method,
                         RequestState& rq) {
  const auto headers = fields_of(c, MHD_HEADER_KIND);
  const auto query = fields_of(c, MHD_GET_ARGUMENT_KIND);
  AccessDecision access = judge_access(access_keys(*core.server), {method, path, headers, query});
  if (access.verdict == AccessVerdict::Refused) return answer_text(c, access.status, access.text, true);
  // Answered on the next call, once the library has read the (empty) body: an answer
  // queued with the head alone would close the connection after it.
  rq.route = choose_route(method, path);
  rq.start_link = access.verdict == AccessVerdict::StartLink;
  rq.path = path;
  if (rq.route.kind == RouteKind::MethodNotAllowed) return answer_text(c, 405, method_not_allowed_text(method));
  // Only arguments are kept: any other body is read under the cap like any body, and dropped.
  rq.keep_body = rq.route.kind == RouteKind::Invoke || rq.route.kind == RouteKind::Plugin;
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
  if (rq->start_link) return answer_start_link(access_keys(*core.server), c);
  switch (rq->route.kind) {
    case RouteKind::Events: return serve_events(core.streams, c);
    case RouteKind::LocalFile: return serve_local_file(c, rq->path);
    case RouteKind::Page: return serve_front_end(core.server->config.context->assets, c, rq->path);
    case RouteKind::Invoke: return serve_invoke(core, c, rq);
    case RouteKind::Plugin: return serve_plugin(core, c, rq);
    case RouteKind::NoRoute:
    case RouteKind::MethodNotAllowed: break;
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
  auto next_beat = Clock::now() + kEventHeartbeatEvery;
  for (;;) {
    bool beat = false;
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
        next_beat = now + kEventHeartbeatEvery;
        beat = true;
      }
    }
    if (beat) beat_event_streams(core.streams);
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
  if (config.state) config.state->server_port = srv->port;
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
  return count_event_streams(server.core->streams);
}

void stop_loopback_server(LoopbackServer& server) {
  if (!server.core) return;
  ServerCore& core = *server.core;
  {
    MutexLock lk(core.lock);
    core.stopping = true;
    core.changed.notify_all();
  }
  if (core.watchdog.joinable()) core.watchdog.join();
  close_event_streams(core.streams);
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

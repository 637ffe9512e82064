#pragma once
// The loopback server that carries everything between the page and the back end, in the
// window and in any browser alike. Bound to 127.0.0.1 only.
//   Access: a per-launch 128-bit token. GET /?t=TOKEN sets an HttpOnly, SameSite=Strict
//   cookie and redirects to "/"; every other request needs that cookie or the header
//   X-Quillmere-Token (compared in constant time). Host must be 127.0.0.1:PORT or
//   localhost:PORT; a foreign Origin is refused; no CORS headers are sent.
//   GET /...               the embedded front end (assets.hpp)
//   POST /invoke/NAME      a command: 200 with its JSON, or 400 with the error as a JSON string
//   POST /plugin/P/OP      shell and plugin operations (plugins.hpp)
//   GET /events            Server-Sent Events ("event: NAME\ndata: JSON\n\n")
//   GET /asset/<path>      local files with byte ranges (local_files.hpp)
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "app/dispatcher.hpp"
#include "db/state.hpp"
#include "shell/config.hpp"
#include "shell/plugins.hpp"
#include "util/mutex.hpp"

namespace httplib {
class Server;
}

namespace qlm::shell {

inline constexpr const char* kTokenHeader = "X-Quillmere-Token";

struct ServerConfig {
  AppState* state = nullptr;               // built by the setup hook before serving
  const AppContext* context = nullptr;
  const DesktopHooks* hooks = nullptr;     // null without a window (--serve)
  uint16_t port = 0;                       // 0: any free port
  bool any_port_when_taken = false;        // `port` is only a preference
};

struct EventSubscriber;

struct LoopbackServer {
  ServerConfig config;
  std::unique_ptr<httplib::Server> http;
  std::thread thread;
  uint16_t port = 0;
  std::string token;  // 32 lower-case hex digits
  std::atomic<bool> stopping{false};
  std::atomic<bool> listen_returned{false};  // the server thread's accept loop has ended
  Mutex subscribers_lock;
  std::set<std::shared_ptr<EventSubscriber>> subscribers GUARDED_BY(subscribers_lock);

  LoopbackServer();
  ~LoopbackServer();  // stops the server when still running
};

// Binds and starts serving on a thread of its own, returning once that thread accepts
// connections (so a stop right after the start is never missed). Fails when the port
// cannot be bound.
Result<std::unique_ptr<LoopbackServer>> start_loopback_server(const ServerConfig& config);

// "http://127.0.0.1:PORT/?t=TOKEN": the one-time start address.
std::string start_url(const LoopbackServer& server);

// Stops accepting, ends the event streams and waits for the server thread. Requests still
// running a command are waited for; at program exit use nothing but process exit.
void stop_loopback_server(LoopbackServer& server);

// True when the two texts are equal, in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace qlm::shell

#pragma once
// The loopback server that carries everything between the page and the back end, in the
// window and in any browser alike. Bound to 127.0.0.1 only.
//   Access: a per-launch token, the page's host and the Origin, judged by the rules of
//   access_rules.hpp. The page's host is either 127.0.0.1/localhost (the window) or a
//   random name under ".localhost" of this run (--serve). No CORS headers are sent.
//   Addresses: routes.hpp (the page, commands, plugin operations, local files) and
//   event_stream.hpp (GET /events).
//   POST /invoke/NAME      a command: 200 with its JSON, or 400 with the error as a JSON string
//   POST /plugin/P/OP      shell and plugin operations (plugins.hpp)
// The HTTP library (libmicrohttpd) runs every connection on one polling thread; nothing a
// client does holds a thread. The token is judged as soon as the headers are in, before
// any body is read; headers are bounded in size by each connection's memory and in time
// by a deadline; commands and plugin operations run on the program's own threads while
// their connection waits suspended, and event streams are suspended between events.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "db/state.hpp"
#include "shell/access_rules.hpp"
#include "shell/config.hpp"
#include "shell/plugins.hpp"

namespace qlm::shell {

struct ServerConfig {
  AppState* state = nullptr;               // built by the setup hook before serving
  const AppContext* context = nullptr;
  const DesktopHooks* hooks = nullptr;     // null without a window (--serve)
  uint16_t port = 0;                       // 0: any free port
  bool any_port_when_taken = false;        // `port` is only a preference
  // The page gets a host name of its own for this run ("<random>.localhost"). The window
  // keeps 127.0.0.1: its page storage belongs to one origin from run to run.
  bool own_host_name = false;
};

struct ServerCore;

struct LoopbackServer {
  ServerConfig config;
  uint16_t port = 0;
  std::string token;      // 32 lower-case hex digits
  std::string page_host;  // "127.0.0.1", or "q<16 hex digits>.localhost" with own_host_name
  std::unique_ptr<ServerCore> core;

  LoopbackServer();
  ~LoopbackServer();  // stops the server when still running
};

// Binds and starts serving on a polling thread of its own. Fails when the port cannot be
// bound.
Result<std::unique_ptr<LoopbackServer>> start_loopback_server(const ServerConfig& config);

// "http://HOST:PORT/?t=TOKEN": the one-time start address, on the page's host.
std::string start_url(const LoopbackServer& server);

// Stops accepting, ends the event streams, waits for the commands still running to answer
// and then closes every connection. At program exit use nothing but process exit.
void stop_loopback_server(LoopbackServer& server);

// How many event streams are open now. A stream whose reader has gone is dropped within
// about a second (the heartbeat's second write to it fails).
size_t open_event_streams(const LoopbackServer& server);

}  // namespace qlm::shell

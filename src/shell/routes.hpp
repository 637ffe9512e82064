#pragma once
// The loopback server's addresses: which route a request's method and path take, and the
// answers of the routes that need no worker (the start link, the page, local files).
//   GET/HEAD /events       the event stream (event_stream.hpp)
//   GET/HEAD /asset/<path> a local file, with byte ranges (local_files.hpp)
//   GET/HEAD anything else the embedded front end (assets.hpp)
//   POST /invoke/NAME      a command
//   POST /plugin/P/OP      a shell or plugin operation (plugins.hpp)
// Any other POST, PUT, PATCH or DELETE has its body read under the cap and is answered
// 404 "No such address"; any other method 405.
#include <microhttpd.h>

#include <string>
#include <string_view>

#include "shell/access_rules.hpp"
#include "shell/assets.hpp"

namespace qlm::shell {

enum class RouteKind { Page, Events, LocalFile, Invoke, Plugin, NoRoute, MethodNotAllowed };

struct Route {
  RouteKind kind = RouteKind::NoRoute;
  std::string name;        // Invoke: the command
  std::string plugin, op;  // Plugin
};

// The route of a request. NAME, P and OP are each one path segment, never empty.
Route choose_route(std::string_view method, std::string_view path);

// The 405 answer's text for a method no address takes.
std::string method_not_allowed_text(std::string_view method);

// The start link's answer: its cookie and a redirect (303) to "/".
MHD_Result answer_start_link(const AccessKeys& keys, MHD_Connection* c);

// The embedded front end's file for `path`, Brotli-compressed when the client takes it.
MHD_Result serve_front_end(const AssetTable& assets, MHD_Connection* c, std::string_view path);

// A local file (GET /asset/<path>): whole, or the asked byte range.
MHD_Result serve_local_file(MHD_Connection* c, std::string_view target);

}  // namespace qlm::shell

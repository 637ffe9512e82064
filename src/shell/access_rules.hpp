#pragma once
// Who may use the loopback server: the whole of its access rules, as pure functions of a
// request's head and the run's keys. The server (server.cpp) asks `judge_access` once a
// head is in, before any body is read, and answers a refusal as it is given here.
//   Token: a per-launch 128-bit token, compared in constant time. GET /?t=TOKEN on the
//   page's host is the start link: it sets a host-only cookie and redirects to "/". Every
//   other request shows the cookie (on the page's host only) or the header
//   X-Quillmere-Token (exactly once).
//   Host: exactly one Host header, naming the page's host or, for scripts, 127.0.0.1 or
//   localhost, on this server's port. With a host name of its own (--serve) the cookie is
//   sent by browsers to that name alone, so 127.0.0.1 and localhost take only the header.
//   Origin: none, or exactly one naming a host the page may be on, on this port.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qlm::shell {

inline constexpr const char* kTokenHeader = "X-Quillmere-Token";

// One header, or one query argument, as the request sent it.
struct HeaderField {
  std::string_view name, value;
};

// What this run's server is reached by.
struct AccessKeys {
  std::string_view token;      // 32 lower-case hex digits
  std::string_view page_host;  // "127.0.0.1", or "q<16 hex digits>.localhost"
  uint16_t port = 0;
  bool own_host_name = false;  // page_host is the run's own name (--serve)
};

struct AccessRequest {
  std::string_view method, path;         // the path without its query
  std::span<const HeaderField> headers;  // names in any case
  std::span<const HeaderField> query;    // the query's arguments, decoded
};

enum class AccessVerdict { Allowed, StartLink, Refused };

struct AccessDecision {
  AccessVerdict verdict = AccessVerdict::Refused;
  // For Refused: the answer's status (403) and its text. The server closes the
  // connection after a refusal, so an unread body is never waited for.
  int status = 0;
  std::string text;
};

// The judgement of one request head: Host first, then Origin, then the start link, then
// the token (header, else cookie). StartLink: a start link with the right token, to be
// answered with `start_link_cookie` and a redirect to "/".
AccessDecision judge_access(const AccessKeys& keys, const AccessRequest& request);

// The cookie's name: one per port, so two runs on one host never share it.
std::string token_cookie_name(uint16_t port);

// The Set-Cookie value of the start link's answer: HttpOnly, SameSite=Strict and no
// Domain attribute, so it belongs to this one host name alone.
std::string start_link_cookie(const AccessKeys& keys);

// True when the two texts are equal, in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace qlm::shell

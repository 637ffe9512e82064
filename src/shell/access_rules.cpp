/*
 * Decides from a request's head and the run's keys whether the request may proceed, without
 * keeping any state. judge_access first sorts the Host into a kind, then checks the Origin, and
 * last looks for a start link or the token. The host kind carries through to the end, because it
 * settles whether a start link or a cookie counts at all. Headers are collected with their
 * repeats, so that a doubled one can be refused.
 */
#include "shell/access_rules.hpp"

#include <vector>

#include "util/unicode_text.hpp"

namespace qlm::shell {
namespace {

// The views point into the request's own text and must not outlive it. A header with an empty
// value still counts as present.
std::vector<std::string_view> header_values(std::span<const HeaderField> headers, std::string_view name) {
  std::vector<std::string_view> out;
  for (const auto& h : headers) {
    if (ascii_iequals(h.name, name)) out.push_back(h.value);
  }
  return out;
}

// Searches all Cookie headers and returns the first match; names are compared exactly, case
// included.
std::optional<std::string_view> cookie_value(std::span<const HeaderField> headers, const std::string& name) {
  for (std::string_view all : header_values(headers, "Cookie")) {
    while (!all.empty()) {
      size_t semi = all.find(';');
      std::string_view item = all.substr(0, semi);
      // The last item has no semicolon. Without this case npos + 1 would wrap to 0 and the loop
      // would read the same text forever.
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
HostKind judge_host(const AccessKeys& keys, std::span<const HeaderField> headers) {
  auto hosts = header_values(headers, "Host");
  // A missing Host is foreign too, not just a repeated one.
  if (hosts.size() != 1) return HostKind::Foreign;
  std::string_view host = hosts.front();
  const std::string p = ":" + std::to_string(keys.port);
  // The whole text must match, port included: with port 8080, "localhost" alone is foreign.
  if (host == std::string(keys.page_host) + p) return HostKind::Page;
  if (host == "127.0.0.1" + p || host == "localhost" + p) {
    return keys.own_host_name ? HostKind::ScriptsOnly : HostKind::Page;
  }
  return HostKind::Foreign;
}

bool origin_allowed(const AccessKeys& keys, std::span<const HeaderField> headers) {
  auto origins = header_values(headers, "Origin");
  // Scripts and ordinary page navigation often send no Origin, so its absence is accepted; the
  // token is still required.
  if (origins.empty()) return true;
  if (origins.size() != 1) return false;
  const std::string p = ":" + std::to_string(keys.port);
  std::string_view o = origins.front();
  if (o == "http://" + std::string(keys.page_host) + p) return true;
  return !keys.own_host_name && (o == "http://127.0.0.1" + p || o == "http://localhost" + p);
}

AccessDecision refuse(std::string text) { return {AccessVerdict::Refused, 403, std::move(text)}; }

}  // namespace

AccessDecision judge_access(const AccessKeys& keys, const AccessRequest& request) {
  HostKind kind = judge_host(keys, request.headers);
  if (kind == HostKind::Foreign) return refuse("Forbidden: unexpected Host");
  if (!origin_allowed(keys, request.headers)) return refuse("Forbidden: foreign Origin");
  // On a scripts-only host a "t" argument is ignored, and the request goes on to the token check
  // like others.
  if (request.method == "GET" && request.path == "/" && kind == HostKind::Page) {
    for (const auto& arg : request.query) {
      if (arg.name != "t") continue;
      // The first "t" settles the request: a wrong one is refused even when a valid cookie came
      // along.
      if (!constant_time_equal(arg.value, keys.token)) return refuse("Forbidden: this start link is not valid");
      return {AccessVerdict::StartLink, 0, {}};
    }
  }
  bool ok = false;
  auto token_headers = header_values(request.headers, kTokenHeader);
  // Once the token header is present the cookie is not consulted, so a wrong or repeated header is
  // refused despite a good cookie.
  if (!token_headers.empty()) {
    ok = token_headers.size() == 1 && constant_time_equal(token_headers.front(), keys.token);
  } else if (kind == HostKind::Page) {
    if (auto cookie = cookie_value(request.headers, token_cookie_name(keys.port))) {
      ok = constant_time_equal(*cookie, keys.token);
    }
  }
  if (!ok) return refuse("Forbidden: open the start link the program printed");
  return {AccessVerdict::Allowed, 0, {}};
}

// Browsers do not keep cookies apart by port, so the port has to be in the name: 8080 gives
// "qlm_token_8080".
std::string token_cookie_name(uint16_t port) { return "qlm_token_" + std::to_string(port); }

std::string start_link_cookie(const AccessKeys& keys) {
  // With no expiry given, the cookie lasts for the browser's session.
  return token_cookie_name(keys.port) + "=" + std::string(keys.token) + "; Path=/; HttpOnly; SameSite=Strict";
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differing bits are gathered over the full length rather than stopping at the first mismatch,
  // which would show in the timing.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace qlm::shell

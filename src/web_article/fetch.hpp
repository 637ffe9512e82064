#pragma once
// Fetching a web article: the link checked and completed, the page fetched (following the
// client's HTTP redirects and at most two meta refreshes), its first 8 MiB read in the
// character set it is written in (page_bytes_to_utf8), and the article extracted from it.
// Blocks on the network: run it on the blocking pool.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/http.hpp"
#include "web_article/extract.hpp"

namespace qlm::web_article {

// The most of a page that is read.
inline constexpr size_t kMaxPageBytes = 8 * 1024 * 1024;

// Where a fetch may connect. Every connection is judged on the address it actually goes to
// (after the name lookup, at every redirect and refresh):
// - the studio's own ports on this machine (a loopback or unspecified address) never;
// - the link's own address (before any answer) as the user typed it;
// - any later one only on a public address (globally routable unicast, http::AddressScope),
//   or, when the link itself led to an address that is not public, on that very address.
//   So a page from the web can never send the fetch on to this machine, a private, shared
//   or link-local network, or any special-purpose range.
struct FetchGuard {
  std::vector<uint16_t> own_ports;  // the studio's loopback server and voice engine; 0 is left out
  // How an address is classed: its scope, unless a test stands a loopback server in for
  // the web.
  std::function<http::AddressScope(const http::Peer&)> scope_of;
};

// The article at the link, or a Message refusal the user can act on (empty link, not a web
// link, not a web page, an error status, a transport failure, a page that keeps refreshing,
// an address the guard refuses, or the extraction's refusals). The article's `url` is where
// the page was found, without any user name or password the link carried.
Result<ExtractedArticle> fetch_article_page(std::string_view link, const FetchGuard& guard = {});

// The guard's verdict on one connection, `start` being the non-public addresses the link's
// own connections went to (the first fetch adds to it): nullopt to connect, else the refusal.
std::optional<std::string> judge_connection(const FetchGuard& guard, const http::Peer& peer, bool first_fetch,
                                            std::vector<std::string>& start);

// The meta refresh target a page names, resolved against the page's address: a target
// starting with "http://" or "https://" as it is, one starting with "/" on the page's scheme
// and host; nullopt when the page has none or names another kind of target.
std::optional<std::string> meta_refresh_target(std::string_view page_text, std::string_view page_address);

}  // namespace qlm::web_article

#pragma once
// Fetching a web article: the link checked and completed, the page fetched (following the
// client's HTTP redirects and at most two meta refreshes), its first 8 MiB read, and the
// article extracted from it. Blocks on the network: run it on the blocking pool.
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "web_article/extract.hpp"

namespace qlm::web_article {

// The most of a page that is read.
inline constexpr size_t kMaxPageBytes = 8 * 1024 * 1024;

// The article at the link, or a Message refusal the user can act on (empty link, not a web
// link, not a web page, an error status, a transport failure, a page that keeps refreshing,
// or the extraction's refusals). The article's `url` is where the page was found, without
// any user name or password the link carried.
Result<ExtractedArticle> fetch_article_page(std::string_view link);

// The meta refresh target a page names, resolved against the page's address: a target
// starting with "http://" or "https://" as it is, one starting with "/" on the page's scheme
// and host; nullopt when the page has none or names another kind of target.
std::optional<std::string> meta_refresh_target(std::string_view page_text, std::string_view page_address);

}  // namespace qlm::web_article

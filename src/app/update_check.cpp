#include "app/update_check.hpp"

#include <chrono>
#include <cstdlib>
#include <expected>
#include <limits>

#include "util/http.hpp"
#include "util/mutex.hpp"

namespace qlm {
namespace {

// The feed's body, or why it could not be had: the client's text, except that an answer
// with an error status names its code and the feed's address.
std::expected<std::string, std::string> fetch(const std::string& url) {
  http::RequestOptions request;
  request.timeout = std::chrono::milliseconds(15000);
  auto got = http::get(url, request);
  if (got) return std::move(*got);
  const http::HttpError& e = got.error();
  if (e.kind == http::HttpError::Kind::Status)
    return std::unexpected("HTTP status " + std::to_string(e.status) + " for url (" + url + ")");
  return std::unexpected(e.text);
}

std::optional<std::string> platform_url(const nlohmann::json& feed) {
  if (!feed.is_object()) return std::nullopt;
  auto p = feed.find("platforms");
  if (p == feed.end() || !p->is_object()) return std::nullopt;
  auto entry = p->find(kFeedPlatformKey);
  if (entry == p->end() || !entry->is_object()) return std::nullopt;
  auto url = entry->find("url");
  if (url == entry->end() || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

std::string latest_message(std::string_view current) {
  return "You are on the latest published build (" + std::string(current) + ").";
}

}  // namespace

Json update_check_to_json(const UpdateCheckResult& r) {
  Json j = Json::object();
  j["current_version"] = r.current_version;
  j["latest_version"] = json_opt(r.latest_version);
  j["download_url"] = json_opt(r.download_url);
  j["update_available"] = r.update_available;
  j["message"] = r.message;
  return j;
}

std::vector<uint64_t> parse_version_parts(std::string_view version) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (true) {
    size_t dot = version.find('.', start);
    std::string_view piece = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    uint64_t n = 0;
    bool overflow = false;
    for (char ch : piece) {
      if (ch < '0' || ch > '9') break;
      auto d = static_cast<uint64_t>(ch - '0');
      if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
      n = n * 10 + d;
    }
    parts.push_back(overflow ? 0 : n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool is_newer_version(std::string_view latest, std::string_view current) {
  auto l = parse_version_parts(latest);
  auto c = parse_version_parts(current);
  size_t n = std::max(l.size(), c.size());
  for (size_t i = 0; i < n; ++i) {
    uint64_t a = i < l.size() ? l[i] : 0;
    uint64_t b = i < c.size() ? c[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

namespace {
Mutex g_feed_lock;
std::string g_feed GUARDED_BY(g_feed_lock);
}  // namespace

void set_update_feed(const Config& config) {
  MutexLock lk(g_feed_lock);
  g_feed = config.update_feed_url.value_or(std::string());
}

std::string update_feed_url() {
  MutexLock lk(g_feed_lock);
  if (!g_feed.empty()) return g_feed;
  return kDefaultUpdateFeedUrl;
}

std::string landing_page_for(const std::string& feed_url) {
  size_t scheme = feed_url.find("://");
  if (scheme == std::string::npos) return feed_url;
  size_t path = feed_url.find_first_of("/?#", scheme + 3);
  return feed_url.substr(0, path) + "/";
}

Result<UpdateCheckResult> check_for_updates(const std::string& feed_url, std::string_view current) {
  UpdateCheckResult out;
  out.current_version = std::string(current);
  auto got = fetch(feed_url);
  if (!got) {
    out.download_url = landing_page_for(feed_url);
    out.message = "Could not reach update feed (" + got.error() + "). Current version " + out.current_version + ".";
    return out;
  }
  nlohmann::json feed;
  try {
    feed = nlohmann::json::parse(*got);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("update feed parse failed: ") + e.what());
  }
  std::string latest;
  if (feed.is_object()) {
    auto v = feed.find("version");
    if (v != feed.end() && v->is_string()) latest = v->get<std::string>();
  }
  out.download_url = platform_url(feed);
  if (latest.empty()) {
    out.message = latest_message(current);
    return out;
  }
  out.update_available = is_newer_version(latest, current);
  out.message = out.update_available ? "Update " + latest + " is available. Download from the landing page."
                                      : latest_message(current);
  out.latest_version = std::move(latest);
  return out;
}

}  // namespace qlm

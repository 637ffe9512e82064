#pragma once
// The update check: asks the version feed (a JSON document) whether a newer build is
// published. An unreachable feed is an ordinary answer; only a body that is not JSON fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/config.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace qlm {

inline constexpr const char* kCurrentVersion = QLM_VERSION;
inline constexpr const char* kDefaultUpdateFeedUrl = "https://quillmere.app/version.json";
// Where the feed keeps this platform's download address.
inline constexpr const char* kFeedPlatformKey = "linux-x86_64";

struct UpdateCheckResult {
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> download_url;
  bool update_available = false;
  std::string message;
};

Json update_check_to_json(const UpdateCheckResult& r);

// Each "."-separated piece's leading ASCII digits as a number; no digits or a number past
// 64 bits reads 0. "1.0.0-beta" -> 1,0,0; "v1.0" -> 0,0; "1." -> 1,0.
std::vector<uint64_t> parse_version_parts(std::string_view version);

// Compares part by part as numbers, missing parts counting 0.
bool is_newer_version(std::string_view latest, std::string_view current);

// Keeps the configuration's feed address (QLM_UPDATE_FEED_URL) for update_feed_url: the
// check is a command without the application state, so start-up hands it over once.
void set_update_feed(const Config& config);

// The feed address set_update_feed kept when it was set and not empty, else the built-in feed.
std::string update_feed_url();

// The root of the feed's site ("scheme://host/"), given as the download address when the
// feed cannot be reached.
std::string landing_page_for(const std::string& feed_url);

// One GET of the feed with an overall limit of 15 s (connection and response together).
// Fails only with "update feed parse failed: ..." for a body that is not one JSON value.
Result<UpdateCheckResult> check_for_updates(const std::string& feed_url, std::string_view current = kCurrentVersion);

}  // namespace qlm

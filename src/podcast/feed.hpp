#pragma once
// The podcast feed: a project's episodes (or, without episodes, its recorded chapters)
// published as `<data>/projects/<id>/feed/` with feed.xml (RSS 2.0 with the iTunes
// extensions), DISCLOSURE.txt and a copy of every item's audio file. Only MP3s the studio
// made (under the project's episodes or masters folder) are published; every episode or
// chapter left out is named in the answer with the reason.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/chapter.hpp"
#include "db/project.hpp"
#include "db/state.hpp"
#include "podcast/episode.hpp"
#include "util/json.hpp"

namespace qlm {

inline constexpr const char* kItunesNamespace = "http://www.itunes.com/dtds/podcast-1.0.dtd";
inline constexpr const char* kDefaultMediaBaseUrl = "[YOUR MEDIA BASE URL]";
inline constexpr const char* kDefaultFeedDisclosure = "Synthetic narration.";

// Refusal of a media base URL that cannot serve the feed's files.
inline constexpr const char* kMediaBaseUrlRefused =
    "The media base URL must be an absolute http:// or https:// address without a query, such as "
    "https://example.com/podcast";

// An episode or chapter that the feed does not publish, and why.
struct FeedLeftOut {
  std::string id;
  std::string title;
  std::string reason;
};

struct FeedExportResult {
  std::string feed_path;
  std::string folder;
  uint32_t files_copied = 0;
  std::string media_base_url;
  uint32_t items = 0;  // items written into feed.xml
  std::vector<FeedLeftOut> left_out;
  std::optional<std::string> warning;  // what keeps the feed from being served as it is
};

// feed_path, folder, files_copied, media_base_url, items, left_out (objects of id, title,
// reason) in that order, then warning only when there is one.
Json feed_result_to_json(const FeedExportResult& r);

// "&" "<" ">" '"' "'" written as entities (ampersand first), and every character XML 1.0
// does not allow (controls other than tab, line feed and carriage return, U+FFFE, U+FFFF)
// dropped, so no text can make the document unreadable; invalid UTF-8 becomes U+FFFD.
std::string xml_escape(std::string_view text);

struct FeedItems {
  std::vector<Episode> items;
  std::vector<FeedLeftOut> left_out;
};

// The mastered chapters as transient items (id = chapter id, audio = the chapter's master,
// provenance "book"); a chapter without a current master is left out ("not narrated yet",
// or "not mastered yet" when only its raw recording exists: a raw recording is never
// published).
FeedItems collect_feed_items(std::vector<Chapter> chapters, const std::string& project_id,
                             const std::string& export_time);

// The item description: the script's segment texts and "speaker: text" turns joined by a
// space, cut at 500 characters with "…"; "TITLE — synthetic narration." when empty.
std::string feed_item_description(const std::string& script_json, const std::string& title);

// "Tue, 15 Dec 2026 02:38:32 GMT" for an RFC 3339 time with any offset; the current time
// when the text does not parse.
std::string feed_date(const std::string& rfc3339);

// Writes the folder: copies each item's audio (a missing file, or one outside the
// project's folder, is passed over), then feed.xml and DISCLOSURE.txt. Fails with the Io
// error of the folder, a copy or a write; files written before the failure stay.
Result<FeedExportResult> write_podcast_feed(const Project& project, const std::vector<Episode>& items,
                                            const std::filesystem::path& folder, const std::string& media_base_url,
                                            const std::string& disclosure, const std::string& channel_description,
                                            const std::filesystem::path& project_folder);

// The command: refuses a project that may not be published, chooses the media base URL
// (a non-empty argument, else the setting, else the placeholder; anything but the
// placeholder must pass http::is_web_address without a query, else kMediaBaseUrlRefused) and the
// disclosure, and writes the feed folder. The answer warns when the links are the
// placeholder or when no item has audio.
Result<FeedExportResult> export_podcast_feed(AppState& state, const std::string& project_id,
                                             const std::optional<std::string>& media_base_url);

}  // namespace qlm

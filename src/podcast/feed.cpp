#include "podcast/feed.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

constexpr size_t kDescriptionChars = 500;

bool xml_allows(char32_t c) {
  if (c == 0x9 || c == 0xA || c == 0xD) return true;
  if (c < 0x20) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return c <= 0x10FFFF;
}

std::string format_feed_date(SysTime t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{secs - day};
  std::chrono::weekday wd{day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string trim_base_url(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string lossy_path(const fs::path& p) { return utf8_lossy(p.string()); }

// An item's audio file when it may be published: a regular file inside the project folder.
std::optional<fs::path> publishable_audio(const Episode& item, const fs::path& project_folder) {
  if (!item.audio_path) return std::nullopt;
  fs::path audio(*item.audio_path);
  if (!audio_path_inside(project_folder, audio)) return std::nullopt;
  return audio;
}

}  // namespace

Json feed_result_to_json(const FeedExportResult& r) {
  return Json{{"feed_path", r.feed_path}, {"folder", r.folder}, {"files_copied", r.files_copied},
              {"media_base_url", r.media_base_url}};
}

std::string xml_escape(std::string_view text) {
  std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  size_t pos = 0;
  while (pos < valid.size()) {
    size_t start = pos;
    char32_t c = next_char(valid, pos);
    if (!xml_allows(c)) continue;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.append(valid, start, pos - start);
    }
  }
  return out;
}

std::vector<Episode> collect_feed_items(std::vector<Chapter> chapters, const std::string& project_id,
                                        const std::string& export_time) {
  std::vector<Episode> items;
  for (auto& c : chapters) {
    if (!c.audio_raw_path && !c.audio_master_path) continue;
    Episode e;
    e.id = std::move(c.id);
    e.project_id = project_id;
    e.episode_number = c.chapter_number;
    e.title = std::move(c.title);
    e.state = "mastered";
    e.audio_path = c.audio_master_path ? c.audio_master_path : c.audio_raw_path;
    e.duration_seconds = c.duration_seconds;
    e.provenance = "book";
    e.created_at = export_time;
    e.updated_at = export_time;
    items.push_back(std::move(e));
  }
  return items;
}

std::string feed_item_description(const std::string& script_json, const std::string& title) {
  std::string fallback = title + " \u2014 synthetic narration.";
  auto parsed = nlohmann::json::parse(script_json, nullptr, false);
  if (parsed.is_discarded()) return fallback;
  std::vector<std::string> lines;
  if (parsed.is_object()) {
    auto segs = parsed.find("segments");
    if (segs != parsed.end() && segs->is_array())
      for (const auto& s : *segs) {
        if (!s.is_object()) continue;
        auto t = s.find("text");
        if (t != s.end() && t->is_string()) lines.emplace_back(unicode_trim(t->get_ref<const std::string&>()));
      }
    auto turns = parsed.find("turns");
    if (turns != parsed.end() && turns->is_array())
      for (const auto& s : *turns) {
        if (!s.is_object()) continue;
        auto t = s.find("text");
        if (t == s.end() || !t->is_string()) continue;
        std::string text(unicode_trim(t->get_ref<const std::string&>()));
        auto sp = s.find("speaker");
        if (sp != s.end() && sp->is_string() && !sp->get_ref<const std::string&>().empty())
          text = sp->get<std::string>() + ": " + text;
        lines.push_back(std::move(text));
      }
  }
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += ' ';
    joined += lines[i];
  }
  std::string all(unicode_trim(joined));
  if (all.empty()) return fallback;
  std::string_view head = take_chars(all, kDescriptionChars);
  if (head.size() < all.size()) return std::string(head) + "\u2026";
  return all;
}

std::string feed_date(const std::string& rfc3339) {
  auto t = parse_rfc3339(rfc3339);
  return format_feed_date(t ? *t : SysTime(std::chrono::system_clock::now()));
}

Result<FeedExportResult> write_podcast_feed(const Project& project, const std::vector<Episode>& items,
                                            const fs::path& folder, const std::string& media_base_url,
                                            const std::string& disclosure, const std::string& channel_description,
                                            const fs::path& project_folder) {
  QLM_TRY(create_dir_all(folder));
  FeedExportResult result;
  std::vector<std::optional<fs::path>> audio;
  for (const auto& item : items) {
    audio.push_back(publishable_audio(item, project_folder));
    if (!audio.back()) continue;
    std::error_code ec;
    if (!fs::is_regular_file(*audio.back(), ec)) continue;
    QLM_TRY(copy_file_atomic(*audio.back(), folder / audio.back()->filename()));
    ++result.files_copied;
  }

  const std::string base = trim_base_url(media_base_url);
  std::string xml;
  xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += std::string("<rss version=\"2.0\" xmlns:itunes=\"") + kItunesNamespace + "\">\n";
  xml += "  <channel>\n";
  xml += "    <title>" + xml_escape(project.title) + "</title>\n";
  xml += "    <link>" + xml_escape(base) + "</link>\n";
  xml += "    <itunes:author>" + xml_escape(project.author) + "</itunes:author>\n";
  xml += "    <description>" + xml_escape(channel_description) + "</description>\n";
  xml += "    <language>en-us</language>\n";
  xml += "    <itunes:explicit>false</itunes:explicit>\n";
  xml += "    <itunes:summary>" + xml_escape(channel_description) + "</itunes:summary>\n";
  xml += "    <lastBuildDate>" + xml_escape(format_feed_date(SysTime(std::chrono::system_clock::now()))) +
         "</lastBuildDate>\n";
  xml += "\n";
  for (size_t i = 0; i < items.size(); ++i) {
    const Episode& item = items[i];
    int64_t seconds = 0;
    if (item.duration_seconds && std::isfinite(*item.duration_seconds))
      seconds = static_cast<int64_t>(*item.duration_seconds);
    xml += "    <item>\n";
    xml += "      <title>" + xml_escape(item.title) + "</title>\n";
    xml += "      <guid isPermaLink=\"false\">" + xml_escape(item.id) + "</guid>\n";
    xml += "      <description>" + xml_escape(feed_item_description(item.script_json, item.title)) + "</description>\n";
    xml += "      <itunes:episode>" + std::to_string(i + 1) + "</itunes:episode>\n";
    xml += "      <itunes:duration>" + std::to_string(seconds) + "</itunes:duration>\n";
    xml += "      <pubDate>" + xml_escape(feed_date(item.updated_at)) + "</pubDate>\n";
    xml += "      ";
    if (audio[i]) {
      std::error_code ec;
      auto size = fs::file_size(*audio[i], ec);
      std::string length = ec ? "0" : std::to_string(size);
      std::string url = base + "/" + lossy_path(audio[i]->filename());
      xml += "<enclosure url=\"" + xml_escape(url) + "\" type=\"audio/mpeg\" length=\"" + length + "\"/>";
    }
    xml += "\n    </item>\n";
  }
  xml += "  </channel>\n";
  xml += "</rss>\n";

  fs::path feed = folder / "feed.xml";
  QLM_TRY(write_file_atomic(feed, xml));
  QLM_TRY(write_file_atomic(folder / "DISCLOSURE.txt", disclosure));
  result.feed_path = lossy_path(feed);
  result.folder = lossy_path(folder);
  result.media_base_url = media_base_url;
  return result;
}

Result<FeedExportResult> export_podcast_feed(AppState& state, const std::string& project_id,
                                             const std::optional<std::string>& media_base_url) {
  QLM_TRY(ensure_publishable(state, project_id));
  Project project = QLM_TRY(load_project(state, project_id));
  AppSettings settings = state.settings_copy();
  std::string base = media_base_url ? *media_base_url
                     : settings.feed_media_base_url ? *settings.feed_media_base_url
                                                    : std::string(kDefaultMediaBaseUrl);
  std::string disclosure = kDefaultFeedDisclosure;
  if (settings.feed_disclosure && !unicode_trim(*settings.feed_disclosure).empty())
    disclosure = *settings.feed_disclosure;
  std::string description = unicode_trim(project.author).empty()
                                ? project.title + " \u2014 " + disclosure
                                : project.title + " by " + project.author + " \u2014 " + disclosure;
  std::vector<Episode> items = QLM_TRY(list_episodes_query(state, project_id));
  if (items.empty())
    items = collect_feed_items(QLM_TRY(load_chapters(state, project_id)), project_id, now_rfc3339());
  fs::path project_folder = episode_project_folder(state, project_id);
  return write_podcast_feed(project, items, project_folder / "feed", base, disclosure, description, project_folder);
}

}  // namespace qlm

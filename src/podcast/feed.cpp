/*
 * Turns a project's episodes, or its mastered chapters when it has no episodes, into a folder with
 * MP3 copies, feed.xml and a disclosure text. export_podcast_feed settles the base URL, the
 * disclosure and the channel description, gathers the items and hands them to write_podcast_feed.
 * That function passes each item through publishable_audio, copies the accepted files first and
 * builds the XML from those alone, so the feed lists no item whose copy failed. Refused items
 * travel beside the result as left_out entries with their reason.
 */
#include "podcast/feed.hpp"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <expected>
#include <system_error>

#include "audio/mp3_frames.hpp"
#include "util/files.hpp"
#include "util/http.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// The ellipsis is not counted: a cut description holds these 500 characters plus the one appended
// after them.
constexpr size_t kDescriptionChars = 500;

// Tab, line feed and carriage return must be accepted first, because the next test refuses every
// other code below 0x20: 0x0A passes, 0x0B does not.
bool xml_allows(char32_t c) {
  if (c == 0x9 || c == 0xA || c == 0xD) return true;
  if (c < 0x20) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return c <= 0x10FFFF;
}

// The day and month names come from the tables here, not from strftime, so the process locale
// cannot change them. The fields are UTC, as the GMT label says.
std::string format_feed_date(SysTime t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor rounds towards the earlier moment even before 1970, where a plain cast would round up,
  // so secs - day stays between 0 and 86399 seconds.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{secs - day};
  std::chrono::weekday wd{day};
  char buf[64];
  // c_encoding counts from 0 for Sunday, which is the order of kDays. Months count from 1, hence
  // the minus one: December is 12 and reads kMonths[11].
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

// write_podcast_feed puts its own slash before each file name, so trailing ones are removed here:
// "a/b//" becomes "a/b", and a text of slashes alone becomes empty.
std::string trim_base_url(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// A file name may hold bytes that are not UTF-8, and these strings end up in the JSON answer.
std::string lossy_path(const fs::path& p) { return utf8_lossy(p.string()); }

// Every byte but the unreserved characters of an address as %XX, so a file name is one
// path segment whatever it holds.
std::string percent_encode(std::string_view segment) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    // isalnum may follow the locale for bytes from 0x80 up. The second test limits it to ASCII, so
    // the bytes of a multibyte character are always encoded.
    if (std::isalnum(c) != 0 && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits give the first digit and the low four the second: a space, 0x20,
      // becomes "%20", and the byte 0xC3 becomes "%C3".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool has_mp3_extension(const fs::path& p) { return ascii_lower(p.extension().string()) == ".mp3"; }

// What publishable_audio measured on an accepted file. The size becomes the enclosure's length and
// the seconds become the item's duration.
struct Published {
  fs::path audio;
  uint64_t size = 0;
  double seconds = 0.0;
};

// An item's audio when it may be published: an MP3 the studio made, under the project's
// episodes or masters folder, readable as MP3 frames; else the reason it is left out.
std::expected<Published, std::string> publishable_audio(const Episode& item, const fs::path& project_folder) {
  if (!item.audio_path) return std::unexpected("no audio yet");
  fs::path audio(*item.audio_path);
  // The location is checked before the file is looked for or read, so a stored path that points
  // elsewhere is refused without being opened or copied.
  if (!audio_path_inside(project_folder / "episodes", audio) && !audio_path_inside(project_folder / "masters", audio))
    return std::unexpected("its audio is not a file the studio made for it");
  if (!has_mp3_extension(audio)) return std::unexpected("its audio is not an MP3 master");
  std::error_code ec;
  // With an error code this call does not throw. A failed lookup answers false and is reported as
  // a missing file.
  if (!fs::exists(audio, ec)) return std::unexpected("its audio file is missing");
  // The duration is measured on the file, not taken from the item's duration_seconds, so the feed
  // describes the audio that is really copied.
  auto seconds = mp3_stream_duration(audio);
  if (!seconds) return std::unexpected("its audio file is not a readable MP3");
  // file_size reports failure through ec, and its value then means nothing, so p may be returned
  // only after the test that follows.
  Published p{audio, fs::file_size(audio, ec), *seconds};
  if (ec) return std::unexpected("its audio file cannot be read");
  return p;
}

}  // namespace

Json feed_result_to_json(const FeedExportResult& r) {
  Json left = Json::array();
  for (const auto& l : r.left_out) left.push_back(Json{{"id", l.id}, {"title", l.title}, {"reason", l.reason}});
  Json out{{"feed_path", r.feed_path}, {"folder", r.folder},  {"files_copied", r.files_copied},
           {"media_base_url", r.media_base_url}, {"items", r.items}, {"left_out", std::move(left)}};
  if (r.warning) out["warning"] = *r.warning;
  return out;
}

// Repairs the UTF-8 first, so that next_char walks over valid text, then escapes in a single pass.
// The ampersand of a written entity goes to out and is not read again, so nothing is escaped twice
// within a call.
std::string xml_escape(std::string_view text) {
  std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  size_t pos = 0;
  while (pos < valid.size()) {
    // next_char moves pos past the character. The bytes from start to pos are therefore the whole
    // encoded character, which the default case copies unchanged, and a refused character can be
    // skipped without stalling the loop.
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

// Gives chapters the shape of episodes so that both kinds go through the same write_podcast_feed.
// Only the presence of a master path is tested here; whether the file can be published is decided
// later by publishable_audio.
FeedItems collect_feed_items(std::vector<Chapter> chapters, const std::string& project_id,
                             const std::string& export_time) {
  FeedItems out;
  for (auto& c : chapters) {
    if (!c.audio_master_path) {
      out.left_out.push_back({c.id, c.title, c.audio_raw_path ? "not mastered yet" : "not narrated yet"});
      continue;
    }
    Episode e;
    // The id and title are moved out of the chapter here, so c.id and c.title must not be read
    // after this point.
    e.id = std::move(c.id);
    e.project_id = project_id;
    e.episode_number = c.chapter_number;
    e.title = std::move(c.title);
    e.state = "mastered";
    e.audio_path = c.audio_master_path;
    e.duration_seconds = c.duration_seconds;
    e.provenance = "book";
    // feed_date later reads updated_at for pubDate, so all chapters of one export carry the same
    // publication date.
    e.created_at = export_time;
    e.updated_at = export_time;
    out.items.push_back(std::move(e));
  }
  return out;
}

std::string feed_item_description(const std::string& script_json, const std::string& title) {
  std::string fallback = title + " \u2014 synthetic narration.";
  // Parsing without exceptions gives a discarded value for broken JSON. Valid JSON that is not an
  // object adds no lines and ends in the same fallback.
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
    // Turns are read in addition to segments, not instead of them: a script with both arrays gives
    // its segment texts first.
    auto turns = parsed.find("turns");
    if (turns != parsed.end() && turns->is_array())
      for (const auto& s : *turns) {
        if (!s.is_object()) continue;
        auto t = s.find("text");
        if (t == s.end() || !t->is_string()) continue;
        std::string text(unicode_trim(t->get_ref<const std::string&>()));
        // A missing, empty or non-text speaker leaves the text alone. Speaker "Ann" with the text
        // " Hi " gives "Ann: Hi".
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
  // Blank texts still add joining spaces: two empty lines join to a single space. Trimming again
  // makes that empty, so the fallback is used.
  std::string all(unicode_trim(joined));
  if (all.empty()) return fallback;
  // head is a view into all, so all must stay alive and unchanged until the result is built. A
  // text of 500 characters is returned whole, one of 501 loses its last character to the ellipsis.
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
  // The pointers refer to elements of items, which the caller keeps alive during the call. The
  // order of items is kept and becomes the order of the feed.
  std::vector<std::pair<const Episode*, Published>> published;
  for (const auto& item : items) {
    auto audio = publishable_audio(item, project_folder);
    if (!audio) {
      result.left_out.push_back({item.id, item.title, std::move(audio.error())});
      continue;
    }
    // Only the file name is kept, so episodes/episode_07.mp3 lands directly in the feed folder,
    // where the link built below expects it. A failed copy returns here, before feed.xml is
    // touched.
    QLM_TRY(copy_file_atomic(audio->audio, folder / audio->audio.filename()));
    ++result.files_copied;
    published.emplace_back(&item, std::move(*audio));
  }
  result.items = static_cast<uint32_t>(published.size());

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
  for (size_t i = 0; i < published.size(); ++i) {
    const Episode& item = *published[i].first;
    const Published& audio = published[i].second;
    // The fraction is dropped, not rounded: 754.9 seconds is written as 754.
    const auto seconds = static_cast<int64_t>(audio.seconds);
    // Percent-encoding makes the file name fit an address. The whole address is still escaped for
    // XML below, because the base is not encoded here.
    const std::string url = base + "/" + percent_encode(audio.audio.filename().string());
    xml += "    <item>\n";
    xml += "      <title>" + xml_escape(item.title) + "</title>\n";
    // The id is not an address, so isPermaLink must be false. It stays the same when the feed is
    // written again, which lets a podcast app recognise the item.
    xml += "      <guid isPermaLink=\"false\">" + xml_escape(item.id) + "</guid>\n";
    xml += "      <description>" + xml_escape(feed_item_description(item.script_json, item.title)) + "</description>\n";
    // The item's own number (an episode's, a chapter's), whatever was left out before it.
    if (item.episode_number > 0)
      xml += "      <itunes:episode>" + std::to_string(item.episode_number) + "</itunes:episode>\n";
    xml += "      <itunes:duration>" + std::to_string(seconds) + "</itunes:duration>\n";
    xml += "      <pubDate>" + xml_escape(feed_date(item.updated_at)) + "</pubDate>\n";
    xml += "      <enclosure url=\"" + xml_escape(url) + "\" type=\"audio/mpeg\" length=\"" +
           std::to_string(audio.size) + "\"/>\n";
    xml += "    </item>\n";
  }
  xml += "  </channel>\n";
  xml += "</rss>\n";

  fs::path feed = folder / "feed.xml";
  QLM_TRY(write_file_atomic(feed, xml));
  QLM_TRY(write_file_atomic(folder / "DISCLOSURE.txt", disclosure));
  result.feed_path = lossy_path(feed);
  result.folder = lossy_path(folder);
  // The base is reported as it was passed in; only the links use the form without trailing
  // slashes.
  result.media_base_url = media_base_url;
  return result;
}

Result<FeedExportResult> export_podcast_feed(AppState& state, const std::string& project_id,
                                             const std::optional<std::string>& media_base_url) {
  // Comes first, so a refused project has no folder created and no file written.
  QLM_TRY(ensure_publishable(state, project_id));
  Project project = QLM_TRY(load_project(state, project_id));
  AppSettings settings = state.settings_copy();
  std::string base = kDefaultMediaBaseUrl;
  if (media_base_url && !media_base_url->empty())
    base = *media_base_url;
  else if (settings.feed_media_base_url && !unicode_trim(*settings.feed_media_base_url).empty())
    base = *settings.feed_media_base_url;
  // Judged on the final text, so passing the placeholder itself as the argument also skips the
  // address check and brings the warning.
  const bool placeholder = base == kDefaultMediaBaseUrl;
  if (!placeholder && !http::is_web_address(base, false)) return fail(kMediaBaseUrlRefused);
  std::string disclosure = kDefaultFeedDisclosure;
  if (settings.feed_disclosure && !unicode_trim(*settings.feed_disclosure).empty())
    disclosure = *settings.feed_disclosure;
  // Title "Tides" and author "Ann Lee" give "Tides by Ann Lee", a dash and the disclosure; a blank
  // author leaves out the "by" part.
  std::string description = unicode_trim(project.author).empty()
                                ? project.title + " \u2014 " + disclosure
                                : project.title + " by " + project.author + " \u2014 " + disclosure;
  std::vector<Episode> items = QLM_TRY(list_episodes_query(state, project_id));
  std::vector<FeedLeftOut> chapters_left_out;
  // Remembered now because items is refilled below and the warning must still know its source.
  // Chapters stand in only when there are no episodes at all, not when the episodes merely lack
  // audio.
  const bool from_chapters = items.empty();
  if (from_chapters) {
    FeedItems fallback = collect_feed_items(QLM_TRY(load_chapters(state, project_id)), project_id, now_rfc3339());
    items = std::move(fallback.items);
    chapters_left_out = std::move(fallback.left_out);
  }
  fs::path project_folder = episode_project_folder(state, project_id);
  FeedExportResult result = QLM_TRY(
      write_podcast_feed(project, items, project_folder / "feed", base, disclosure, description, project_folder));
  // Chapters dropped while collecting come before those that write_podcast_feed refused because of
  // their file.
  result.left_out.insert(result.left_out.begin(), chapters_left_out.begin(), chapters_left_out.end());
  std::vector<std::string> warnings;
  if (placeholder)
    warnings.push_back(std::string("Set the media base URL, the web address where you will upload the feed folder: "
                                   "every link in feed.xml is the placeholder ") +
                       kDefaultMediaBaseUrl + " until then.");
  // Tests what was really written, so it also covers a list whose items were all refused.
  if (result.items == 0)
    warnings.push_back(from_chapters ? "No chapter has a mastered MP3 yet, so the feed has no items: master the "
                                       "book's chapters (or make episodes with audio) first."
                                     : "No episode has audio yet, so the feed has no items: generate episode audio "
                                       "first.");
  // Both warnings can apply at once; they are joined by a space into one text.
  if (!warnings.empty()) {
    std::string w;
    for (const auto& text : warnings) w += (w.empty() ? "" : " ") + text;
    result.warning = std::move(w);
  }
  return result;
}

}  // namespace qlm

/*
 * Turns a pasted link into an article by fetching the page, following any meta refresh it names,
 * and handing the decoded text to the extractor. The link is trimmed and checked first, then a
 * loop fetches one address per round. Each round installs a fresh connection check, and those
 * checks share one list of the non-public addresses the link itself led to. An answer must pass as
 * HTML before its bytes are decoded and searched for a refresh target. A new target starts another
 * round, and a page without one goes to extraction under a time limit.
 */
#include "web_article/fetch.hpp"

#include <algorithm>
#include <chrono>

#include "book_text/body_text.hpp"
#include "util/http.hpp"
#include "util/regex.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm::web_article {
namespace {

constexpr int kMaxFetches = 3;  // the link and at most two meta refreshes
// Given to each get_page call separately, so an import that follows refreshes can wait longer than
// this in all.
constexpr auto kRequestTimeout = std::chrono::seconds(25);
// However hostile the page, reading it ends within this.
constexpr auto kExtractionLimit = std::chrono::seconds(15);

// next_char moves p past the character it reads, which is why the loop has no step of its own.
bool has_white_space(std::string_view s) {
  for (size_t p = 0; p < s.size();) {
    if (is_white_space(next_char(s, p))) return true;
  }
  return false;
}

std::string status_refusal(long status) {
  if (status == 401 || status == 403) {
    return "That page needs a login or blocks apps from reading it. Open it in your browser, copy the article into a "
           "text file and import that instead.";
  }
  if (status == 404) return "That page was not found (404). Check the link.";
  return "The site answered with an error (" + std::to_string(status) + "). Try again later, or check the link.";
}

// The media type of an answer, lower case; "text/plain" when none was sent. Refused unless
// it names some kind of HTML.
std::optional<std::string> non_html_type(const std::optional<std::string>& content_type) {
  // Parameters after the first ";" are cut off, so "text/html; charset=utf-8" is judged as
  // "text/html". Without a ";" find gives npos and substr keeps the whole value.
  std::string type = ascii_lower(content_type ? std::string_view(*content_type).substr(0, content_type->find(';'))
                                              : std::string_view("text/plain"));
  // nullopt is the accepting answer here. Looking for "html" anywhere in the type lets
  // "application/xhtml+xml" through as well.
  if (type.find("html") != std::string::npos) return std::nullopt;
  return type;
}

// The charset parameter of a Content-Type value ("text/html; charset=ISO-8859-1"), its
// quotes taken off; nullopt when it names none.
std::optional<std::string> charset_of(const std::optional<std::string>& content_type) {
  if (!content_type) return std::nullopt;
  std::string_view rest(*content_type);
  // Each turn drops everything through the next ";", so the media type itself is never taken for a
  // parameter. The loop ends when no ";" is left.
  for (size_t semi = rest.find(';'); semi != std::string_view::npos; semi = rest.find(';')) {
    rest.remove_prefix(semi + 1);
    std::string_view param = ascii_trim(rest.substr(0, rest.find(';')));
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos || ascii_lower(ascii_trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = ascii_trim(param.substr(eq + 1));
    // The size check keeps a lone quote from counting as both opening and closing, which would
    // make size() - 2 wrap around.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // An empty charset does not end the search; a later parameter may still name one.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::string not_a_page(const std::string& type) {
  return "That link is not a web page (" + type + "). Use Import file for PDFs, EPUBs and documents.";
}

// The longest stretch of a meta tag the refresh pattern is tried on.
constexpr size_t kMaxMetaTag = 4096;

// Where the next "<meta" (any letter case) starts, from `from` on.
size_t find_meta_tag(std::string_view text, size_t from) {
  for (size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
    // Five bytes are needed for "<" and the four letters. Only that prefix is compared, so the
    // refresh pattern decides whether the tag matters.
    if (text.size() - at >= 5 && ascii_lower(text.substr(at + 1, 4)) == "meta") return at;
  }
  return std::string_view::npos;
}

std::string where(http::AddressScope scope) {
  switch (scope) {
    case http::AddressScope::Loopback: return "this computer";
    case http::AddressScope::Private: return "a private network";
    case http::AddressScope::LinkLocal: return "a link-local network";
    case http::AddressScope::Unspecified: return "an unspecified address";
    case http::AddressScope::Shared: return "a shared network (a carrier's or an overlay network)";
    case http::AddressScope::Multicast: return "a multicast group";
    case http::AddressScope::Reserved: return "a reserved or special-purpose range";
    case http::AddressScope::Public: break;
  }
  // judge_connection has already let Public addresses through when it asks for this wording.
  return "the web";
}

// An IPv6 address is put in brackets so its colons stay apart from the port's: "::1" on port 8080
// shows as "[::1]:8080".
std::string shown_address(const http::Peer& peer) {
  const bool v6 = peer.address.find(':') != std::string::npos;
  return (v6 ? "[" + peer.address + "]" : peer.address) + ":" + std::to_string(peer.port);
}

}  // namespace

std::optional<std::string> judge_connection(const FetchGuard& guard, const http::Peer& peer, bool first_fetch,
                                            std::vector<std::string>& start) {
  const http::AddressScope scope = guard.scope_of ? guard.scope_of(peer) : peer.scope;
  const bool on_this_machine = scope == http::AddressScope::Loopback || scope == http::AddressScope::Unspecified;
  // This check comes before the first-connection exemption below, so even a link typed by the user
  // cannot reach these ports.
  for (uint16_t own : guard.own_ports) {
    if (own != 0 && on_this_machine && peer.port == own) {
      return "That link leads to the studio itself (" + shown_address(peer) +
             "), which is never fetched as a web page.";
    }
  }
  if (first_fetch && peer.answers_before == 0) {
    if (scope != http::AddressScope::Public) start.push_back(peer.address);
    return std::nullopt;
  }
  if (scope == http::AddressScope::Public) return std::nullopt;
  for (const auto& a : start) {
    if (a == peer.address) return std::nullopt;
  }
  return "That page sends the import on to " + shown_address(peer) + ", an address on " + where(scope) +
         ". A page from elsewhere is never followed there; open the article's own link instead.";
}

std::optional<std::string> meta_refresh_target(std::string_view page_text, std::string_view page_address) {
  static const Regex kRefresh = Regex::fixed(
      R"re((?is)<meta[^>]+http-equiv\s*=\s*["']?refresh["']?[^>]*content\s*=\s*["']?\s*\d+\s*;\s*url\s*=\s*['"]?([^"'>\s]+))re");
  // A match never holds a ">": each meta tag is found first and the pattern tried on that
  // tag alone (at most kMaxMetaTag bytes of it), so a page of unclosed tags costs linear
  // time instead of a search over the rest of the page from every one of them.
  std::optional<std::string> found;
  for (size_t from = 0; !found;) {
    const size_t at = find_meta_tag(page_text, from);
    if (at == std::string_view::npos) return std::nullopt;
    size_t end = page_text.find('>', at);
    if (end == std::string_view::npos || end - at > kMaxMetaTag) {
      // An unclosed or overlong tag is cut to the window, then the cut steps back over UTF-8
      // continuation bytes so that it does not split a character.
      end = std::min(page_text.size(), at + kMaxMetaTag);
      while (end < page_text.size() && (static_cast<unsigned char>(page_text[end]) & 0xC0) == 0x80) --end;
    }
    const std::string_view tag = page_text.substr(at, end - at);
    if (auto m = kRefresh.find(tag)) found = std::string(m->str(tag, 1));
    // Continuing from the end of the piece just tried means no stretch is matched twice.
    from = end;
  }
  const std::string_view group = unicode_trim(*found);
  if (group.starts_with("http://") || group.starts_with("https://")) return std::string(group);
  // A target such as "next.html" gives nullopt, so the caller extracts the current page instead of
  // following it.
  if (!group.starts_with("/")) return std::nullopt;
  // Scheme, the empty piece and the host: the first three pieces of the address at "/".
  size_t cut = 0;
  for (int piece = 0; piece < 3 && cut != std::string_view::npos; ++piece) {
    cut = page_address.find('/', piece == 0 ? 0 : cut + 1);
  }
  const std::string_view origin = page_address.substr(0, cut);
  return std::string(origin) + "/" + std::string(group.substr(1));
}

Result<ExtractedArticle> fetch_article_page(std::string_view link_text, const FetchGuard& guard) {
  const std::string_view trimmed = unicode_trim(link_text);
  if (trimmed.empty()) return fail("Paste the link to an article first.");
  std::string link = trimmed.find("://") != std::string_view::npos ? std::string(trimmed) : "https://" + std::string(trimmed);
  const std::string scheme = ascii_lower(std::string_view(link).substr(0, 8));
  if (!scheme.starts_with("http://") && !scheme.starts_with("https://")) {
    return fail("Only web links (https://\u2026) can be imported this way.");
  }
  // The ends are already trimmed, so this catches white space inside, such as two links pasted
  // together.
  if (has_white_space(link)) return fail("That does not look like a single web link.");

  http::PageOptions options;
  options.timeout = kRequestTimeout;
  options.max_body = kMaxPageBytes;
  options.headers = {
      "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "Version/17.0 Safari/605.1.15",
      "Accept: text/html,application/xhtml+xml"};

  // Declared outside the loop because later rounds are judged against what the first one recorded.
  std::vector<std::string> start;
  std::string address = std::move(link);
  for (int fetch = 1;; ++fetch) {
    // Set anew each round because the lambda holds its own copy of the round number; guard and
    // start are held by reference and outlive every fetch.
    options.check_peer = [&guard, &start, fetch](const http::Peer& peer) {
      return judge_connection(guard, peer, fetch == 1, start);
    };
    auto page = http::get_page(address, options);
    if (!page) {
      const http::HttpError& e = page.error();
      if (e.kind == http::HttpError::Kind::Refused) return fail(e.text);
      if (e.kind == http::HttpError::Kind::Status) return fail(status_refusal(e.status));
      // The type is looked at before the body error is reported, so a failed download that is not
      // HTML gets the more useful message.
      if (e.kind == http::HttpError::Kind::Body) {
        if (auto type = non_html_type(e.content_type)) return fail(not_a_page(*type));
        return fail("Could not read that page (" + e.text + ").");
      }
      return fail("Could not reach that page (" + e.text + "). Check the link and your internet connection.");
    }
    if (auto type = non_html_type(page->content_type)) return fail(not_a_page(*type));
    std::string text = page_bytes_to_utf8(page->body, charset_of(page->content_type));
    // Resolved against final_url, not the address asked for, so a target starting with "/" lands
    // on the host that actually answered.
    auto target = meta_refresh_target(text, page->final_url);
    // A page that refreshes to its own address is taken as the article; following it would only
    // use up the rounds.
    if (!target || *target == page->final_url) {
      return extract_web_article_within(std::move(text), page->final_url, kExtractionLimit);
    }
    // Reached when the third page still names another target, so no fourth request is made.
    if (fetch == kMaxFetches) {
      return fail("That link keeps redirecting. Open it in your browser and paste the address it ends on.");
    }
    address = std::move(*target);
  }
}

}  // namespace qlm::web_article

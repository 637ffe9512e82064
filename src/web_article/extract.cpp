/*
 * Turns the HTML of a web page into a plain article text with a "# " title, "## " headings and
 * paragraphs, or explains why the page is not a readable article. Metadata comes first, because
 * the site name is the last resort for the title and the title is later used to drop a heading
 * that repeats it. Then the element holding the article is chosen, its blocks are filtered, and
 * word counts decide whether enough continuous prose is left. A second entry point runs the same
 * work on a detached thread with a time limit, and a shared atomic counter tracks those threads.
 */
#include "web_article/extract.hpp"

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

#include "util/unicode_text.hpp"
#include "web_article/text_blocks.hpp"

namespace qlm::web_article {
namespace {

// The spaces are part of each separator, so a hyphen inside a word such as "well-known" does not
// cut a title.
constexpr std::array<std::string_view, 4> kTitleSeparators = {" | ", " \u2013 ", " \u2014 ", " - "};

constexpr std::array<std::string_view, 12> kMonthAbbreviations = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                  "jul", "aug", "sep", "oct", "nov", "dec"};

// Matched anywhere in lowercased text, so entries must be lowercase. Ordinary prose can contain
// them too, which is why the caller applies them only to paragraphs of fewer than 13 words.
constexpr std::array<std::string_view, 20> kBoilerplatePhrases = {
    "share this",    "share on",          "follow us",   "subscribe",    "sign up",       "read more",
    "related posts", "leave a comment",   "advertisement", "continue reading", "click here", "posted in",
    "filed under",   "tagged",            "copyright",   "all rights reserved", "min read", "minute read",
    "photo by",      "image credit"};

constexpr const char* kFrontPage =
    "That is the site's front page, not one article. Open the article you want and paste its own link.";
constexpr const char* kNoBody = "That page has no article text to read.";
constexpr const char* kListOfArticles =
    "That page looks like a list of articles (a front page or archive), not one article. Open the article you want "
    "and paste its own link.";

std::string too_few_words(size_t words) {
  return "That page gave only " + std::to_string(words) +
         " words of article text. It may need a login, sit behind a paywall, or build its text with scripts. Open it "
         "in your browser, copy the article into a text file and import that instead.";
}

size_t word_count(std::string_view s) { return split_whitespace(s).size(); }

// Lowercased (full mapping), words joined by single spaces.
std::string text_key(std::string_view s) { return collapse_whitespace(to_lower(s)); }

// The part of the address after its first "://", up to a further "://"; nullopt without one.
std::optional<std::string_view> after_scheme(std::string_view address) {
  const size_t at = address.find("://");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(at + 3);
  return rest.substr(0, rest.find("://"));
}

std::optional<std::string> host_site_name(std::string_view address) {
  auto rest = after_scheme(address);
  if (!rest) return std::nullopt;
  // Only a path, query or fragment ends the host; a port stays part of the name.
  std::string_view host = rest->substr(0, rest->find_first_of("/?#"));
  while (host.starts_with("www.")) host.remove_prefix(4);
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

std::string address_path(std::string_view address) {
  const size_t at = address.find("://");
  if (at == std::string_view::npos) return {};
  std::string_view rest = address.substr(at + 3);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view path = rest.substr(slash);
  // The query and fragment go before the slashes are trimmed, so "/?page=2" gives an empty path,
  // which counts as the front page, while "/blog/?p=3" gives "blog".
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(trim_matching_char(path, '/'));
}

// A short dateline: "3 hours ago", "Updated ...", "Published ...", or a date with a month name.
bool is_dateline(std::string_view low) {
  if (low.find(" ago") != std::string_view::npos || low.starts_with("updated") || low.starts_with("published")) {
    return true;
  }
  bool digit = false;
  for (char c : low) digit = digit || (c >= '0' && c <= '9');
  // A month name without a digit is not taken for a date.
  if (!digit) return false;
  // Runs of letters of 3 to 9 letters that begin with a month's first three letters.
  size_t pos = 0;
  // Walks by code point, not by byte, so accented letters belong to their word. In "12 march 2024"
  // the only run is "march", whose first three letters match "mar".
  while (pos < low.size()) {
    size_t p = pos;
    const char32_t c = next_char(low, p);
    if (!is_alphabetic(c)) {
      pos = p;
      continue;
    }
    std::u32string run(1, c);
    while (p < low.size()) {
      size_t q = p;
      const char32_t d = next_char(low, q);
      if (!is_alphabetic(d)) break;
      run.push_back(d);
      p = q;
    }
    // Nine letters is the length of "september", the longest English month name.
    if (run.size() >= 3 && run.size() <= 9) {
      const std::string first = encode_utf8(std::u32string_view(run).substr(0, 3));
      for (auto m : kMonthAbbreviations) {
        if (first == m) return true;
      }
    }
    // Resuming after the whole run means a month is matched only at the start of a word, not in
    // the middle of one.
    pos = p;
  }
  return false;
}

bool has_boilerplate_phrase(std::string_view low) {
  for (auto phrase : kBoilerplatePhrases) {
    if (low.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

bool has_alphabetic(std::string_view s) {
  for (size_t p = 0; p < s.size();) {
    if (is_alphabetic(next_char(s, p))) return true;
  }
  return false;
}

// The selectors are built once, on the first call, and then shared. Initialisation of
// function-local statics is thread-safe, which matters because extractions may run on several
// threads at once. An unknown key gets the containers selector, so a mistyped key fails silently.
const Selector& selector(std::string_view which) {
  static const Selector h1 = Selector::fixed("h1");
  static const Selector title = Selector::fixed("title");
  static const Selector body = Selector::fixed("body");
  static const Selector site = Selector::fixed("meta[property='og:site_name']");
  static const Selector og_title = Selector::fixed("meta[property='og:title']");
  static const Selector og_type = Selector::fixed("meta[property='og:type']");
  static const Selector author = Selector::fixed("meta[name='author']");
  static const Selector article_author = Selector::fixed("meta[property='article:author']");
  static const Selector creator = Selector::fixed("meta[name='twitter:creator']");
  static const Selector articles = Selector::fixed("article, [itemprop=articleBody]");
  static const Selector containers = Selector::fixed("main, section, div, td, [role=main]");
  if (which == "h1") return h1;
  if (which == "title") return title;
  if (which == "body") return body;
  if (which == "og:site_name") return site;
  if (which == "og:title") return og_title;
  if (which == "og:type") return og_type;
  if (which == "author") return author;
  if (which == "article:author") return article_author;
  if (which == "twitter:creator") return creator;
  if (which == "articles") return articles;
  return containers;
}

// Tries the og:title, then the first h1 with text, then the title element cut at a separator, then
// the site name, and last "Web article". Whatever the source, a short ending after " | " is
// removed at the end.
std::string page_title(const HtmlDocument& doc, BlockReader& reader, const std::optional<std::string>& site_name) {
  std::string title;
  if (auto og = meta_content(doc, selector("og:title"))) {
    title = *og;
  } else {
    for (uint32_t h : selector("h1").select(doc)) {
      title = reader.element_text(h);
      if (!title.empty()) break;
    }
    if (title.empty()) {
      auto titles = selector("title").select(doc);
      if (!titles.empty()) {
        const HtmlNode& t = doc.node(titles.front());
        std::string text;
        // The nodes after an element up to its end index are its descendants, so this gathers the
        // text at any depth inside the title.
        for (uint32_t i = titles.front() + 1; i < t.end; ++i) {
          if (doc.node(i).kind == HtmlNode::Kind::Text) text += doc.node(i).text;
        }
        std::string_view cut = text;
        // Cutting at each separator in turn leaves the text before the earliest one, whatever
        // their order in the table: "Low Tide - Part 1 | Harbour News" becomes "Low Tide".
        for (auto sep : kTitleSeparators) cut = cut.substr(0, cut.find(sep));
        title = std::string(unicode_trim(cut));
      }
      if (title.empty()) title = site_name.value_or("Web article");
    }
  }
  if (auto parts = split_once_at(title, " | ")) {
    const std::string_view before = unicode_trim(parts->first);
    // Up to four words after the bar are taken for a site name: "Low Tide | The Harbour News"
    // becomes "Low Tide", while a longer second part is kept. The view points into title itself,
    // so a separate string is built before the assignment replaces it.
    if (!before.empty() && word_count(parts->second) <= 4) title = std::string(before);
  }
  return title;
}

std::optional<std::string> page_author(const HtmlDocument& doc) {
  std::optional<std::string> value = meta_content(doc, selector("author"));
  if (!value) value = meta_content(doc, selector("article:author"));
  if (!value) value = meta_content(doc, selector("twitter:creator"));
  // A handle, a profile link or a sentence is not a name; the next source is not tried.
  if (value && (value->starts_with("http") || value->starts_with("@") || word_count(*value) >= 7)) return std::nullopt;
  return value;
}

// The element that holds the article: the deepest article element with at least half of
// the body's paragraph words, else the deepest container with at least 80 % of them, else
// the body. Later elements win between equal depths.
uint32_t content_root(const HtmlDocument& doc, BlockReader& reader, uint32_t body) {
  const size_t body_words = reader.paragraph_word_count(body);
  // With no paragraph words both thresholds below would be 0 and every candidate would pass, so
  // the body is used directly.
  if (body_words == 0) return body;
  std::optional<uint32_t> best;
  auto consider = [&](uint32_t e) {
    if (!best || doc.node(e).depth >= doc.node(*best).depth) best = e;
  };
  for (uint32_t e : selector("articles").select(doc)) {
    // Multiplying instead of dividing keeps the test exact in integers. For a body of 1000
    // paragraph words an article element needs 500, and a container in the second pass needs 800,
    // since a plain container says less about its content.
    if (!is_boilerplate_element(doc, e) && reader.paragraph_word_count(e) * 2 >= body_words) consider(e);
  }
  if (best) return *best;
  for (uint32_t e : selector("containers").select(doc)) {
    if (reader.paragraph_word_count(e) * 10 >= body_words * 8) consider(e);
  }
  // When even the containers miss the threshold, the text is spread over the page and the whole
  // body is read.
  return best.value_or(body);
}

}  // namespace

std::optional<std::string> meta_content(const HtmlDocument& doc, const Selector& sel) {
  for (uint32_t e : sel.select(doc)) {
    auto content = doc.attribute(e, "content");
    // A matching tag with missing or blank content is passed over, so a later one can still supply
    // the value.
    if (!content) continue;
    std::string value = collapse_whitespace(*content);
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string_view, std::string_view>> split_once_at(std::string_view text,
                                                                          std::string_view separator) {
  const size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  // Both parts are views into the text passed in, without the separator, and are valid only while
  // that text lives.
  return std::pair{text.substr(0, at), text.substr(at + separator.size())};
}

std::string_view trim_matching_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

Result<ExtractedArticle> extract_web_article(std::string_view page_text, std::string_view page_address) {
  // The page is checked before parsing, so a page outside the bounds never reaches the parser.
  QLM_TRY(check_page_bounds(page_text));
  const HtmlDocument doc = HtmlDocument::parse(page_text);
  BlockReader reader(doc);

  std::optional<std::string> site_name = meta_content(doc, selector("og:site_name"));
  if (!site_name) site_name = host_site_name(page_address);
  std::string title = page_title(doc, reader, site_name);

  // A page at the root of its site passes only when it declares itself an article; a missing
  // og:type counts as not an article.
  if (address_path(page_address).empty() && meta_content(doc, selector("og:type")) != "article") {
    return fail(kFrontPage);
  }
  std::optional<std::string> author = page_author(doc);

  auto bodies = selector("body").select(doc);
  if (bodies.empty()) return fail(kNoBody);
  const uint32_t root = content_root(doc, reader, bodies.front());
  std::vector<TextBlock> blocks;
  reader.collect_element_text(root, blocks);

  const std::string title_key = text_key(title);
  // Holds the paragraphs kept so far. Headings are checked against it but not added, so a heading
  // that repeats an earlier paragraph is dropped while two equal headings both stay.
  std::unordered_set<std::string> paragraph_keys;
  std::vector<std::string> items;
  for (auto& block : blocks) {
    if (block.kind == TextBlock::Kind::Paragraph) {
      const size_t words = word_count(block.text);
      const std::string low = ascii_lower(block.text);
      // "Updated 3 hours ago" has four words and goes. Both this filter and the next skip the
      // block before its key is stored, so dropped text does not affect later blocks.
      if (words < 9 && is_dateline(low)) continue;
      if (words < 13 && has_boilerplate_phrase(low)) continue;
      if (!paragraph_keys.insert(text_key(block.text)).second) continue;  // a repeat
      // The text is moved out here, so the word count and the key have to be taken before this
      // line.
      items.push_back(std::move(block.text));
    } else {
      // A heading made only of digits or ornaments, such as "* * *", gives nothing worth reading.
      if (!has_alphabetic(block.text)) continue;
      const std::string key = text_key(block.text);
      if (key == title_key || paragraph_keys.contains(key)) continue;
      // The prefix is also the marker by which the steps below tell headings from paragraphs.
      items.push_back("## " + block.text);
    }
  }
  while (!items.empty() && items.back().starts_with("## ")) items.pop_back();

  // Only paragraphs are counted, so a page full of headings does not pass as a long article.
  size_t total_words = 0;
  size_t long_count = 0;
  size_t long_words = 0;
  for (const auto& item : items) {
    if (item.starts_with("## ")) continue;
    const size_t words = word_count(item);
    total_words += words;
    if (words >= 25) {
      ++long_count;
      long_words += words;
    }
  }
  if (total_words < 120) return fail(too_few_words(total_words));
  // Lists of articles consist mostly of short teasers, so at least two paragraphs of 25 words or
  // more must carry 35 % of the words. With 300 words in all, long paragraphs of 60 and 50 words
  // pass (11000 against 10500), while two of 50 fail.
  if (long_count < 2 || long_words * 100 < total_words * 35) return fail(kListOfArticles);

  std::string text = "# " + title + "\n\n";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += items[i];
  }
  text += "\n";
  // The title is already copied into the text above, so moving it out here loses nothing.
  return ExtractedArticle{std::string(page_address), std::move(title), std::move(text), std::move(author),
                          std::move(site_name)};
}

namespace {
std::atomic<int> g_extractions_running{0};
}  // namespace

int extractions_running() { return g_extractions_running.load(); }

// Waits for the extraction at most the given time. On a timeout the thread is not stopped: it runs
// on to its end and its answer is discarded.
Result<ExtractedArticle> extract_web_article_within(std::string page_text, std::string page_address,
                                                    std::chrono::milliseconds limit) {
  // The thread owns its inputs and its answer's slot, so it may outlive this call.
  struct Work {
    std::string text, address;
    std::promise<Result<ExtractedArticle>> answer;
  };
  auto work = std::make_shared<Work>(Work{std::move(page_text), std::move(page_address), {}});
  // Taken before the thread starts, while this call is the only user of the promise. A future from
  // a promise does not wait in its destructor, unlike one from std::async, so returning on a
  // timeout does not block.
  std::future<Result<ExtractedArticle>> answer = work->answer.get_future();
  // Counted here rather than inside the thread, so the extraction is already included when this
  // call returns, even on a timeout.
  ++g_extractions_running;
  std::thread([work] {
    try {
      work->answer.set_value(extract_web_article(work->text, work->address));
    } catch (...) {
      // An exception leaving a detached thread would end the program; stored in the promise, it is
      // thrown again in the caller by get().
      work->answer.set_exception(std::current_exception());
    }
    // This comes after the answer is set, so a caller that already has its result may still see
    // the extraction counted for a moment.
    --g_extractions_running;
  }).detach();
  if (answer.wait_for(limit) != std::future_status::ready) {
    // The conversion drops fractions, so a limit of 1500 ms is reported as 1 second.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return fail("That page took too long to read (more than " + std::to_string(seconds) +
                " seconds). Open it in your browser, copy the article into a text file and import that instead.");
  }
  return answer.get();
}

}  // namespace qlm::web_article

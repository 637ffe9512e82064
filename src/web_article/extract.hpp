#pragma once
// Web article extraction: the text of one fetched page turned into an article (a title, an
// optional author and site name, and manuscript text with a "# " title line, "## "
// sub-headings and blank lines between paragraphs), or a refusal for a page that is not
// one article: a site's front page, a list of articles, too little text, no body, or a page
// too large for the parser (html_document's check_page_bounds).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "web_article/html_document.hpp"
#include "web_article/selector.hpp"

namespace qlm::web_article {

struct ExtractedArticle {
  std::string url;    // the page address the extraction was given
  std::string title;  // never empty
  std::string text;   // "# {title}\n\n{items joined by blank lines}\n"
  std::optional<std::string> author;
  std::optional<std::string> site_name;
};

// The article of the page; a Message refusal (front page, no body, too few words, a list of
// articles) otherwise. Pure: reads nothing from disk or network.
Result<ExtractedArticle> extract_web_article(std::string_view page_text, std::string_view page_address);

// The same on a thread of its own, waited for up to `limit`: past it, a Message refusal
// saying the page took too long (the thread finishes on its own and its answer is dropped).
Result<ExtractedArticle> extract_web_article_within(std::string page_text, std::string page_address,
                                                    std::chrono::milliseconds limit);

// How many of those threads are still working, whether or not their caller still waits. A
// process that ends must not tear down what they use under them (the program ends with
// _Exit; a test waits for this to reach zero).
int extractions_running();

// The first non-empty "content" attribute (white space collapsed) of the elements the
// selector matches, in document order; nullopt when there is none.
std::optional<std::string> meta_content(const HtmlDocument& doc, const Selector& selector);

// The parts before and after the first occurrence of `separator`; nullopt when it does not occur.
std::optional<std::pair<std::string_view, std::string_view>> split_once_at(std::string_view text,
                                                                          std::string_view separator);

// The text without any number of `c` at either end.
std::string_view trim_matching_char(std::string_view text, char c);

}  // namespace qlm::web_article

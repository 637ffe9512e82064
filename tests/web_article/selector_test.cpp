// The selector matcher over a page's document tree.
#include "web_article/selector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web_article/html_document.hpp"

namespace qlm::web_article {
namespace {

// Parses one small page, runs each selector over it and compares the names of the matched
// elements, then checks that unsupported or malformed selectors fail to parse.
TEST(SelectorMatcher, TypesAttributesAndLists) {
  const HtmlDocument doc = HtmlDocument::parse(
      "<head><meta property='og:title' content='A'><meta name=author content=B></head>"
      "<body><main id=m></main><div role=main></div><section></section><div itemprop=articleBody></div>"
      "<article></article><td></td></body>");
  struct Case {
    std::string selector;
    std::vector<std::string> names;
  };
  // Matches come in document order, once each: the div with role=main fits two parts of the list
  // but appears once, and the td outside a table gives nothing.
  const std::vector<Case> cases = {
      {"meta[property='og:title']", {"meta"}},
      {"meta[name=\"author\"]", {"meta"}},
      {"meta[name='twitter:creator']", {}},
      {"main, section, div, td, [role=main]", {"main", "div", "section", "div"}},
      {"article, [itemprop=articleBody]", {"div", "article"}},
      {"[ROLE]", {"div"}},
      {"*[id=m]", {"main"}},
      {"MAIN", {"main"}},
  };
  for (const auto& c : cases) {
    auto sel = Selector::parse(c.selector);
    // An assertion, because the loop below dereferences sel.
    ASSERT_TRUE(sel) << c.selector;
    std::vector<std::string> got;
    for (uint32_t e : sel->select(doc)) got.push_back(doc.node(e).name);
    EXPECT_EQ(got, c.names) << c.selector;
  }
  // Combinators, classes, ids and pseudo-classes are refused just like broken syntax.
  for (const char* bad : {"", "div p", ".lead", "#m", "a:hover", "[x='y", "div,", "[=x]", "div > p"}) {
    EXPECT_FALSE(Selector::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace qlm::web_article

// The page as a document tree: the nesting guard in front of the parser and the flat node
// array.
#include "web_article/html_document.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "web_article/selector.hpp"
#include "web_article/text_blocks.hpp"

namespace qlm::web_article {
namespace {

size_t max_element_depth(const HtmlDocument& doc) {
  size_t deepest = 0;
  for (const auto& n : doc.nodes()) {
    if (n.kind == HtmlNode::Kind::Element) deepest = std::max<size_t>(deepest, n.depth);
  }
  return deepest;
}

std::string body_text(const HtmlDocument& doc) {
  BlockReader reader(doc);
  auto bodies = Selector::fixed("body").select(doc);
  return bodies.empty() ? std::string() : reader.element_text(bodies.front());
}

TEST(NestingGuard, PagesWithinTheLimitReachTheParserUnchanged) {
  // Shapes whose real nesting stays shallow although their tags, counted naively, pile
  // up: implied ends, void elements, raw text, comments, stray end tags.
  const std::vector<std::string> pages = {
      test::nested("<p>", 5000, "x", ""),
      test::nested("<li>", 5000, "x", ""),
      "<table>" + test::nested("<tr><td>", 5000, "x", "") + "</table>",
      test::nested("<br><img src=x><hr>", 5000, "x", ""),
      test::nested("<div>", 300, "<script>" + test::nested("<div>", 5000, "", "") + "</script>", "</div>"),
      test::nested("<div>", 300, "<!--" + test::nested("<div>", 5000, "", "") + "-->", "</div>"),
      test::nested("<div title='a > b'>", 300, "x", "</div>"),
      test::nested("<span>", 300, test::nested("</b>", 5000, "x", ""), "</span>"),
      test::nested("<a href=x>", 5000, "x", ""),
      "<svg>" + test::nested("<path d='M0'/>", 5000, "", "") + "</svg>",
      test::nested("<option>", 5000, "x", ""),
  };
  for (const auto& page : pages) {
    EXPECT_FALSE(limit_nesting(page, kMaxTreeDepth)) << page.substr(0, 60);
  }
}

TEST(NestingGuard, DeepElementsLoseTheirTagsButKeepTheirText) {
  const std::string page = test::nested("<div>", 10, "deep text", "</div>");
  auto limited = limit_nesting(page, 4);
  ASSERT_TRUE(limited);
  EXPECT_EQ(*limited, "<div><div><div><div>" + std::string(6, ' ') + "deep text" + std::string(6, ' ') +
                          "</div></div></div></div>");
  // Inline elements left out leave no space, so a word they split stays one word.
  auto inline_limited = limit_nesting(test::nested("<span>", 6, "wo<b>rd</b>", "</span>"), 6);
  ASSERT_TRUE(inline_limited);
  EXPECT_EQ(*inline_limited, test::nested("<span>", 6, "word", "</span>"));
}

TEST(NestingGuard, DeepPagesAreReadWithBoundedDepth) {
  // Each shape nests 100,000 levels deep; parsed unguarded, the first ones take minutes.
  struct Case {
    std::string open, close;
  };
  const std::vector<Case> cases = {
      {"<div>", "</div>"},
      {"<section class=x>", "</section>"},
      {"<blockquote>", ""},
      {"<span>", "</span>"},
      {"<ul><li>", "</li></ul>"},
      {"<table><tr><td>", "</td></tr></table>"},
      {"<span><div>", "</span>"},
  };
  for (const auto& c : cases) {
    const std::string page = "<html><body>" + test::nested(c.open, 100000, "the deepest words", c.close) +
                             "<p>after the nest</p></body></html>";
    const HtmlDocument doc = HtmlDocument::parse(page);
    EXPECT_TRUE(doc.depth_limited()) << c.open;
    EXPECT_LE(max_element_depth(doc), 3 * kMaxTreeDepth) << c.open;
    const std::string text = body_text(doc);
    EXPECT_NE(text.find("the deepest words"), std::string::npos) << c.open;
    EXPECT_NE(text.find("after the nest"), std::string::npos) << c.open;
  }
}

std::string attributes(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += " a" + std::to_string(i) + "=1";
  return out;
}

// The parser checks each attribute against all earlier ones of its tag, and spends some
// hundred bytes on every element: a page past either bound is refused before it parses.
TEST(PageBounds, AttributeListsAndElementCounts) {
  const std::string too_many_attributes =
      "That page cannot be read as an article: one of its elements carries more than 256 attributes.";
  const std::string too_many_elements =
      "That page cannot be read as an article: it holds more than 250000 elements.";
  std::string br_page;
  for (size_t i = 0; i < kMaxElements; ++i) br_page += "<br>";
  struct Case {
    const char* name;
    std::string page;
    std::string refusal;  // empty: read
  };
  const Case cases[] = {
      {"256 attributes", "<div" + attributes(256) + ">x</div>", ""},
      {"257 attributes", "<p>a</p><div" + attributes(257) + ">x</div>", too_many_attributes},
      {"one name 257 times", "<div" + test::nested(" a=1", 257, "", "") + ">", too_many_attributes},
      {"on an end tag", "<div>x</div" + attributes(257) + ">", too_many_attributes},
      {"in a tag the page ends inside", "<div" + attributes(257), too_many_attributes},
      {"quoted values holding spaces", "<div" + test::nested(" a='1 2 3'", 257, "", "") + ">", too_many_attributes},
      {"inside a comment", "<!--<div" + attributes(300) + ">-->x", ""},
      {"inside a script", "<script><div" + attributes(300) + "></script>x", ""},
      {"in one value", "<div title='" + attributes(300) + "'>x</div>", ""},
      {"250,000 elements", br_page, ""},
      {"250,001 elements", br_page + "<br>", too_many_elements},
      {"end tags do not count", br_page + test::nested("</p>", 1000, "", ""), ""},
  };
  for (const auto& c : cases) {
    const Status checked = check_page_bounds(c.page);
    EXPECT_EQ(checked ? std::string() : checked.error().what(), c.refusal) << c.name;
  }
}

TEST(HtmlDocumentTree, ImpliedElementsLowerCaseNamesAndDocumentOrder) {
  const HtmlDocument doc = HtmlDocument::parse("<TITLE>T</TITLE><P CLASS=Lead>one<B>two</B></P><Custom-Tag>x");
  std::vector<std::string> names;
  for (const auto& n : doc.nodes()) {
    if (n.kind == HtmlNode::Kind::Element) names.push_back(n.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"html", "head", "title", "body", "p", "b", "custom-tag"}));
  auto p = Selector::fixed("p").select(doc);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(doc.attribute(p[0], "class"), std::optional<std::string_view>("Lead"));
  EXPECT_FALSE(doc.attribute(p[0], "id"));
  // The p's subtree: its text, the b and the b's text, and nothing after.
  EXPECT_EQ(doc.node(p[0]).end - p[0], 4u);
}

}  // namespace
}  // namespace qlm::web_article

#include "manuscript/xhtml_text.hpp"

#include <gtest/gtest.h>

namespace qlm::manuscript {
namespace {

TEST(XhtmlText, ConvertsOneDocument) {
  struct Case {
    const char* label;
    std::string markup;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"paragraphs, head and scripts",
       "<html><head><title>T</title><style>p{}</style></head><body><script>x()</script>"
       "<p>One  two</p>\n<p>  Three</p></body></html>",
       "\n\nOne  two\n\nThree\n\n"},
      {"sections from h2 to h4, h1 and h5 as paragraphs",
       "<h1>Top</h1><h2 class='s'>Sec <em>A</em></h2><p>x</p><h4>Deep</h4><h5>Five</h5>",
       "\n\nTop\n\n## Sec A\n\nx\n\n## Deep\n\nFive\n\n"},
      {"an empty heading leaves nothing", "<h2>  </h2><p>x</p>", "\n\nx\n\n"},
      {"a heading with a break stays one heading", "<h2>Chapter 1<br/>The Start</h2><p>x</p>",
       "\n\n## Chapter 1 The Start\n\nx\n\n"},
      {"breaks and blank runs", "<p>a<br>b<BR />c</p><div></div><div></div><p>d</p>", "\n\na\nb\nc\n\nd\n\n"},
      {"entities: nbsp first, then each reference once",
       "<p>a&nbsp;b&#160;c &amp;lt; &amp;nbsp; &#8217; &lt;tag&gt; &#64;</p>", "\n\na b c &lt; &nbsp; \u2019 <tag> @\n\n"},
      {"no two words glued at a block's edge",
       "<dl><dt>Standard interfaces</dt><dd><p>The rest.</p></dd></dl>"
       "<table><tr><th>Name</th><th>Value</th></tr><tr><td>alpha</td><td>beta</td></tr></table>"
       "<aside class='footnote'><span class='label'>5</span><p>the note.</p></aside>"
       "<figure><img src='x.png'/><figcaption>A figure</figcaption></figure>After",
       "\n\nStandard interfaces\n\nThe rest.\n\nName\n\nValue\n\nalpha\n\nbeta\n\n5\n\nthe note.\n\n"
       "A figure\n\nAfter"},
      {"listing lines that begin with hash marks lose them",
       "<pre><span class='c1'># Update first</span>\napt-get update\n<span>## twice</span>\n#!/bin/sh</pre><h2># Shell</h2>",
       "\n\nUpdate first\napt-get update\ntwice\n#!/bin/sh\n\n## # Shell\n\n"},
      {"chapter marks pass through", "<p>\x01Title\x01</p>", "\n\n\x01Title\x01\n\n"},
      {"unclosed markup keeps its text", "<p>one <b>two <i>three", "\n\none two three"},
      {"a stray section mark is dropped", "<p>a\x02" "b</p>", "\n\nab\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(xhtml_to_text(c.markup), c.text);
  }
}

TEST(XhtmlText, DeepNestingAndHostileMarkupFinish) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<div><span>";
  deep += "core";
  for (int i = 0; i < 10000; ++i) deep += "</span></div>";
  std::string text = xhtml_to_text(deep);
  EXPECT_NE(text.find("core"), std::string::npos);
  EXPECT_EQ(text.find("\n\n\n"), std::string::npos);

  std::string hostile;
  for (int i = 0; i < 5000; ++i) hostile += "<h2><head><script><p>word ";
  EXPECT_FALSE(xhtml_to_text(hostile).empty());
}

}  // namespace
}  // namespace qlm::manuscript

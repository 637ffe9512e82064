#include "manuscript/epub_package.hpp"

#include <gtest/gtest.h>

#include "manuscript/xhtml_text.hpp"

namespace qlm::manuscript {
namespace {

TEST(EpubPackage, RootfilePath) {
  EXPECT_EQ(epub_rootfile_path(R"(<container><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="x"/>)"),
            "OEBPS/content.opf");
  EXPECT_EQ(epub_rootfile_path("<ROOTFILE Full-Path='a&amp;b.opf'>"), "a&b.opf");
  EXPECT_EQ(epub_rootfile_path("<rootfiles></rootfiles>"), std::nullopt);
  EXPECT_EQ(epub_rootfile_path("<rootfile media-type='x'/>"), std::nullopt);
  EXPECT_EQ(epub_rootfile_path(""), std::nullopt);
}

TEST(EpubPackage, DublinCoreMetadata) {
  const std::string opf = R"(<metadata>
    <dc:title id="t0"> </dc:title>
    <dc:title id="t1">The <i>Grand</i>
       Tour &amp; More</dc:title>
    <dc:title>Second Title</dc:title>
    <dc:creator opf:role="aut">Ann Lee</dc:creator>
    <DC:CREATOR>Bo Chan</DC:CREATOR>
    <dc:creator></dc:creator>
    <dc:creator>Cy Day</dc:creator>
    <dc:creatorx>Not a creator</dc:creatorx>
  </metadata>)";
  auto md = opf_metadata(opf);
  EXPECT_EQ(md.title, "The Grand Tour & More");
  EXPECT_EQ(md.author, "Ann Lee, Bo Chan and Cy Day");
  EXPECT_EQ(dc_elements(opf, "title"), (std::vector<std::string>{"The Grand Tour & More", "Second Title"}));
  auto none = opf_metadata("<metadata/>");
  EXPECT_EQ(none.title, std::nullopt);
  EXPECT_EQ(none.author, std::nullopt);
}

TEST(EpubPackage, NavigationDocumentWithNestedLists) {
  const std::string nav = R"(<html><body>
    <nav epub:type="landmarks"><ol><li><a href="cover.xhtml">Cover</a></li></ol></nav>
    <nav id="toc" epub:type="toc"><h1>Contents</h1>
      <ol>
        <li><a href="text/part1.xhtml">Part One</a>
          <ol>
            <li><a href="text/ch01.xhtml#sec2">Chapter <b>1</b>:
                 The   Storm</a></li>
            <li><a href="../text/ch%202.xhtml">Chapter 2 &amp; More</a></li>
          </ol>
        </li>
        <li><a href="text/empty.xhtml"><img src="x.png"/></a></li>
        <li><a href='text/part2.xhtml#p%C3%A9'>Part Two</a></li>
      </ol>
    </nav></body></html>)";
  auto toc = epub_nav_toc(nav, "OEBPS");
  ASSERT_EQ(toc.size(), 4u);
  EXPECT_EQ(toc[0].path, "OEBPS/text/part1.xhtml");
  EXPECT_EQ(toc[0].level, 1);
  EXPECT_EQ(toc[1].path, "OEBPS/text/ch01.xhtml");
  EXPECT_EQ(toc[1].fragment, "sec2");
  EXPECT_EQ(toc[1].title, "Chapter 1: The Storm");
  EXPECT_EQ(toc[1].level, 2);
  EXPECT_EQ(toc[2].path, "text/ch 2.xhtml");
  EXPECT_EQ(toc[2].title, "Chapter 2 & More");
  EXPECT_EQ(toc[3].title, "Part Two");
  EXPECT_EQ(toc[3].fragment, "pé");
  EXPECT_EQ(toc[3].level, 1);

  EXPECT_EQ(epub_nav_toc(nav, "OEBPS/nav")[2].path, "OEBPS/text/ch 2.xhtml");
  EXPECT_TRUE(epub_nav_toc(R"(<nav epub:type="landmarks"><ol><li><a href="a.xhtml">A</a></li></ol></nav>)", "")
                  .empty());
}

TEST(EpubPackage, NcxNavPoints) {
  const std::string ncx = R"(<ncx><navMap>
    <navPoint id="p1" playOrder="1"><navLabel><text>Part &amp; One</text></navLabel><content src="part1.xhtml"/>
      <navPoint id="c1"><navLabel>
          <text>Chapter  One</text>
        </navLabel><content src="ch1.xhtml#start"/></navPoint>
    </navPoint>
    <navpoint id="c2"><navLabel><text></text></navLabel><content src='ch2.xhtml'/></navpoint>
  </navMap></ncx>)";
  auto toc = epub_ncx_toc(ncx, "OPS");
  ASSERT_EQ(toc.size(), 3u);
  EXPECT_EQ(toc[0].title, "Part & One");
  EXPECT_EQ(toc[0].level, 1);
  EXPECT_EQ(toc[1].title, "Chapter One");
  EXPECT_EQ(toc[1].path, "OPS/ch1.xhtml");
  EXPECT_EQ(toc[1].fragment, "start");
  EXPECT_EQ(toc[1].level, 2);
  EXPECT_EQ(toc[2].title, "");  // an empty label still gives an entry
  EXPECT_EQ(toc[2].level, 1);
}

TEST(EpubPackage, DeepNestingIsJustDepth) {
  std::string nav = "<nav epub:type=\"toc\">";
  for (int i = 0; i < 10000; ++i) nav += "<ol><li><a href=\"c.xhtml\">T</a>";
  for (int i = 0; i < 10000; ++i) nav += "</li></ol>";
  nav += "</nav>";
  auto toc = epub_nav_toc(nav, "");
  ASSERT_EQ(toc.size(), 10000u);
  EXPECT_EQ(toc.back().level, 10000);
}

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

/*
 * Passes small pieces of EPUB markup as strings, with no archive, to the functions that find the
 * package path, read title and authors, and list the table of contents. Contents come from a
 * navigation document or from an NCX, and both give entries in document order with a path,
 * fragment, title and level. Much of the input is untidy on purpose: unclosed, in mixed case, or
 * nested very deep.
 */
#include "manuscript/epub_package.hpp"

#include <gtest/gtest.h>

#include "manuscript/xhtml_text.hpp"

namespace qlm::manuscript {
namespace {

TEST(EpubPackage, RootfilePath) {
  EXPECT_EQ(epub_rootfile_path(R"(<container><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="x"/>)"),
            "OEBPS/content.opf");
  // Tag and attribute names match in any case, single quotes work, and entities in the value are
  // decoded.
  EXPECT_EQ(epub_rootfile_path("<ROOTFILE Full-Path='a&amp;b.opf'>"), "a&b.opf");
  // The longer name rootfiles must not pass for rootfile.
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
  // Blank elements are skipped, so the title is the first one with text, and the three named
  // creators are joined with a comma and a final "and". The creatorx element shows that the whole
  // name has to match.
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
  // The toc list has five links, but the one holding just an image has no title and gives no
  // entry. The landmarks list is not read.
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

  // The second argument is the folder that links start from: "../text" climbs from OEBPS to the
  // root above, but from OEBPS/nav back into OEBPS.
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
  // Level follows the nesting of nav points, so c1 inside p1 is 2 and c2 after it is 1 again.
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
  // The lists are never closed before the next one opens, so entry n has level n and the last
  // reaches 10000.
  for (int i = 0; i < 10000; ++i) nav += "<ol><li><a href=\"c.xhtml\">T</a>";
  for (int i = 0; i < 10000; ++i) nav += "</li></ol>";
  nav += "</nav>";
  auto toc = epub_nav_toc(nav, "");
  ASSERT_EQ(toc.size(), 10000u);
  EXPECT_EQ(toc.back().level, 10000);
}

}  // namespace
}  // namespace qlm::manuscript

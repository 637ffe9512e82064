/*
 * Builds small EPUB archives in memory from lists of RawEntry, writes them to a temporary
 * directory and compares what read_epub_text and read_epub_metadata return with the expected text,
 * title, authors or error. Many tests start from nav_book and overwrite single entries by index,
 * so the order of that list is part of their setup. The expected texts follow three routes:
 * headings from a table of contents, headings from the documents' own h1 and h2, and, where no
 * package is found, the HTML entries in name order. Damaged spine documents are skipped, while
 * broken archives, zip bombs and encrypted text come back as errors.
 */
#include "manuscript/epub_reader.hpp"

#include <gtest/gtest.h>

#include "manuscript/epub_fixture.hpp"
#include "test_support.hpp"
#include "util/regex.hpp"

namespace qlm::manuscript {
namespace {

using test::ManifestEntry;
using test::NavRow;
using test::RawEntry;
using test::xhtml;

// Runs of blank lines read as one paragraph break; most tests compare that form.
std::string squeezed(const std::string& s) { return Regex::fixed("\n{3,}").replace_all(s, "\n\n"); }

// The empty first title checks that the reader moves on to one that has text, and the two creators
// check how several authors are joined into one string.
const std::string kMetadata =
    "<dc:title></dc:title><dc:title>The Storm Book</dc:title>"
    "<dc:creator>Ann Lee</dc:creator><dc:creator>Bo Chan</dc:creator><dc:language>en</dc:language>";

// A small EPUB 3 book: three chapters in spine order c1, c2, c3 (listed otherwise in the
// manifest), a navigation document, every chapter entry compressed with `method`.
std::vector<RawEntry> nav_book(uint16_t method = 8) {
  // Tests reach into this list by position: 1 is the package, 2 the navigation document, 3 chapter
  // three, 4 chapter one and 5 chapter two. New entries belong at the end, or those tests would
  // overwrite the wrong document. Only the chapters take `method`; the others keep RawEntry's
  // default.
  std::vector<RawEntry> e;
  e.push_back({.name = "META-INF/container.xml", .data = test::container_xml("OEBPS/content.opf")});
  e.push_back({.name = "OEBPS/content.opf",
               .data = test::package_opf(kMetadata,
                                         {{"nav", "nav.xhtml", "application/xhtml+xml", "nav"},
                                          {"c3", "text/ch3.xhtml"},
                                          {"c1", "text/ch1.xhtml"},
                                          {"c2", "text/ch2.xhtml"},
                                          {"css", "s.css", "text/css"}},
                                         {"c1", "c2", "c3"})});
  e.push_back({.name = "OEBPS/nav.xhtml",
               .data = test::nav_xhtml({{"text/ch1.xhtml", "Chapter One: The Storm"},
                                        {"text/ch2.xhtml", "Chapter Two: The Calm"},
                                        {"text/ch3.xhtml", "Chapter Three: Home"}})});
  e.push_back({.name = "OEBPS/text/ch3.xhtml",
               .data = xhtml("<h2>Back  Again</h2>\n<p>Home at last &amp; dry.</p>"),
               .method = method});
  e.push_back({.name = "OEBPS/text/ch1.xhtml", .data = xhtml("<p>It was dark.</p>\n<p>Rain fell.</p>"), .method = method});
  e.push_back({.name = "OEBPS/text/ch2.xhtml", .data = xhtml("<p>Calm came.</p>"), .method = method});
  e.push_back({.name = "OEBPS/s.css", .data = "p { margin: 0 }"});
  return e;
}

// Pins the raw spacing that squeezed() would hide: a heading from the table is followed by five
// line ends, so four blank lines. The h2 inside chapter three becomes a "##" line below the
// table's "#" line, its double space shrinks to one, and the escaped ampersand is decoded.
const std::string kNavBookText =
    "# Chapter One: The Storm\n\n\n\n\nIt was dark.\n\nRain fell.\n\n"
    "# Chapter Two: The Calm\n\n\n\n\nCalm came.\n\n"
    "# Chapter Three: Home\n\n\n\n\n## Back Again\n\nHome at last & dry.";

// GoogleTest builds a new fixture object for each test, so every test has a directory of its own
// and file names need to differ only within one test, where a repeated name replaces the earlier
// file.
class EpubReader : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    return test::write_file_bytes(dir_ / name, bytes);
  }
  // Takes the entries by value, so a test can pass its list, change one entry and write the next
  // book from the same list.
  std::filesystem::path write_book(const std::string& name, std::vector<RawEntry> entries) {
    return write(name, test::epub_bytes(std::move(entries)));
  }
  test::TempDir dir_;
};

// Both the manifest and the archive put chapter three before chapter one, so a reader that
// followed either of them instead of the spine would fail here.
TEST_F(EpubReader, NavigationDocumentGivesChaptersInSpineOrder) {
  auto text = read_epub_text(write_book("book.epub", nav_book()));
  ASSERT_TRUE(text) << text.error().what();
  EXPECT_EQ(*text, kNavBookText);
}

TEST_F(EpubReader, EveryCompressionMethodReadsTheSame) {
  // Each number is set as the zip compression method of the three chapters. The file name carries
  // it too, so no round can pass by reading the book of an earlier one.
  for (uint16_t method : {0, 8, 12, 14, 93, 95}) {
    SCOPED_TRACE(method);
    auto text = read_epub_text(write_book("m" + std::to_string(method) + ".epub", nav_book(method)));
    ASSERT_TRUE(text) << text.error().what();
    EXPECT_EQ(*text, kNavBookText);
  }
}

TEST_F(EpubReader, MetadataTitleAndAuthors) {
  auto path = write_book("book.epub", nav_book());
  auto md = read_epub_metadata(path);
  EXPECT_EQ(md.title, "The Storm Book");
  EXPECT_EQ(md.author, "Ann Lee and Bo Chan");
  // A file that is no zip gives two empty optionals instead of an error, so this call alone does
  // not tell a broken file from a book without metadata. read_epub_text does report such a file.
  auto none = read_epub_metadata(write("plain.epub", "not a zip"));
  EXPECT_EQ(none.title, std::nullopt);
  EXPECT_EQ(none.author, std::nullopt);
}

// Here the table comes from an NCX, which the package names by its manifest id, the last argument
// "toc". Links resolve against OPS/, where toc.ncx lies. Two of the three entries point into
// two.html, so that single document is split: "Ending" starts at the div with the id "end", after
// the middle words.
TEST_F(EpubReader, NcxTableOfContents) {
  const std::string ncx = R"(<ncx><navMap>
      <navPoint id="a"><navLabel><text>Opening</text></navLabel><content src="Text/one.html"/></navPoint>
      <navPoint id="b"><navLabel><text>Middle</text></navLabel><content src="Text/two.html"/></navPoint>
      <navPoint id="c"><navLabel><text>Ending</text></navLabel><content src="Text/two.html#end"/></navPoint>
    </navMap></ncx>)";
  std::vector<RawEntry> e = {
      {.name = "META-INF/container.xml", .data = test::container_xml("OPS/book.opf")},
      {.name = "OPS/book.opf",
       .data = test::package_opf(kMetadata,
                                 {{"toc", "toc.ncx", "application/x-dtbncx+xml"},
                                  {"one", "Text/one.html"},
                                  {"two", "Text/two.html"}},
                                 {"one", "two"}, "toc")},
      {.name = "OPS/toc.ncx", .data = ncx},
      {.name = "OPS/Text/one.html", .data = xhtml("<p>First words.</p>")},
      {.name = "OPS/Text/two.html",
       .data = xhtml("<p>Middle words.</p>\n<div id=\"end\"><p>Last words.</p></div>")},
  };
  auto text = read_epub_text(write_book("ncx.epub", e));
  ASSERT_TRUE(text) << text.error().what();
  EXPECT_EQ(squeezed(*text),
            "# Opening\n\nFirst words.\n\n# Middle\n\nMiddle words.\n\n# Ending\n\nLast words.");
}

TEST_F(EpubReader, FragmentsPlaceChapterStartsInsideADocument) {
  const std::string doc = xhtml(
      "<p>Prologue words.</p>\n"
      "<section id=\"c1\"><p>One words.</p></section>\n"
      "<h2><a id=\"c2\"></a>Two Heading</h2><p>Two words.</p>\n"
      "<p>More words.</p>");
  // The properties value "scripted nav" holds two words, and one of them being "nav" is enough to
  // mark the navigation document. The table has four entries for one spine document, so each
  // chapter start but the first depends on its fragment.
  std::vector<RawEntry> e = {
      {.name = "META-INF/container.xml", .data = test::container_xml("content.opf")},
      {.name = "content.opf",
       .data = test::package_opf(kMetadata, {{"nav", "nav.xhtml", "application/xhtml+xml", "scripted nav"},
                                             {"all", "all.xhtml"}},
                                 {"all"})},
      {.name = "nav.xhtml",
       .data = test::nav_xhtml({{"all.xhtml", "Start"},
                                {"all.xhtml#c1", "One"},
                                {"all.xhtml#c2", "Two"},
                                {"all.xhtml#nowhere", "Lost"}})},
      {.name = "all.xhtml", .data = doc},
  };
  auto text = read_epub_text(write_book("frag.epub", e));
  ASSERT_TRUE(text) << text.error().what();
  // "Start" and "Lost" both land after the body tag; the later entry's line comes first.
  // The id on an anchor inside the h2 starts the chapter before that heading.
  EXPECT_EQ(squeezed(*text),
            "# Lost\n\n# Start\n\nPrologue words.\n\n# One\n\nOne words.\n\n# Two\n\n## Two Heading\n\n"
            "Two words.\n\nMore words.");
}

// With only two top-level entries the level 2 entries count as well, and "A Chapter" gets the same
// single "#" as the parts. The last title has fifteen words and is dropped as a heading, but its
// document stays: the text follows part two with no line of its own. The next test shows the other
// side, where three top-level entries shut level 2 out.
TEST_F(EpubReader, PartsWithNestedChaptersAndLongTitles) {
  std::vector<RawEntry> e = {
      {.name = "META-INF/container.xml", .data = test::container_xml("content.opf")},
      {.name = "content.opf",
       .data = test::package_opf(kMetadata,
                                 {{"nav", "nav.xhtml", "application/xhtml+xml", "nav"},
                                  {"p1", "p1.xhtml"}, {"c1", "c1.xhtml"}, {"p2", "p2.xhtml"}, {"c2", "c2.xhtml"}},
                                 {"p1", "c1", "p2", "c2"})},
      {.name = "nav.xhtml",
       .data = test::nav_xhtml({{"p1.xhtml", "Part One"},
                                {"c1.xhtml", "A Chapter", 2},
                                {"p2.xhtml", "Part Two"},
                                {"c2.xhtml", "one two three four five six seven eight nine ten eleven twelve "
                                             "thirteen fourteen fifteen",
                                 2}})},
      {.name = "p1.xhtml", .data = xhtml("<p>Part one opens.</p>")},
      {.name = "c1.xhtml", .data = xhtml("<p>Chapter words.</p>")},
      {.name = "p2.xhtml", .data = xhtml("<p>Part two opens.</p>")},
      {.name = "c2.xhtml", .data = xhtml("<p>No heading for a fifteen-word title.</p>")},
  };
  auto text = read_epub_text(write_book("parts.epub", e));
  ASSERT_TRUE(text) << text.error().what();
  EXPECT_EQ(squeezed(*text),
            "# Part One\n\nPart one opens.\n\n# A Chapter\n\nChapter words.\n\n# Part Two\n\nPart two opens.\n\n"
            "No heading for a fifteen-word title.");
}

TEST_F(EpubReader, ThreeTopLevelEntriesMakeOnlyTheseHeadings) {
  std::vector<RawEntry> e = nav_book();
  // "Inner" points to an id that chapter one does not have. A missing fragment alone would not
  // remove it, since the "Lost" entry above still got a heading at the document's start, so its
  // absence here comes from its level.
  e[2].data = test::nav_xhtml({{"text/ch1.xhtml", "Chapter One: The Storm"},
                               {"text/ch1.xhtml#x", "Inner", 2},
                               {"text/ch2.xhtml", "Chapter Two: The Calm"},
                               {"text/ch3.xhtml", "Chapter Three: Home"}});
  auto text = read_epub_text(write_book("three.epub", e));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("# Inner"), std::string::npos);
  EXPECT_EQ(*text, kNavBookText);
}

TEST_F(EpubReader, WithoutAUsableTableHeadingsComeFromH1AndH2) {
  std::vector<RawEntry> e = nav_book();
  // This list is marked as landmarks, not as a table of contents, so its "Start" link must not
  // become a heading although it points to a real spine document.
  e[2].data = xhtml("<nav epub:type=\"landmarks\"><ol><li><a href=\"text/ch1.xhtml\">Start</a></li></ol></nav>");
  // Without a table h1 and h2 both become chapter lines with one "#", and h3 moves up to "##".
  // Inline markup inside the h1 leaves its words joined as "The First". Chapter two has no
  // heading, so its text simply runs on after "Sub".
  e[4].data = xhtml("<h1>The <em>First</em></h1><p>It was dark.</p><h2>A Part</h2><p>Rain.</p><h3>Sub</h3><p>x</p>");
  auto text = read_epub_text(write_book("h1.epub", e));
  ASSERT_TRUE(text) << text.error().what();
  EXPECT_EQ(squeezed(*text),
            "# The First\n\nIt was dark.\n\n# A Part\n\nRain.\n\n## Sub\n\nx\n\nCalm came.\n\n# Back Again\n\n"
            "Home at last & dry.");
}

TEST_F(EpubReader, ANavigationThatMostlyPointsNowhereGivesWayToTheDocumentsHeadings) {
  // Links written without their folder, as some generators write them: only the last one
  // names a spine document.
  std::vector<RawEntry> e = nav_book();
  // Links resolve against the folder of nav.xhtml, so "ch1.xhtml" means OEBPS/ch1.xhtml, which is
  // not in the book. With two of three links astray the whole table is given up, including its one
  // good entry, and the h1 lines take over.
  e[2].data = test::nav_xhtml({{"ch1.xhtml", "Chapter One: The Storm"},
                               {"ch2.xhtml", "Chapter Two: The Calm"},
                               {"text/ch3.xhtml", "Chapter Three: Home"}});
  e[3].data = xhtml("<h1>Home</h1>\n<p>Home at last &amp; dry.</p>");
  e[4].data = xhtml("<h1>The Storm</h1>\n<p>It was dark.</p>\n<p>Rain fell.</p>");
  e[5].data = xhtml("<h1>The Calm</h1>\n<p>Calm came.</p>");
  auto text = read_epub_text(write_book("folderless.epub", e));
  ASSERT_TRUE(text) << text.error().what();
  EXPECT_EQ(squeezed(*text),
            "# The Storm\n\nIt was dark.\n\nRain fell.\n\n# The Calm\n\nCalm came.\n\n# Home\n\n"
            "Home at last & dry.");

  // One link of three astray: the navigation still places the chapters.
  e[2].data = test::nav_xhtml({{"ch1.xhtml", "Chapter One: The Storm"},
                               {"text/ch2.xhtml", "Chapter Two: The Calm"},
                               {"text/ch3.xhtml", "Chapter Three: Home"}});
  // Two good links of three keep the table in force. Chapter one then has no "#" line, and the h1
  // of each document stays as plain text, which is why "The Calm" appears again under its chapter
  // line. Together the two halves of this test fix the switch between one and two good links of
  // three.
  text = read_epub_text(write_book("one-astray.epub", e));
  ASSERT_TRUE(text) << text.error().what();
  EXPECT_EQ(squeezed(*text),
            "The Storm\n\nIt was dark.\n\nRain fell.\n\n# Chapter Two: The Calm\n\nThe Calm\n\nCalm came.\n\n"
            "# Chapter Three: Home\n\nHome\n\nHome at last & dry.");
}

TEST_F(EpubReader, OnlyTheWordNavMarksTheNavigationDocumentAndEmptyDocumentsGo) {
  std::vector<RawEntry> e = nav_book();
  // The spine is cut down to the cover and chapter one. Chapters two and three are still in the
  // archive but must not show up, because a book with a package is read by its spine alone.
  e[1].data = test::package_opf(kMetadata,
                                {{"nav", "nav.xhtml", "application/xhtml+xml", "navigation"},
                                 {"cover", "text/cover.xhtml"},
                                 {"c1", "text/ch1.xhtml"}},
                                {"cover", "c1"});
  // A page with nothing but an image yields no text. The exact comparison below also checks that
  // it leaves no blank lines at the start.
  e.push_back({.name = "OEBPS/text/cover.xhtml", .data = xhtml("<div><img src=\"cover.jpg\" alt=\"\"/></div>")});
  auto text = read_epub_text(write_book("navigation.epub", e));
  ASSERT_TRUE(text) << text.error().what();
  // No table of contents and no h1/h2: the plain text, the cover gone.
  EXPECT_EQ(*text, "It was dark.\n\nRain fell.");
}

TEST_F(EpubReader, PrintedContentsListsAreRemoved) {
  std::vector<RawEntry> e = nav_book();
  // This reference points into the vector, so it may be used only before the push_back below,
  // which can move the entries to new storage.
  auto& opf = e[1].data;
  opf = test::package_opf(kMetadata,
                          {{"nav", "nav.xhtml", "application/xhtml+xml", "nav"},
                           {"toc1", "text/contents.xhtml"},
                           {"c1", "text/ch1.xhtml"},
                           {"c2", "text/ch2.xhtml"},
                           {"c3", "text/ch3.xhtml"}},
                          {"toc1", "c1", "c2", "c3"});
  // The page repeats the three chapter titles and holds one bare page number. All of it has to go,
  // heading included, so that the result equals the text of the book without such a page.
  e.push_back({.name = "OEBPS/text/contents.xhtml",
               .data = xhtml("<h1>Contents</h1><p>Chapter One: The Storm</p><p>7</p><p>Chapter Two: The Calm</p>"
                             "<p>Chapter Three: Home</p>")});
  auto text = read_epub_text(write_book("printed.epub", e));
  ASSERT_TRUE(text) << text.error().what();
  EXPECT_EQ(*text, kNavBookText);

  // With a table entry of its own, only its heading line remains.
  e[2].data = test::nav_xhtml({{"text/contents.xhtml", "Contents"},
                               {"text/ch1.xhtml", "Chapter One: The Storm"},
                               {"text/ch2.xhtml", "Chapter Two: The Calm"},
                               {"text/ch3.xhtml", "Chapter Three: Home"}});
  // The heading is followed by one blank line here, not four as in the other chapters, because the
  // body of the page is gone.
  text = read_epub_text(write_book("printed2.epub", e));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "# Contents\n\n" + kNavBookText);
}

TEST_F(EpubReader, BrokenSpinesAndMissingDocumentsAreSkipped) {
  std::vector<RawEntry> e = nav_book();
  // The spine names one id that the manifest lacks and one whose file is not in the archive. Both
  // lie between good documents, so the checks below show that reading goes on after them.
  e[1].data = test::package_opf(kMetadata,
                                {{"nav", "nav.xhtml", "application/xhtml+xml", "nav"},
                                 {"c1", "text/ch1.xhtml"},
                                 {"c2", "text/ch2.xhtml"},
                                 {"gone", "text/gone.xhtml"},
                                 {"c3", "text/ch3.xhtml"}},
                                {"c1", "unknown", "gone", "c2", "c3"});
  e[4].crc = 42u;  // ch1 damaged: skipped like a missing document
  auto text = read_epub_text(write_book("holes.epub", e));
  ASSERT_TRUE(text) << text.error().what();
  EXPECT_EQ(text->find("It was dark"), std::string::npos);
  EXPECT_NE(text->find("# Chapter Two: The Calm"), std::string::npos);
  EXPECT_NE(text->find("Home at last"), std::string::npos);

  // An empty spine is no error at this level: the read succeeds with an empty string. Refusing a
  // book without text is left to read_manuscript_file.
  e[1].data = test::package_opf(kMetadata, {{"c1", "text/ch1.xhtml"}}, {});
  text = read_epub_text(write_book("empty-spine.epub", e));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
}

// The manifest writes the space as %20, so "Text/chapter%201.xhtml" has to become
// "OEBPS/Text/chapter 1.xhtml" before the archive is searched. With no table in the package, the
// h2 turns into the chapter line.
TEST_F(EpubReader, HrefsArePercentDecodedAndResolved) {
  std::vector<RawEntry> e = {
      {.name = "META-INF/container.xml", .data = test::container_xml("OEBPS/content.opf")},
      {.name = "OEBPS/content.opf",
       .data = test::package_opf(kMetadata, {{"c", "Text/chapter%201.xhtml"}}, {"c"})},
      {.name = "OEBPS/Text/chapter 1.xhtml", .data = xhtml("<h2>Spaced</h2><p>Found me.</p>")},
  };
  auto text = read_epub_text(write_book("space.epub", e));
  ASSERT_TRUE(text);
  EXPECT_EQ(squeezed(*text), "# Spaced\n\nFound me.");
}

TEST_F(EpubReader, BookWithoutPackageDocumentUsesItsHtmlEntriesInNameOrder) {
  // The sentence has 49 bytes, just past the limit of forty, while the text of short.html has 20
  // and is dropped. The texts of nav.xhtml and toc.xhtml are 44 and 47 bytes long, so it is their
  // names that keep them out, not their length.
  const std::string long_text = "<p>This chapter holds well over forty bytes of text.</p>";
  std::vector<RawEntry> e = {
      {.name = "OEBPS/ch02.xhtml", .data = xhtml("<h2>Second</h2>" + long_text)},
      {.name = "OEBPS/ch01.xhtml", .data = xhtml("<h1>First</h1>" + long_text), .method = 93},
      {.name = "OEBPS/nav.xhtml", .data = xhtml("<p>Navigation is left out of the text entirely.</p>")},
      {.name = "OEBPS/toc.xhtml", .data = xhtml("<p>The table is left out of the text entirely too.</p>")},
      {.name = "OEBPS/short.html", .data = xhtml("<p>Forty bytes or less.</p>")},
      {.name = "OEBPS/image.jpg", .data = "\xff\xd8\xff"},
  };
  auto text = read_epub_text(write_book("nopkg.epub", e));
  ASSERT_TRUE(text) << text.error().what();
  // Headings are not promoted on this path: the h1 comes out as plain text and the h2 keeps its
  // "##", unlike in a book that has a package but no table.
  EXPECT_EQ(*text,
            "First\n\nThis chapter holds well over forty bytes of text.\n\n"
            "## Second\n\nThis chapter holds well over forty bytes of text.");

  // A container that names a missing package goes the same way.
  e.push_back({.name = "META-INF/container.xml", .data = test::container_xml("OEBPS/missing.opf")});
  auto again = read_epub_text(write_book("nopkg2.epub", e));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *text);

  // On that path an entry that cannot be opened, or HTML that is not UTF-8, fails the read.
  auto enc = e;
  // x.bin could add no text to the book, yet its encrypted flag fails the whole read. In a book
  // with a package, an unreadable spine document is passed over instead.
  enc.push_back({.name = "OEBPS/x.bin", .data = "x", .method = 0, .extra_flags = 1});
  auto locked = read_epub_text(write_book("nopkg3.epub", enc));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind(), AppError::Kind::Zip);
  auto latin = e;
  latin.push_back({.name = "OEBPS/latin.html", .data = "<p>caf\xe9</p>"});
  auto bad = read_epub_text(write_book("nopkg4.epub", latin));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(bad.error().what(), "stream did not contain valid UTF-8");
}

TEST_F(EpubReader, ABookWhoseTextIsEncryptedIsRefusedAsProtected) {
  // Builds the usual book plus an encryption list that names `uri`. The chapters themselves stay
  // readable, so a refusal can come only from the list, and the two calls differ only in whether
  // the named file belongs to the text.
  auto book = [](const std::string& uri) {
    auto e = nav_book();
    e.push_back({.name = "META-INF/encryption.xml",
                 .data = "<?xml version=\"1.0\"?><encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                         "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>"
                         "<enc:EncryptionMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/>"
                         "<enc:CipherData><enc:CipherReference URI=\"" + uri + "\"/></enc:CipherData>"
                         "</enc:EncryptedData></encryption>"});
    return e;
  };
  auto drm = read_epub_text(write_book("drm.epub", book("OEBPS/text/ch2.xhtml")));
  ASSERT_FALSE(drm);
  EXPECT_EQ(drm.error().kind(), AppError::Kind::Message);
  EXPECT_EQ(drm.error().what(), kEpubProtectedMessage);
  // Obfuscated fonts are listed the same way, and leave the text readable.
  auto fonts = read_epub_text(write_book("fonts.epub", book("OEBPS/fonts/serif.otf")));
  ASSERT_TRUE(fonts) << fonts.error().what();
  EXPECT_NE(fonts->find("# Chapter Two: The Calm"), std::string::npos);
}

TEST_F(EpubReader, SpineDocumentsInOtherEncodingsAreConverted) {
  auto e = nav_book();
  for (auto& entry : e) {
    // Bytes 0x93 and 0x94 are control codes in strict ISO-8859-1; the expected curly quotes show
    // that the label is read as Windows-1252. The literal is split after \x93 because a hex escape
    // would otherwise swallow the "b" and "e" of "bien".
    if (entry.name == "OEBPS/text/ch2.xhtml")
      entry.data = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<html><body><p>Caf\xE9 cr\xE8me \x93" "bien\x94.</p>"
                   "</body></html>";
    // UTF-16 little-endian with a byte-order mark and no declaration: 2 bytes for the mark and 2
    // for each of the 10 characters make 22. The length must be given, since the string would
    // otherwise end at its first zero byte.
    if (entry.name == "OEBPS/text/ch3.xhtml")
      entry.data = std::string("\xFF\xFE<\0p\0>\0\xE9\0t\0\xE9\0<\0/\0p\0>\0", 22);
  }
  auto text = read_epub_text(write_book("encodings.epub", e));
  ASSERT_TRUE(text) << text.error().what();
  EXPECT_NE(text->find("Caf\u00E9 cr\u00E8me \u201Cbien\u201D."), std::string::npos) << *text;
  EXPECT_NE(text->find("\u00E9t\u00E9"), std::string::npos) << *text;
}

TEST_F(EpubReader, BadArchivesAreClearErrors) {
  auto missing = read_epub_text(dir_ / "absent.epub");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);

  const std::string good = test::epub_bytes(nav_book());
  // A zip keeps its directory and end record at the end of the file, so even a cut of the last 10
  // bytes makes the archive unreadable. The cuts cover a half file, a nearly whole one and a bare
  // stub.
  for (size_t cut : {good.size() / 2, good.size() - 10, size_t{10}}) {
    auto r = read_epub_text(write("cut.epub", good.substr(0, cut)));
    ASSERT_FALSE(r) << cut;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Zip);
  }
  auto text = read_epub_text(write("text.epub", "just some text"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), AppError::Kind::Zip);
}

TEST_F(EpubReader, AZipBombIsReportedNotSkipped) {
  std::vector<RawEntry> e = nav_book();
  // 8 MiB of one letter deflate to a tiny fraction of that size. Other damage to this chapter,
  // such as a wrong checksum, would only drop it from the text, but this one has to end the read.
  e[4].data = xhtml("<p>" + std::string(8u << 20, 'a') + "</p>");  // ch1
  auto r = read_epub_text(write_book("bomb.epub", e));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Zip);
  EXPECT_NE(r.error().what().find("zip bomb"), std::string::npos) << r.error().what();
}

TEST_F(EpubReader, MalformedAndDeeplyNestedMarkupGivesABestReading) {
  std::vector<RawEntry> e = nav_book();
  std::string deep;
  // This nests 20,000 elements, so a parser or converter that called itself once per level could
  // run out of stack.
  for (int i = 0; i < 10000; ++i) deep += "<div><blockquote>";
  deep += "Deep words.";
  for (int i = 0; i < 10000; ++i) deep += "</blockquote></div>";
  e[4].data = xhtml(deep);                                                  // ch1
  // The second paragraph starts while the first and its bold run are still open. The checks look
  // for "Calm came" and "unclosed everything" to show that inline tags vanish without splitting
  // the words.
  e[5].data = "<html><body><p>Calm <b>came<p>unclosed <i>everything";       // ch2, no closing tags
  std::string nav = "<nav epub:type=\"toc\"><ol>";
  // The outer list is level 1 and each round opens one more, which puts the link at level 10001.
  for (int i = 0; i < 10000; ++i) nav += "<li><ol>";
  nav += "<li><a href=\"text/ch3.xhtml\">Deep Entry</a></nav>";
  e[2].data = nav;  // lists never closed
  // The broken tag comes after the complete package, so the manifest and spine before it must
  // still count.
  e[1].data += "<item id=\"broken\" href=\"";  // package cut in the middle of a tag
  auto text = read_epub_text(write_book("messy.epub", e));
  ASSERT_TRUE(text) << text.error().what();
  EXPECT_NE(text->find("Deep words."), std::string::npos);
  EXPECT_NE(text->find("Calm came"), std::string::npos);
  EXPECT_NE(text->find("unclosed everything"), std::string::npos);
  // The one table entry sits at level 10001: no heading qualifies, so h1/h2 rule instead.
  EXPECT_EQ(text->find("# Deep Entry"), std::string::npos);
  EXPECT_NE(text->find("# Back Again"), std::string::npos);
}

}  // namespace
}  // namespace qlm::manuscript

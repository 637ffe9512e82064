/*
 * Builds small DOCX archives in a temporary directory and checks what the reader makes of them.
 * Helpers wrap text in runs, paragraphs and a document body, the fixture zips the entries to disk,
 * and the tests read the file back by its path. They cover the paragraph text, fields and tracked
 * changes, the core metadata, the kind of error for bad input, and markup that is very deep or cut
 * short.
 */
#include "manuscript/docx_reader.hpp"

#include <gtest/gtest.h>

#include "manuscript/epub_fixture.hpp"
#include "test_support.hpp"

namespace qlm::manuscript {
namespace {

using test::RawEntry;

// The section properties after the body put non-text markup at the end of the document, which must
// add nothing to the result. The body is inserted as it stands, so callers supply well-formed
// elements and write their own entities.
std::string document_xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         body + "<w:sectPr><w:pgSz w:w=\"12240\"/></w:sectPr></w:body></w:document>";
}

// Runs are inserted raw, which lets a test place field markers, drawings or tracked changes
// between them, or pass an empty string for an empty paragraph.
std::string para(const std::string& runs) { return "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr>" + runs + "</w:p>"; }
// The space attribute marks blanks at the edges of the text as significant, which matters for runs
// such as " after" that carry the gap between two words.
std::string run(const std::string& text) { return "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

// The title element is present but empty, and the last editor differs from the creator, so reading
// the wrong name would show up in the author check.
const std::string kCore =
    "<?xml version=\"1.0\"?><cp:coreProperties xmlns:cp=\"x\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
    "<dc:title></dc:title><dc:creator>Ann Lee</dc:creator><cp:lastModifiedBy>Someone Else</cp:lastModifiedBy>"
    "</cp:coreProperties>";

class DocxReader : public ::testing::Test {
 protected:
  // Opening the file for writing truncates an older one, so the table loops can reuse a single
  // name for case after case.
  std::filesystem::path write(const std::string& name, const std::vector<RawEntry>& entries) {
    return test::write_file_bytes(dir_ / name, test::build_zip(entries));
  }
  test::TempDir dir_;
};

TEST_F(DocxReader, ParagraphsRunsTabsAndEntities) {
  struct Case {
    const char* label;
    std::string body;
    std::string text;
  };
  // The end of a paragraph gives two line feeds, and the ends of the whole text are trimmed. With
  // two empty paragraphs between One and Two, three paragraph ends lie between the words, hence
  // six line feeds.
  const std::vector<Case> cases = {
      {"two paragraphs", para(run("Hello")) + para(run("World")), "Hello\n\nWorld"},
      {"runs join", para(run("Hel") + run("lo")), "Hello"},
      // Words on either side of a tab or a break are never glued; a tab stop is no tab.
      {"a tab is a space, a break a line feed",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>" + run("A") +
           "<w:r><w:tab/></w:r>" + run("B") + "<w:r><w:br/></w:r>" + run("C") + "<w:r><w:cr/></w:r>" + run("D") +
           "</w:p>",
       "A B\nC\nD"},
      {"empty paragraphs leave blank lines; ends trimmed",
       para("") + para(run("One")) + para("") + para("") + para(run("Two")) + para(""), "One\n\n\n\n\n\nTwo"},
      {"entities and character references decoded once",
       para(run("Tom &amp; Jerry &lt;3 &amp;lt; &#8217; &#x40;")), "Tom & Jerry <3 &lt; \u2019 @"},
      {"only the text of text elements: drawing offsets are no words",
       para(run("Before") + "<w:r><w:drawing><wp:anchor><wp:positionH><wp:posOffset>12700</wp:posOffset>"
                            "</wp:positionH></wp:anchor></w:drawing></w:r>" + run(" after")),
       "Before after"},
      {"a sources.list line loses its comment mark", para(run("# deb http://deb.debian.org/debian bookworm main")),
       "deb http://deb.debian.org/debian bookworm main"},
      {"table cells end their paragraphs",
       "<w:tbl><w:tr><w:tc>" + para(run("Cell 1")) + "</w:tc><w:tc>" + para(run("Cell 2")) + "</w:tc></w:tr></w:tbl>",
       "Cell 1\n\nCell 2"},
      {"unicode text", para(run("Grüße — „gut“")), "Grüße — „gut“"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto path = write("doc.docx", {{.name = "[Content_Types].xml", .data = "<Types/>"},
                                   {.name = "word/document.xml", .data = document_xml(c.body)}});
    auto text = read_docx_text(path);
    // ASSERT leaves the whole test function, so a failed read is never dereferenced, but the cases
    // after it are not run either.
    ASSERT_TRUE(text) << text.error().what();
    EXPECT_EQ(*text, c.text);
  }
}

TEST_F(DocxReader, ReadsShownFieldResultsAndNeverDeletedText) {
  // A field is a flat series of markers: the instruction stands between begin and separate, the
  // shown result between separate and end. Since no element encloses the field, a reader has to
  // keep track of open fields across runs and paragraphs.
  auto fld = [](const std::string& type) { return "<w:r><w:fldChar w:fldCharType=\"" + type + "\"/></w:r>"; };
  auto instr = [](const std::string& text) {
    return "<w:r><w:instrText xml:space=\"preserve\">" + text + "</w:instrText></w:r>";
  };
  // A table of contents field whose entries hold page-reference fields, a hyperlink field, a
  // simple field, and tracked changes.
  const std::string body =
      "<w:p>" + fld("begin") + instr(" TOC \\o &quot;1-3&quot; \\h \\z \\u ") + fld("separate") +
      "<w:hyperlink w:anchor=\"_Toc1\">" + run("Getting started") + run(" ") + fld("begin") +
      instr(" PAGEREF _Toc1 \\h ") + fld("separate") + run("3") + fld("end") + "</w:hyperlink></w:p>" + para(fld("end")) +
      para(run("Visit ") + fld("begin") + instr(" HYPERLINK &quot;https://example.org/&quot; ") + fld("separate") +
           run("the project site") + fld("end") + run(" today.")) +
      para("<w:fldSimple w:instr=\" PAGE \">" + run("7") + "</w:fldSimple>") +
      para(run("Keep this") + "<w:del w:id=\"1\" w:author=\"A\"><w:r><w:delText> removed words</w:delText></w:r></w:del>" +
           "<w:ins w:id=\"2\" w:author=\"A\">" + run(" and this") + "</w:ins>" +
           "<w:moveFrom w:id=\"3\">" + run(" moved away") + "</w:moveFrom>" + run(".")) +
      para("<mc:AlternateContent><mc:Choice Requires=\"wps\">" + run("Box text") +
           "</mc:Choice><mc:Fallback>" + run("Box text") + "</mc:Fallback></mc:AlternateContent>");
  auto path = write("fields.docx", {{.name = "word/document.xml", .data = document_xml(body)}});
  auto text = read_docx_text(path);
  ASSERT_TRUE(text) << text.error().what();
  // The contents field opens in the first paragraph and closes in the second, which holds just the
  // end marker and so stays empty: that makes four line feeds before Visit. The inner page
  // reference ends first, and its result 3 is still shown. Text moved away is dropped like deleted
  // text, inserted text stays, and Choice and Fallback together give Box text once.
  EXPECT_EQ(*text,
            "Getting started 3\n\n\n\nVisit the project site today.\n\n7\n\nKeep this and this.\n\nBox text");
}

TEST_F(DocxReader, CoreMetadata) {
  // Method 12 is bzip2 in the zip format, so the metadata is also read through a decoder other
  // than deflate.
  auto path = write("meta.docx", {{.name = "word/document.xml", .data = document_xml(para(run("x")))},
                                  {.name = "docProps/core.xml", .data = kCore, .method = 12}});
  auto md = read_docx_core_metadata(path);
  EXPECT_EQ(md.title, std::nullopt);  // empty: the file name will supply it
  EXPECT_EQ(md.author, "Ann Lee");
  auto bare = read_docx_core_metadata(write("bare.docx", {{.name = "word/document.xml", .data = "<w:p/>"}}));
  EXPECT_EQ(bare.title, std::nullopt);
  EXPECT_EQ(bare.author, std::nullopt);
  // Metadata is optional: even an absent file gives empty fields here, whereas read_docx_text
  // reports an Io error for the same path.
  EXPECT_EQ(read_docx_core_metadata(dir_ / "absent.docx").author, std::nullopt);
}

TEST_F(DocxReader, Failures) {
  struct Case {
    const char* label;
    std::vector<RawEntry> entries;
    AppError::Kind kind;
    // Empty where just the kind of error is checked and the wording is left open.
    std::string text;
  };
  // An encrypted main part gives the same message as an absent one. In the UTF-8 case the byte e9
  // announces a longer sequence but is followed by '<'. The last case packs 8 MiB of spaces, which
  // compress to a tiny entry, and must be refused as a Zip error.
  const std::vector<Case> cases = {
      {"an OpenDocument file", {{.name = "content.xml", .data = "<office:document-content/>"}}, AppError::Kind::Message,
       "DOCX missing word/document.xml"},
      {"encrypted main part", {{.name = "word/document.xml", .data = "x", .method = 0, .extra_flags = 1}},
       AppError::Kind::Message, "DOCX missing word/document.xml"},
      {"not UTF-8", {{.name = "word/document.xml", .data = "<w:t>caf\xe9</w:t>"}}, AppError::Kind::Io,
       "stream did not contain valid UTF-8"},
      {"damaged stream", {{.name = "word/document.xml", .data = "<w:t>x</w:t>", .crc = 3u}}, AppError::Kind::Io,
       "entry \"word/document.xml\": CRC-32 mismatch (damaged archive)"},
      {"zip bomb", {{.name = "word/document.xml", .data = std::string(8u << 20, ' ')}}, AppError::Kind::Zip, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = read_docx_text(write("bad.docx", c.entries));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().what(), c.text);
    }
  }
  // A file that cannot be opened is an Io error; one that opens but holds no archive is a Zip
  // error.
  auto missing = read_docx_text(dir_ / "absent.docx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);
  auto not_zip = read_docx_text(test::write_file_bytes(dir_ / "plain.docx", "plain text"));
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().kind(), AppError::Kind::Zip);
}

TEST_F(DocxReader, DeepAndBrokenMarkupStillGivesText) {
  std::string deep;
  // Each pass opens two elements, so the paragraph sits 20000 levels down, where a reader that
  // recursed for each level could exhaust the stack.
  for (int i = 0; i < 10000; ++i) deep += "<w:sdt><w:sdtContent>";
  deep += para(run("Inside"));
  for (int i = 0; i < 10000; ++i) deep += "</w:sdtContent></w:sdt>";
  auto text = read_docx_text(write("deep.docx", {{.name = "word/document.xml", .data = document_xml(deep)}}));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Inside");
  auto broken = read_docx_text(
      write("broken.docx", {{.name = "word/document.xml", .data = "<w:document><w:p><w:r><w:t>Half a doc</w:t"}}));
  ASSERT_TRUE(broken);
  EXPECT_EQ(*broken, "Half a doc");  // the text before the cut survives, the cut tag does not
}

}  // namespace
}  // namespace qlm::manuscript

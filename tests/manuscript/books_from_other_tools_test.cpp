// Manuscripts shaped the way other tools write them (Sphinx EPUB, word-processor DOCX with
// fields and tracked changes, pdfTeX and texinfo PDFs, a PDF with several chapters per page),
// each read with the chapters and text it must give, and each checked word for word against
// an independent extraction made outside the program (tests/fixtures/word_coverage.py).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "manuscript/epub_fixture.hpp"
#include "manuscript/manuscript_reader.hpp"
#include "pdf_book/test_pdf.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/regex.hpp"

namespace qlm::manuscript {
namespace {

using test::TestPdf;

// Deterministic prose: sentences of common words, lower case but for the first.
class Prose {
 public:
  // Joins the words with single spaces, raises the first letter and closes with a full stop. The
  // words come from a generator held in state_, so a call depends on the calls before it: adding
  // or moving one changes the prose that follows in that test. A new Prose starts the same
  // sequence again.
  std::string sentence(int words) {
    static const char* kWords[] = {"river", "stone", "water", "bank", "light", "morning", "valley", "path", "town",
                                   "bridge", "boat", "people", "evening", "field", "garden", "rain", "wind", "shore",
                                   "harbour", "market", "window", "road", "winter", "summer", "the", "of", "and",
                                   "to", "a", "in", "was", "with", "for", "on", "they", "over", "under", "slowly"};
    std::string s;
    for (int i = 0; i < words; ++i) {
      // Unsigned arithmetic wraps at 2^32, so the sequence is the same on each platform. From the
      // seed 7 the state becomes 3429651764; shifted right by 16 that is 52332, and 52332 modulo
      // the 38 words is 6, so the first sentence opens with "Valley". The low bits of such a
      // generator repeat after short cycles, so the upper ones choose the word.
      state_ = state_ * 1103515245u + 12345u;
      std::string w = kWords[(state_ >> 16) % (sizeof kWords / sizeof *kWords)];
      // This sum holds for a to z, so an entry added to kWords must start with a lower-case ASCII
      // letter.
      if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      s += (i ? " " : "") + w;
    }
    return s + ".";
  }
  // Lines of about eight words for a PDF page, a paragraph of `lines` lines.
  std::vector<std::string> lines(int lines) {
    // Every line starts with a capital, being a sentence() of its own, and only the last keeps its
    // full stop. A test that needs a line to read as the continuation of another has to lower its
    // first letter itself.
    std::vector<std::string> out;
    for (int i = 0; i < lines; ++i) {
      std::string l = sentence(8);
      if (i + 1 < lines) l.pop_back();  // the sentence runs on into the next line
      out.push_back(l);
    }
    return out;
  }

 private:
  uint32_t state_ = 7;
};

// What the coverage script reports for one book. The default of zero matters: a run that failed
// returns an empty Coverage, which then misses the limit in expect_covered, so a script that did
// not run cannot pass for a full match.
struct Coverage {
  double coverage = 0;
  std::vector<std::string> missing;
  std::vector<std::string> glued;
};

// Writes the reader's text next to the book, hands both paths to the Python script and reads the
// JSON it prints. Each call overwrites ours.txt in dir, so a book in that directory must not bear
// that name.
Coverage word_coverage(const test::TempDir& dir, const std::filesystem::path& book, const std::string& ours) {
  const auto ours_file = dir / "ours.txt";
  EXPECT_TRUE(write_file(ours_file, ours));
  ProcessSpec spec;
  spec.argv = {"/usr/bin/python3", std::string(QLM_TEST_FIXTURES) + "/word_coverage.py", book.string(),
               ours_file.string()};
  auto run = run_process(spec);
  // ASSERT_TRUE cannot stand here: it leaves the function without a value, and this one returns a
  // Coverage. EXPECT_TRUE records the failure, and the return below keeps the output of a failed
  // run away from the JSON parser.
  EXPECT_TRUE(run && run->success()) << (run ? run->err : run.error().what());
  if (!run || !run->success()) return {};
  const auto j = nlohmann::json::parse(run->out);
  // The script must print one object with these three keys; j is const, so operator[] does not add
  // an absent key with a default.
  return {j["coverage"].get<double>(), j["missing"].get<std::vector<std::string>>(),
          j["glued"].get<std::vector<std::string>>()};
}

// The "# " chapter lines of a manuscript text, and every line that opens like a heading.
std::vector<std::string> chapter_lines(const std::string& text) {
  std::vector<std::string> out;
  // The pattern wants a space straight after one hash at the start of a line, so "## " section
  // lines are not returned. A body line that kept its "# " would be, and would then show up as an
  // extra chapter in the comparisons.
  for (const auto& m : Regex::fixed(R"((?m)^# .*$)").find_all(text)) out.emplace_back(m.str(text));
  return out;
}

void expect_covered(const test::TempDir& dir, const std::filesystem::path& book, const std::string& ours) {
  const Coverage c = word_coverage(dir, book, ours);
  // Up to two words in a hundred may differ between the two extractions, but two words run
  // together are never accepted. As the script reads the book itself, the generated prose needs no
  // expected copy in the tests.
  EXPECT_GE(c.coverage, 0.98) << "missing: " << ::testing::PrintToString(c.missing) << "\n" << ours;
  EXPECT_TRUE(c.glued.empty()) << "glued: " << ::testing::PrintToString(c.glued);
}

TEST(BooksFromOtherTools, SphinxEpub) {
  test::TempDir dir;
  Prose prose;
  auto para = [&](int n) { return "<p>" + prose.sentence(n) + " " + prose.sentence(n + 3) + "</p>\n"; };
  // This chapter gathers things that must not leak into the text: the pilcrow link inside the
  // heading, character references in hexadecimal and decimal form, and a footnote whose label
  // "[5]" is built from nested spans.
  const std::string ch1 =
      "<section id=\"intro\"><h1>Introduction<a class=\"headerlink\" href=\"#intro\" title=\"Link to this "
      "heading\">&#182;</a></h1>\n" + para(12) +
      "<p>Write to info&#64;example.org; it&#x27;s read daily &#8212; &#39;quickly&#39;.</p>\n" +
      "<dl class=\"simple\">\n<dt>Standard interfaces</dt><dd><p>The tools speak the same way.</p></dd>\n"
      "<dt><code class=\"docutils\">apt</code></dt><dd><p>The package tool.</p></dd>\n</dl>\n" + para(10) +
      "<p>As the note says<a class=\"footnote-reference brackets\" href=\"#id2\">[5]</a> the rule holds.</p>\n"
      "<aside class=\"footnote brackets\" id=\"id2\"><span class=\"label\"><span class=\"fn-bracket\">[</span>5"
      "<span class=\"fn-bracket\">]</span></span><p>the footnote text.</p></aside>\n</section>";
  // The listing holds three traps: a "# " shell prompt and two comment lines that begin with "# "
  // and "## ". Taken over as they stand, they would read as chapter or section headings in the
  // manuscript text.
  const std::string ch2 =
      "<section id=\"install\"><h1>Installation</h1>\n" + para(11) +
      "<div class=\"highlight-console notranslate\"><div class=\"highlight\"><pre><span></span>"
      "<span class=\"gp\"># </span>apt-get update\n<span class=\"c1\"># Install the package first</span>\n"
      "<span class=\"c1\">## and check it</span>\napt-get install rivers\n</pre></div></div>\n" + para(9) +
      "<table class=\"docutils\"><thead><tr><th><p>Name</p></th><th><p>Value</p></th></tr></thead>"
      "<tbody><tr><td>alpha</td><td>beta</td></tr><tr><td>gamma</td><td>delta</td></tr></tbody></table>\n"
      "<p>Line one<br/>line two.</p>\n</section>";
  const std::string ch3 = "<section id=\"usage\"><h1>Usage</h1>\n" + para(13) + para(8) +
                          "<figure><img src=\"a.png\"/><figcaption>A river map</figcaption></figure>" + para(10) +
                          "</section>";
  // The container names the package file, and the package lists the documents and their reading
  // order. The navigation document is in the manifest but not in that order of c1, c2 and c3, so
  // its links serve as titles and are not a chapter.
  const auto book = test::write_file_bytes(
      dir / "rivers.epub",
      test::epub_bytes({
          {.name = "META-INF/container.xml", .data = test::container_xml("content.opf")},
          {.name = "content.opf",
           .data = test::package_opf("<dc:title>The &#8216;Rivers&#8217; Guide</dc:title>"
                                     "<dc:creator>Ann O&#x27;Neil</dc:creator>",
                                     {{"nav", "nav.xhtml", "application/xhtml+xml", "nav"},
                                      {"c1", "intro.xhtml"}, {"c2", "install.xhtml"}, {"c3", "usage.xhtml"}},
                                     {"c1", "c2", "c3"})},
          {.name = "nav.xhtml",
           .data = test::nav_xhtml({{"intro.xhtml", "Introduction"}, {"install.xhtml", "Installation &amp; setup"},
                                    {"usage.xhtml#usage", "Usage"}})},
          {.name = "intro.xhtml", .data = test::xhtml(ch1)},
          {.name = "install.xhtml", .data = test::xhtml(ch2)},
          {.name = "usage.xhtml", .data = test::xhtml(ch3)},
      }));
  auto read = read_manuscript_file(book);
  ASSERT_TRUE(read) << read.error().what();
  const std::string& text = read->text;
  EXPECT_EQ(read->title, "The \u2018Rivers\u2019 Guide");
  EXPECT_EQ(read->author, "Ann O'Neil");
  // The second title tells where the names come from: the page's own heading says "Installation",
  // while the navigation entry says "Installation & setup", and the latter must win.
  EXPECT_EQ(chapter_lines(text),
            (std::vector<std::string>{"# Introduction", "# Installation & setup", "# Usage"}));
  EXPECT_EQ(text.find("&#"), std::string::npos);
  EXPECT_NE(text.find("Write to info@example.org; it's read daily \u2014 'quickly'."), std::string::npos);
  EXPECT_NE(text.find("Standard interfaces\n\nThe tools speak"), std::string::npos);
  EXPECT_NE(text.find("the rule holds.\n\nthe footnote text."), std::string::npos);  // the note's label goes
  EXPECT_NE(text.find("apt-get update\nInstall the package first\nand check it\napt-get install rivers"),
            std::string::npos);
  EXPECT_NE(text.find("Name\n\nValue\n\nalpha\n\nbeta\n\ngamma"), std::string::npos) << text;
  // Looks for a line that opens with hashes and is not one of the three titles. It goes further
  // than chapter_lines(), as it also finds indented hashes and "## " lines such as the comment in
  // the listing.
  EXPECT_EQ(Regex::fixed(R"((?m)^\s*#+\s+(?!Introduction$|Installation & setup$|Usage$))").find(text), std::nullopt)
      << text;
  expect_covered(dir, book, text);
}

TEST(BooksFromOtherTools, WordProcessorDocxWithFieldsAndTrackedChanges) {
  test::TempDir dir;
  Prose prose;
  auto p = [](const std::string& runs, const std::string& style = "") {
    return "<w:p>" + (style.empty() ? "" : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>") + runs + "</w:p>";
  };
  auto r = [](const std::string& t) { return "<w:r><w:t xml:space=\"preserve\">" + t + "</w:t></w:r>"; };
  // A Word field is a run of markers: begin, the instruction, separate, the result, end. Only what
  // lies between separate and end is shown to a reader, so the instruction text must not reach the
  // manuscript.
  auto fld = [](const std::string& type) { return "<w:r><w:fldChar w:fldCharType=\"" + type + "\"/></w:r>"; };
  auto instr = [](const std::string& t) { return "<w:r><w:instrText xml:space=\"preserve\">" + t + "</w:instrText></w:r>"; };
  // One line of the table of contents: a link with the title, a tab and a PAGEREF field whose
  // result is the page number. The field is nested in the TOC field opened around these lines, so
  // a reader has to keep track of depth: the inner end does not close the outer field.
  auto toc_line = [&](const std::string& title, const std::string& page, const std::string& anchor) {
    return p("<w:hyperlink w:anchor=\"" + anchor + "\" w:history=\"1\">" + r(title) + "<w:r><w:tab/></w:r>" +
                 fld("begin") + instr(" PAGEREF " + anchor + " \\h ") + fld("separate") + r(page) + fld("end") +
                 "</w:hyperlink>",
             "TOC1");
  };
  // The TOC field begins in one paragraph and ends in another, with two contents lines between
  // them. The opening paragraph has no visible text, which is why four line breaks follow the
  // title in the expected text below.
  std::string body = p(r("Notes on Rivers"), "Title") +
                     p(fld("begin") + instr(" TOC \\o &quot;1-3&quot; \\h \\z \\u ") + fld("separate")) +
                     toc_line("Sources", "1", "_Toc100") + toc_line("Mirrors", "2", "_Toc101") + p(fld("end"));
  // The "# deb" line is body text that looks like a heading and must lose its hash. In the last
  // paragraph the deleted run has to vanish and the inserted one has to stay, as if the changes
  // had been accepted.
  body += p(r("Sources"), "Heading1") + p(r(prose.sentence(14))) +
          p(r("Add this line to the file:")) + p(r("# deb http://deb.debian.org/debian bookworm main")) +
          p(r("See ") + fld("begin") + instr(" HYPERLINK &quot;https://www.debian.org/&quot; ") + fld("separate") +
            r("the project pages") + fld("end") + r(" for more.")) +
          p(r(prose.sentence(12)) + "<w:del w:id=\"1\" w:author=\"Ed\"><w:r><w:delText> Old words gone.</w:delText></w:r>"
            "</w:del>" + "<w:ins w:id=\"2\" w:author=\"Ed\">" + r(" New words here.") + "</w:ins>");
  body += p(r("Mirrors"), "Heading1") + p(r("Name") + "<w:r><w:tab/></w:r>" + r("Speed")) +
          p(r(prose.sentence(16)) + "<w:r><w:br/></w:r>" + r(prose.sentence(9)));
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
      "<w:sectPr/></w:body></w:document>";
  const auto book = test::write_file_bytes(
      dir / "notes.docx", test::build_zip({{.name = "[Content_Types].xml", .data = "<Types/>"},
                                           {.name = "word/document.xml", .data = doc}}));
  auto read = read_manuscript_file(book);
  ASSERT_TRUE(read) << read.error().what();
  const std::string& text = read->text;
  for (const char* gone : {"TOC", "PAGEREF", "HYPERLINK", "_Toc", "Old words gone", "\\h"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
  EXPECT_TRUE(text.starts_with("Notes on Rivers\n\n\n\nSources 1\n\nMirrors 2\n\n")) << text;
  EXPECT_NE(text.find("\n\ndeb http://deb.debian.org/debian bookworm main\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("See the project pages for more."), std::string::npos);
  EXPECT_NE(text.find(" New words here."), std::string::npos);
  EXPECT_NE(text.find("Name Speed"), std::string::npos);
  // The two Heading1 paragraphs give no "# " lines either; splitting this text into chapters is
  // not the reader's part here.
  EXPECT_TRUE(chapter_lines(text).empty()) << text;
  expect_covered(dir, book, text);
}

// A page of the test PDF writer: where each entry's baseline lies (PDF space), as add_page
// lays the lines out.
std::vector<int> baselines(const std::vector<std::string>& lines) {
  // An entry moves the pen down 14, and an empty one takes 10 more before its own place is noted.
  // For a heading, a blank and a text line the results are 760, 736 and 722. These figures must
  // follow add_page: if its spacing changes, the destinations built from them point at the wrong
  // lines.
  std::vector<int> out;
  int y = 760;
  for (const auto& line : lines) {
    if (line.empty()) y -= 10;
    out.push_back(y);
    y -= 14;
  }
  return out;
}

// A book as pdfTeX with hyperref writes it: outline titles and document information given as
// references to string objects, named destinations in the catalog's name tree, chapters on
// new pages, running headers "CHAPTER N. TITLE" and page numbers.
TEST(BooksFromOtherTools, PdfTexHyperrefBook) {
  test::TempDir dir;
  Prose prose;
  TestPdf pdf;
  std::vector<int> pages;
  pages.push_back(pdf.add_page({"A Manual of Rivers", "", "Osamu Aoki", "last updated 2024-03-01", "",
                                "Version 1.2"}));
  const std::vector<std::string> titles = {"Introduction", "Installation", "Daily Use"};
  std::vector<int> chapter_page;
  // The title page is page 1, so the printed numbers run from 2 to 13 over three chapters of four
  // pages.
  int number = 2;
  for (std::size_t c = 0; c < titles.size(); ++c) {
    for (int k = 0; k < 4; ++k) {
      std::vector<std::string> lines;
      if (k == 0) {
        lines = {"Chapter " + std::to_string(c + 1), "", titles[c], ""};
      } else {
        // The later pages of a chapter open with a header such as "CHAPTER 1. INTRODUCTION". The
        // opening page says "Chapter 1" in mixed case, so the search for "CHAPTER" at the end of
        // the test finds left-over headers and not that line.
        std::string header = "CHAPTER " + std::to_string(c + 1) + ". ";
        for (char ch : titles[c]) header += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        lines = {header, ""};
      }
      for (int para = 0; para < 4; ++para) {
        for (auto& l : prose.lines(9)) lines.push_back(l);
        lines.push_back("");
      }
      lines.push_back(std::to_string(number++));
      const int page = pdf.add_page(lines);
      if (k == 0) chapter_page.push_back(page);
    }
  }
  // Titles and names as pdfTeX writes them: each string its own object.
  std::string names;
  std::vector<TestPdf::Bookmark> outline;
  for (std::size_t c = 0; c < titles.size(); ++c) {
    const std::string dest = "chapter." + std::to_string(c + 1);
    // PDF wants the keys of a name tree in sorted order. "chapter.1" to "chapter.3" are, but with
    // ten chapters "chapter.10" would have to come before "chapter.2".
    names += "(" + dest + ") [" + TestPdf::ref(chapter_page[c]) + " /XYZ 72 780 null] ";
    const int title = pdf.add("(" + std::to_string(c + 1) + " " + titles[c] + ")");
    outline.push_back({TestPdf::ref(title), "/A << /S /GoTo /D (" + dest + ") >>", {}});
  }
  const int tree = pdf.add("<< /Names [" + names + "] >>");
  pdf.catalog_extra = " /Names << /Dests " + TestPdf::ref(tree) + " >>";
  pdf.add_outline(outline);
  // The title is a plain string, the author a hexadecimal one that opens with FEFF, the mark of
  // UTF-16BE text: 004F is "O", 0073 is "s". The reader has to follow both references and decode
  // both forms.
  pdf.set_info("/Title " + TestPdf::ref(pdf.add("(A Manual of Rivers)")) + " /Author " +
               TestPdf::ref(pdf.add("<FEFF004F00730061006D00750020" "0041006F006B0069>")) +
               " /Producer (pdfTeX-1.40)");

  const auto book = dir / "rivers.pdf";
  ASSERT_TRUE(write_file(book, pdf.bytes()));
  auto read = read_manuscript_file(book);
  ASSERT_TRUE(read) << read.error().what();
  EXPECT_EQ(read->title, "A Manual of Rivers");
  EXPECT_EQ(read->author, "Osamu Aoki");
  EXPECT_EQ(chapter_lines(read->text),
            (std::vector<std::string>{"# 1 Introduction", "# 2 Installation", "# 3 Daily Use"}));
  EXPECT_EQ(read->text.find("CHAPTER"), std::string::npos) << read->text;
  expect_covered(dir, book, read->text);
}

// A book as texinfo makes it through pdfTeX: outline titles as references, destinations in the
// catalog's Dests dictionary reached through GoTo actions, running headers "Chapter N: Title"
// followed by the page number on the same line.
TEST(BooksFromOtherTools, TexinfoBook) {
  test::TempDir dir;
  Prose prose;
  TestPdf pdf;
  const std::vector<std::string> titles = {"Overview", "Invoking rivers", "Reporting Bugs"};
  std::vector<int> chapter_page;
  int number = 1;
  for (std::size_t c = 0; c < titles.size(); ++c) {
    for (int k = 0; k < 4; ++k) {
      std::vector<std::string> lines;
      if (k == 0)
        lines = {std::to_string(c + 1) + " " + titles[c], ""};
      else
        lines = {"Chapter " + std::to_string(c + 1) + ": " + titles[c] + " " + std::to_string(number), ""};
      for (int para = 0; para < 4; ++para) {
        for (auto& l : prose.lines(9)) lines.push_back(l);
        lines.push_back("");
      }
      // Opening pages count but do not print their number, so the headers of the first chapter
      // carry 2, 3 and 4 and those of the second 6, 7 and 8. A header thus differs from page to
      // page and cannot be found by looking for equal lines.
      ++number;
      const int page = pdf.add_page(lines);
      if (k == 0) chapter_page.push_back(page);
    }
  }
  std::string dests;
  std::vector<TestPdf::Bookmark> outline;
  for (std::size_t c = 0; c < titles.size(); ++c) {
    const std::string name = titles[c];
    std::string key;
    // A PDF name ends at a space, so "Invoking rivers" becomes the key /Invoking-rivers; the
    // outline action below must use the same spelling.
    for (char ch : name) key += ch == ' ' ? '-' : ch;
    dests += "/" + key + " [" + TestPdf::ref(chapter_page[c]) + " /XYZ 0 792 null] ";
    const int title = pdf.add("(" + std::to_string(c + 1) + " " + titles[c] + ")");
    outline.push_back({TestPdf::ref(title), "/A << /S /GoTo /D /" + key + " >>", {}});
  }
  pdf.catalog_extra = " /Dests << " + dests + ">>";
  pdf.add_outline(outline);
  const auto book = dir / "rivers-manual.pdf";
  ASSERT_TRUE(write_file(book, pdf.bytes()));
  auto read = read_manuscript_file(book);
  ASSERT_TRUE(read) << read.error().what();
  EXPECT_EQ(chapter_lines(read->text),
            (std::vector<std::string>{"# 1 Overview", "# 2 Invoking rivers", "# 3 Reporting Bugs"}));
  EXPECT_EQ(read->text.find("Chapter "), std::string::npos) << read->text;
  expect_covered(dir, book, read->text);
}

// A report whose chapters follow one another on the same pages, as word processors export
// them: each chapter must start at its heading, not at the top of its page.
TEST(BooksFromOtherTools, PdfWithSeveralChaptersPerPage) {
  // With /XYZ the destination gives a height on the page; with /Fit it gives the page alone, so
  // three of the four chapters share one target and have to be told apart by their headings.
  for (const bool with_positions : {true, false}) {
    SCOPED_TRACE(with_positions ? "destinations with a position" : "destinations without one");
    test::TempDir dir;
    Prose prose;
    TestPdf pdf;
    std::vector<std::string> page1 = {"Spring Flood", ""};
    for (auto& l : prose.lines(6)) page1.push_back(l);
    page1.back().pop_back();
    page1.back() += " at the end of spring.";
    page1.push_back("");
    // The index of the heading about to be added, kept to look up its baseline later. Here it is
    // 9: a heading, a blank, six lines and a blank come before it.
    const std::size_t second = page1.size();
    page1.insert(page1.end(), {"Summer Drought", ""});
    for (auto& l : prose.lines(7)) page1.push_back(l);
    page1.push_back("");
    const std::size_t third = page1.size();
    page1.insert(page1.end(), {"Autumn Rains", ""});
    for (auto& l : prose.lines(5)) page1.push_back(l);
    page1.back().pop_back();  // the last sentence runs on over the page break
    std::vector<std::string> page2 = prose.lines(8);
    // The lower-case start marks the line as the rest of the sentence left open at the foot of the
    // first page.
    page2[0][0] = static_cast<char>(std::tolower(static_cast<unsigned char>(page2[0][0])));
    page2.push_back("");
    page2.push_back("Winter Ice");
    page2.push_back("");
    for (auto& l : prose.lines(6)) page2.push_back(l);

    const int p1 = pdf.add_page(page1);
    const int p2 = pdf.add_page(page2);
    const auto y1 = baselines(page1);
    const auto y2 = baselines(page2);
    auto dest = [&](int page, int baseline) {
      // Thirteen above the baseline is over the heading's letters but still under the line before,
      // which lies at least 14 higher. "Summer Drought" has its baseline at 614, so its
      // destination is 627.
      return with_positions ? "/Dest [" + TestPdf::ref(page) + " /XYZ 0 " + std::to_string(baseline + 13) + " 0]"
                            : "/Dest [" + TestPdf::ref(page) + " /Fit]";
    };
    pdf.add_outline({{"(Spring Flood)", dest(p1, y1[0]), {}},
                     {"(Summer Drought)", dest(p1, y1[second]), {}},
                     {"(Autumn Rains)", dest(p1, y1[third]), {}},
                     {"(Winter Ice)", dest(p2, y2[9]), {}}});
    const auto book = dir / "seasons.pdf";
    ASSERT_TRUE(write_file(book, pdf.bytes()));
    auto read = read_manuscript_file(book);
    ASSERT_TRUE(read) << read.error().what();
    const std::string& text = read->text;
    EXPECT_EQ(chapter_lines(text), (std::vector<std::string>{"# Spring Flood", "# Summer Drought", "# Autumn Rains",
                                                             "# Winter Ice"}));
    // Each chapter holds its own heading and text; the sentence cut by the page break is whole.
    const size_t spring = text.find("# Spring Flood"), summer = text.find("# Summer Drought"),
                 autumn = text.find("# Autumn Rains"), winter = text.find("# Winter Ice");
    EXPECT_NE(text.substr(spring, summer - spring).find("at the end of spring."), std::string::npos) << text;
    EXPECT_NE(text.substr(summer, autumn - summer).find("## Summer Drought"), std::string::npos) << text;
    EXPECT_NE(text.substr(autumn, winter - autumn).find("## Autumn Rains"), std::string::npos) << text;
    // The first line of page 2 may follow a space or one line break, but not a blank line, which
    // would split the sentence into two paragraphs.
    EXPECT_EQ(text.substr(autumn, winter - autumn).find("\n\n" + page2[0]), std::string::npos)
        << "the page break must not start a paragraph:\n" << text;
    expect_covered(dir, book, text);
  }
}

}  // namespace
}  // namespace qlm::manuscript

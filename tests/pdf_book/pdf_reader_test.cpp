/*
 * Runs whole PDF files through read_pdf_manuscript and checks the text, title, author or error
 * that comes out. Most tests share one six-page novel, written to a temporary directory because
 * the reader takes a path. With enough outline entries the text is cut into chapters; with fewer
 * it falls back to the cleaned paragraphs. Files that cannot be parsed go on to the pdftotext
 * tool, so some tests need it on the PATH and others hide it. The last tests call read_title_page
 * directly on plain page text.
 */
#include "pdf_book/pdf_reader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "env_guard.hpp"
#include "pdf_book/pdf_system_reader.hpp"
#include "pdf_book/test_pdf.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/tools.hpp"

namespace qlm::pdf_book {
namespace {

using test::TempDir;
using test::TestPdf;

// A short novel: a title page, then chapters whose pages carry the book's title or the
// chapter's title with the page number on top, and the page number below.
void add_novel_pages(TestPdf& pdf, std::vector<int>& pages) {
  // The empty strings leave gaps between lines, which the reader takes for paragraph breaks. Title
  // and author are found on this page when the file's information gives none.
  pages.push_back(pdf.add_page({"The Quiet Harbour", "", "a novel by", "", "Mary Ann Ellis"}));
  // The last sentence runs on to the next page, past this page's number and that page's header.
  // Both must go before the two halves can be joined.
  pages.push_back(pdf.add_page({"The Quiet Harbour 2", "", "The boat came in late that night, and the",
                                "harbour was quiet. Every light in the town was", "out.", "", "The pier.", "",
                                "Old men sat on the pier and watched the", "", "2"}));
  // This header and "The Storm 5" each stand on one page only, while the book's title stands with
  // a number on three. Repetition alone therefore cannot remove them; it takes the outline's
  // chapter titles.
  pages.push_back(pdf.add_page({"The Arrival 3", "", "boats come in. Nobody spoke to the stranger who",
                                "stepped off with a self-", "made bag.", "", "3"}));
  pages.push_back(pdf.add_page({"The Quiet Harbour 4", "", "The storm broke at dawn.", "", "4"}));
  pages.push_back(pdf.add_page({"The Storm 5", "", "By noon the water was in the streets.", "", "5"}));
  pages.push_back(pdf.add_page({"The Quiet Harbour 6", "", "Home Again", "", "She went home.", "", "6"}));
}

std::string fit(int page) { return "/Dest [" + TestPdf::ref(page) + " /Fit]"; }

// A helper that returns a value cannot use ASSERT_TRUE, which needs a void function, so a failed
// write is recorded and the test goes on.
std::filesystem::path write_pdf(const TempDir& dir, const std::string& name, const std::string& bytes) {
  const auto path = dir / name;
  EXPECT_TRUE(write_file(path, bytes).has_value());
  return path;
}

TEST(ReadPdfManuscript, CutsChaptersAtTheOutlineAndCleansThePages) {
  TempDir dir;
  TestPdf pdf;
  std::vector<int> p;
  add_novel_pages(pdf, p);
  // Three entries are enough to cut chapters, where two are not. They start at pages 2, 4 and 6,
  // so the title page falls before the first cut and stays out of the text. "The Pier" has no
  // destination, yet it turns the line "The pier." into a heading, matched without regard to case
  // or the full stop.
  pdf.add_outline({{"(Chapter 1: The Arrival)", fit(p[1]), {{"(The Pier)", "", {}}}},
                   {"(Chapter 2: The Storm)", fit(p[3]), {}},
                   {"(Chapter 3: Home Again)", fit(p[5]), {}}});
  auto book = read_pdf_manuscript(write_pdf(dir, "novel.pdf", pdf.bytes()));
  ASSERT_TRUE(book) << book.error().what();
  // The headers "The Arrival 3" and "The Storm 5" are gone here, so the sentence broken between
  // pages 2 and 3 is whole again. "Home Again" on the last page has no number and stays as a
  // heading under its chapter.
  EXPECT_EQ(book->text,
            "# Chapter 1: The Arrival\n\n"
            "The boat came in late that night, and the harbour was quiet. Every light in the town was out.\n\n"
            "## The pier\n\n"
            "Old men sat on the pier and watched the boats come in. Nobody spoke to the stranger who stepped off "
            "with a self-made bag.\n\n"
            "# Chapter 2: The Storm\n\nThe storm broke at dawn.\n\nBy noon the water was in the streets.\n\n"
            "# Chapter 3: Home Again\n\n## Home Again\n\nShe went home.");
  EXPECT_EQ(book->title, "The Quiet Harbour");
  EXPECT_EQ(book->author, "Mary Ann Ellis");
}

TEST(ReadPdfManuscript, WithTwoOutlineEntriesGivesTheCleanedParagraphs) {
  TempDir dir;
  TestPdf pdf;
  std::vector<int> p;
  add_novel_pages(pdf, p);
  // The same novel with one entry fewer: no "# " chapter lines appear, and the title page is part
  // of the text. "The Arrival 3" now stays and splits the sentence around it, and the stranded
  // first half, short, capitalised and without a full stop, is itself marked as a heading.
  pdf.add_outline({{"(Chapter 1: The Arrival)", fit(p[1]), {}}, {"(Chapter 2: The Storm)", fit(p[3]), {}}});
  auto book = read_pdf_manuscript(write_pdf(dir, "novel.pdf", pdf.bytes()));
  ASSERT_TRUE(book) << book.error().what();
  // The title at the top of the title page stands where the book's running header stands on
  // the pages after it, and goes with it.
  EXPECT_EQ(book->text,
            "a novel by\n\n## Mary Ann Ellis\n\n"
            "The boat came in late that night, and the harbour was quiet. Every light in the town was out.\n\n"
            "The pier.\n\n## Old men sat on the pier and watched the\n\n## The Arrival 3\n\n"
            "boats come in. Nobody spoke to the stranger who stepped off with a self-made bag.\n\n"
            "The storm broke at dawn.\n\n## The Storm 5\n\nBy noon the water was in the streets.\n\n"
            "## Home Again\n\nShe went home.");
}

TEST(ReadPdfManuscript, ReadsOnlyThePagesAForgedPageCountClaims) {
  TempDir dir;
  TestPdf pdf;
  std::vector<int> p;
  add_novel_pages(pdf, p);
  // The file claims two billion pages and has six. Reading must end with the pages that exist,
  // which the check on the closing words of the last page shows.
  pdf.claimed_page_count = "2000000000";
  auto book = read_pdf_manuscript(write_pdf(dir, "forged.pdf", pdf.bytes()));
  ASSERT_TRUE(book) << book.error().what();
  EXPECT_TRUE(book->text.ends_with("## Home Again\n\nShe went home.")) << book->text;
}

TEST(ReadPdfManuscript, PrefersAUsableInformationTitleAndAnyInformationAuthor) {
  struct Case {
    std::string info;
    std::optional<std::string> title;
    std::optional<std::string> author;
  };
  // A title that looks like a file name, or the word "Untitled", gives way to the title page. An
  // author is taken as it stands unless it is blank or no string at all, as with the number 12.
  // Title and author are chosen separately, so one can come from the information and the other
  // from the page.
  const std::vector<Case> cases = {
      {"", "The Quiet Harbour", "Mary Ann Ellis"},
      {"/Title (book_v3.docx) /Author (Jo Bloggs)", "The Quiet Harbour", "Jo Bloggs"},
      {"/Title (  Harbour Lights ) /Author (   )", "Harbour Lights", "Mary Ann Ellis"},
      {"/Title <FEFF0043006100660065> /Author 12", "Cafe", "Mary Ann Ellis"},
      {"/Title (Untitled)", "The Quiet Harbour", "Mary Ann Ellis"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TestPdf pdf;
    std::vector<int> p;
    add_novel_pages(pdf, p);
    if (!c.info.empty()) pdf.set_info(c.info);
    auto book = read_pdf_manuscript(write_pdf(dir, "novel.pdf", pdf.bytes()));
    ASSERT_TRUE(book) << book.error().what();
    EXPECT_EQ(book->title, c.title) << c.info;
    EXPECT_EQ(book->author, c.author) << c.info;
  }
}

TEST(ReadPdfManuscript, RefusesWhatItCannotRead) {
  TempDir dir;
  TestPdf scan;
  // Pages that hold only images load without trouble but yield no text, which has its own message.
  scan.add_image_page();
  scan.add_image_page();
  auto scanned = read_pdf_manuscript(write_pdf(dir, "scan.pdf", scan.bytes()));
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().what(), kPdfNoTextMessage);

  // Here the file itself cannot be parsed, so the message carries two reasons: the reader's own,
  // "no objects found", and after it what pdftotext said.
  auto not_pdf = read_pdf_manuscript(write_pdf(dir, "notes.pdf", "These are notes, not a PDF file at all.\n"));
  ASSERT_FALSE(not_pdf);
  const std::string& message = not_pdf.error().what();
  EXPECT_TRUE(message.starts_with("Could not read this PDF (no objects found; ")) << message;
  EXPECT_TRUE(message.ends_with(").")) << message;
  // Only the tool's first error line, not the lines of noise after it.
  EXPECT_NE(message.find("Syntax Error: Couldn't find trailer dictionary"), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;

  // A file that cannot be opened keeps the system's own message and the Io kind, and is not
  // wrapped in "Could not read this PDF".
  auto missing = read_pdf_manuscript(dir / "missing.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(missing.error().what(), "No such file or directory");
}

// A small file whose page content is a deflate bomb (some 24 KB unpacking to 8 MB of text
// operators) is refused with the reader's sentence at once: no other road reads it again.
TEST(ReadPdfManuscript, RefusesAPageWhoseContentIsADeflateBomb) {
  TempDir dir;
  TestPdf pdf;
  pdf.add_page({"The Quiet Harbour", "", "a novel by", "", "Mary Ann Ellis"});
  // 8 << 20 is 8,388,608 bytes, about twice the limit of 4 MB that the message names.
  const std::string bomb = TestPdf::repeated("BT /F1 11 Tf 72 700 Td (Zzz) Tj ET\n", 8 << 20);
  // The plain page added before makes this page 2, the number the message must give.
  pdf.add_page_drawn(TestPdf::ref(pdf.add(TestPdf::flate_stream(bomb))), "");
  const std::string bytes = pdf.bytes();
  // Guards the test itself: the file has to stay small on disk, so that only its unpacked size can
  // be the reason for refusing it.
  EXPECT_LT(bytes.size(), 100000u);
  const auto path = write_pdf(dir, "bomb.pdf", bytes);
  // The lambda keeps the changed PATH to this one call. Had the reader gone on to the tool, the
  // message would speak of pdftotext being unavailable.
  auto result = [&] {
    test::ScopedEnv no_tools("PATH", dir.path().string());  // no pdftotext to fall back on
    return read_pdf_manuscript(path);
  }();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().what(),
            "Page 2 of this PDF unpacks to more than 4 MB of drawing instructions, far more than any book page "
            "needs. The file is damaged or made to stall the reader, so it was not imported. If it is your book, "
            "export it again as PDF or EPUB from the program it was written in and import that.");
}

TEST(ReadPdfManuscript, NamesBothFailuresWhenTheToolCannotStart) {
  TempDir dir;
  const auto path = write_pdf(dir, "-notes.pdf", "These are notes, not a PDF file at all.\n");
  // With only the temporary directory on the PATH the tool cannot be started, and the system's
  // reason takes the place of the tool's own error line.
  auto result = [&] {
    test::ScopedEnv no_tools("PATH", dir.path().string());
    return read_pdf_manuscript(path);
  }();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().what(),
            "Could not read this PDF (no objects found; pdftotext unavailable: No such file or directory).");
}

TEST(ReadPdfManuscript, OpensAnEncryptedFileOnlyWithoutAUserPassword) {
  ASSERT_TRUE(search_path("qpdf")) << "qpdf is missing: run scripts/install-deps";
  TempDir dir;
  TestPdf pdf;
  std::vector<int> p;
  add_novel_pages(pdf, p);
  const auto plain = write_pdf(dir, "plain.pdf", pdf.bytes());
  struct Case {
    std::string user_password;
    bool opens;
  };
  // Both files have an owner password; the user password alone decides whether the reader gets in.
  for (const Case& c : std::vector<Case>{{"secret", false}, {"", true}}) {
    const auto locked = dir / ("locked-" + c.user_password + ".pdf");
    ProcessSpec spec;
    // qpdf takes the user password first, then the owner password and the key length in bits; "--"
    // ends the encryption options.
    spec.argv = {"qpdf", "--encrypt", c.user_password, "owner-pw", "256", "--", plain.string(), locked.string()};
    auto run = run_process(spec);
    // Tells apart a tool that did not start, which leaves an error, and one that ran and failed,
    // which leaves its error output.
    ASSERT_TRUE(run && run->success()) << (run ? run->err : run.error().what());
    auto book = read_pdf_manuscript(locked);
    if (c.opens) {
      ASSERT_TRUE(book) << book.error().what();
      EXPECT_EQ(book->author, "Mary Ann Ellis");
      EXPECT_NE(book->text.find("She went home."), std::string::npos);
    } else {
      ASSERT_FALSE(book);
      EXPECT_EQ(book.error().what(), kPdfPasswordMessage);
    }
  }
}

TEST(ReadTitlePage, FindsTitleAndAuthorsOnTheTitlePage) {
  struct Case {
    std::string page;
    std::optional<std::string> title;
    std::optional<std::string> author;
  };
  // "Harbour Press, 2019" is passed over, while the bare "Harbour Press" counts as a second name
  // and is joined with "and". A closing full stop is dropped, as in "Jo Bloggs.". A page with
  // nothing but "12", "ab" and "xiv" gives neither title nor author.
  const std::vector<Case> cases = {
      {"The Quiet Harbour\n\na novel by\n\nMary Ann Ellis\n\nHarbour Press, 2019\n", "The Quiet Harbour",
       "Mary Ann Ellis"},
      // Any two to four capitalised words pass for a name.
      {"The Quiet Harbour\n\nMary Ann Ellis\n\nHarbour Press\n", "The Quiet Harbour", "Mary Ann Ellis and Harbour Press"},
      // The first usable paragraph is the title, even when it reads like a byline.
      {"By Ann Lee\n\nJo Bloggs.\n", "By Ann Lee", "Jo Bloggs"},
      {"12\n\nab\n\nxiv\n", std::nullopt, std::nullopt},
      // Names are judged line by line inside a block.
      {"Debian Reference\n\nOsamu Aoki\nlast updated 2024-01-01\n", "Debian Reference", "Osamu Aoki"},
      {"The Guide\n\nAnn Lee\nUniversity of Somewhere, 2020\nBo Chan\n", "The Guide", "Ann Lee and Bo Chan"},
      // A title set over two lines is no name.
      {"The Debian\nAdministrator Handbook\n\nRaphael Hertzog\n", "The Debian Administrator Handbook",
       "Raphael Hertzog"},
  };
  for (const auto& c : cases) {
    // With no outline entries to point elsewhere, the first page is taken as the title page.
    const TitlePage found = read_title_page({c.page}, {});
    EXPECT_EQ(found.title, c.title) << c.page;
    EXPECT_EQ(found.author, c.author) << c.page;
  }
}

TEST(ReadTitlePage, UsesThePageOfATitlePageEntry) {
  const std::vector<std::string> pages = {"Cover Art Credits\n", "Harbour Nights\n\nJo Bloggs\n"};
  // The entry is recognised whatever its case, and its page counts from 1, so 2 selects the second
  // string.
  EXPECT_EQ(read_title_page(pages, {{"Cover", {}, 1}, {"TITLE PAGE", {}, 2}}).title, "Harbour Nights");
  // An entry with another name has no say even when it points at page 2; the first page is used.
  EXPECT_EQ(read_title_page(pages, {{"Cover", {}, 2}}).title, "Cover Art Credits");
  // A title page entry beyond the last page gives no title, with no return to the first page.
  EXPECT_EQ(read_title_page(pages, {{"Title Page", {}, 9}}).title, std::nullopt);
}

}  // namespace
}  // namespace qlm::pdf_book

/*
 * Tests the entry point that picks a reader by file extension and returns text, title, author and
 * format, along with the two helpers it can be checked against: title_author_from_stem for names
 * taken from the path and normalize_manuscript_text for line ends and trailing blanks. Each test
 * writes files into a temporary directory, calls read_manuscript_file and compares the result or
 * the error. Document metadata comes first, the file name fills the gaps, and checks on file type
 * and size come before the content is read. Most tests are tables of cases run in a loop, with
 * SCOPED_TRACE naming the case that failed.
 */
#include "manuscript/manuscript_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "manuscript/manuscript_fixture.hpp"
#include "pdf_book/pdf_reader.hpp"
#include "test_support.hpp"

namespace qlm::manuscript {
namespace {

// Tests that touch the disk use this fixture and get a fresh directory each. Those of the two pure
// string functions are plain TESTs.
class ManuscriptReader : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    return test::write_file_bytes(dir_ / name, bytes);
  }
  test::TempDir dir_;
};

TEST_F(ManuscriptReader, ReadsEveryFormatWithItsOwnTitleAndAuthor) {
  struct Case {
    std::string file;
    std::string bytes;
    // An author that is found nowhere is expected as an empty string here, while
    // title_author_from_stem reports it as an empty optional.
    std::string text, title, author, format;
  };
  // "Book.EPUB" and "notes.TXT" check that the extension is matched without regard to case and
  // that the format comes back in lower case. The Markdown and text files carry no metadata, so
  // their titles come from the file names.
  const std::vector<Case> cases = {
      {"Book.EPUB", test::small_epub(test::dc_metadata("The Weather Book", "Ann Lee")), test::kSmallEpubText,
       "The Weather Book", "Ann Lee", "epub"},
      {"salt.docx", test::small_docx(test::dc_metadata("Salt and Stone", "Bo Chan")), test::kSmallDocxText,
       "Salt and Stone", "Bo Chan", "docx"},
      {"lights.pdf", test::small_pdf("/Title (Harbour Lights) /Author (Cy Dunn)"), test::kSmallPdfText,
       "Harbour Lights", "Cy Dunn", "pdf"},
      // A Markdown file's headings are the book's own chapter lines; its other markup goes.
      {"Tide Tables.md", "# One\n\nSome *words*.\n\n## Part\n\nMore.\n", "# One\n\nSome words.\n\n## Part\n\nMore.",
       "Tide Tables", "", "md"},
      {"notes.TXT", "\xEF\xBB\xBFPlain text.\r\nSecond line.", "\xEF\xBB\xBFPlain text.\nSecond line.", "notes", "",
       "txt"},  // a byte-order mark stays part of the text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto book = read_manuscript_file(write(c.file, c.bytes));
    ASSERT_TRUE(book) << book.error().what();
    EXPECT_EQ(book->text, c.text);
    EXPECT_EQ(book->title, c.title);
    EXPECT_EQ(book->author, c.author);
    EXPECT_EQ(book->format, c.format);
  }
}

TEST_F(ManuscriptReader, FileNameFillsInWhatTheDocumentLacks) {
  struct Case {
    std::string file;
    std::string bytes;
    std::string title, author;
  };
  // The titles "Untitled", "ab", "chapter_one" and "draft.docx" are all passed over as
  // placeholders in favour of the file name. Title and author are judged apart: the second case
  // drops "ab" but keeps "Ann Lee". In the PDF case the file name is no use either, and the
  // paragraph taken instead loses its full stop.
  const std::vector<Case> cases = {
      {"Storm Book - Jane Q Doe.epub", test::small_epub(test::dc_metadata("Untitled", "")), "Storm Book", "Jane Q Doe"},
      {"Storm Book.epub", test::small_epub(test::dc_metadata("ab", "Ann Lee")), "Storm Book", "Ann Lee"},
      {"Storm Book.epub", test::small_epub(test::dc_metadata("chapter_one", "")), "Storm Book", ""},
      {"Storm Book.epub", test::small_epub(test::dc_metadata("draft.docx", "")), "Storm Book", ""},
      // A document author of only spaces is no author; the file name's stays in place.
      {"Salt by Bo Chan.docx", test::small_docx(test::dc_metadata("", "   ")), "Salt", "Bo Chan"},
      {"Salt.docx", test::small_docx(""), "Salt", ""},
      // The document's own values win over the file name's.
      {"Other - Dee Fox.docx", test::small_docx(test::dc_metadata("Salt", "Bo Chan")), "Salt", "Bo Chan"},
      // No information title: the title page's first paragraph; no author anywhere.
      {"untitled_scan.pdf", test::small_pdf(), "The lighthouse keeper climbed the stairs at dusk", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Several cases share one file name, so each file must be written and read before the next
    // round replaces it.
    auto book = read_manuscript_file(write(c.file, c.bytes));
    ASSERT_TRUE(book) << book.error().what();
    EXPECT_EQ(book->title, c.title);
    EXPECT_EQ(book->author, c.author);
  }
}

TEST(TitleAuthorFromStem, SplitsAtTheFirstSeparatorWhoseRightSideIsAName) {
  struct Case {
    std::string path;
    std::string title;
    std::optional<std::string> author;
  };
  // None of these paths has to exist, as only their text is used. A right side of one word, of
  // five words or in lower case is not taken as a name, so the whole stem stays the title. In "The
  // Sea – A Memoir by Ann Lee" the dash comes first, but "A Memoir by Ann Lee" is no name, so the
  // split falls at "by".
  const std::vector<Case> cases = {
      {"/books/My_Great_Novel - Jane Q Doe.txt", "My Great Novel", "Jane Q Doe"},
      {"Moby Dick by Herman Melville.md", "Moby Dick", "Herman Melville"},
      {"Notes - Dr. Jane Doe.txt", "Notes", "Dr. Jane Doe"},
      {"Memo - final version.txt", "Memo - final version", std::nullopt},
      {"Dialogues - Plato.txt", "Dialogues - Plato", std::nullopt},
      {"Poems - Ann Bea Cy Di Ed.txt", "Poems - Ann Bea Cy Di Ed", std::nullopt},
      {"The Sea \u2013 A Memoir by Ann Lee.txt", "The Sea \u2013 A Memoir", "Ann Lee"},
      {"Salt \u2014 Bo Chan.pdf", "Salt", "Bo Chan"},
      {"Salt+and++Stone_ .epub", "Salt and Stone", std::nullopt},
      {" - Jane Doe.txt", "- Jane Doe", std::nullopt},  // an empty left side never splits
      {"___.txt", "Untitled", std::nullopt},
      {".txt", ".txt", std::nullopt},                   // a leading dot starts no extension
      {"archive.tar.gz", "archive.tar", std::nullopt},
      {"/books/Storm Book.epub/", "Storm Book", std::nullopt},
      {"/books/Storm Book.epub/.", "Storm Book", std::nullopt},
      {"/books/..", "Untitled", std::nullopt},
      {"/", "Untitled", std::nullopt},
      {"caf\xE9.txt", "Untitled", std::nullopt},  // a stem that is not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto stem = title_author_from_stem(c.path);
    EXPECT_EQ(stem.title, c.title);
    EXPECT_EQ(stem.author, c.author);
  }
}

TEST_F(ManuscriptReader, RefusesOtherExtensionsByNameAlone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes", "Unsupported format: ."},
      {"story.markdown", "Unsupported format: .markdown"},
      {".txt", "Unsupported format: ."},
      {"book.", "Unsupported format: ."},
      {"book.\xC9PUB", "Unsupported format: ."},        // an extension that is not UTF-8 counts as none
      {"book.\xC3\x89PUB", "Unsupported format: .\xC3\xA9pub"},  // lower-cased beyond ASCII
      {"really-an-epub.zip", "Unsupported format: .zip"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    // Every file holds a valid EPUB, so a reader that looked at the content would accept them all.
    // The refusal therefore rests on the name.
    auto book = read_manuscript_file(write(name, test::small_epub("")));
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error().kind(), AppError::Kind::Message);
    EXPECT_EQ(book.error().what(), message);
  }
}

TEST_F(ManuscriptReader, PassesOnTheFormatReadersErrors) {
  struct Case {
    std::string file;
    std::string bytes;
    AppError::Kind kind;
    std::string text;  // empty: any text
  };
  const std::vector<Case> cases = {
      {"latin1.txt", "Caf\xE9 cr\xE8me", AppError::Kind::Io, "stream did not contain valid UTF-8"},
      {"latin1.md", "# Caf\xE9", AppError::Kind::Io, "stream did not contain valid UTF-8"},
      {"plain.epub", "not a zip archive", AppError::Kind::Zip, ""},
      {"plain.docx", "not a zip archive", AppError::Kind::Zip, ""},
      {"scan.pdf", [] {
         // The lambda is called on the spot to build a PDF whose only page is an image, so the
         // file is well formed but has no text to extract.
         test::TestPdf scan;
         scan.add_image_page();
         return scan.bytes();
       }(),
       AppError::Kind::Message, std::string(pdf_book::kPdfNoTextMessage)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto book = read_manuscript_file(write(c.file, c.bytes));
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error().kind(), c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(book.error().what(), c.text);
    }
  }
  // The error carries the bare system message without the path, so callers that want to name the
  // file must add it themselves.
  auto missing = read_manuscript_file(dir_ / "absent.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(missing.error().what(), "No such file or directory");
}

TEST_F(ManuscriptReader, RefusesWhatIsNoRegularFileBeforeReadingIt) {
  // A FIFO would block the reader for ever and a link to /dev/zero would grow without end.
  for (const std::string ext : {"txt", "md", "epub", "docx", "pdf"}) {
    SCOPED_TRACE(ext);
    const auto fifo = dir_ / ("pipe." + ext);
    // Opening a FIFO for reading waits for a writer, and none ever comes, so if the check moved
    // behind the open this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto from_fifo = read_manuscript_file(fifo);
    ASSERT_FALSE(from_fifo);
    EXPECT_EQ(from_fifo.error().what(), fifo.string() + " is not a regular file");

    const auto zero = dir_ / ("zero." + ext);
    // The link is followed to find out what it leads to, but the message names the link, the path
    // the caller gave.
    std::filesystem::create_symlink("/dev/zero", zero);
    auto from_zero = read_manuscript_file(zero);
    ASSERT_FALSE(from_zero);
    EXPECT_EQ(from_zero.error().what(), zero.string() + " is not a regular file");
  }
}

TEST_F(ManuscriptReader, RefusesAFileOverTheSizeCapNamingTheLimit) {
  struct Case {
    std::string file;
    std::uintmax_t size;
    std::string limit;
  };
  // Sparse files: nothing is written, nothing need be read.
  const std::vector<Case> cases = {{"huge.epub", 600ull << 20, "536870912"},
                                   {"huge.docx", 600ull << 20, "536870912"},
                                   {"huge.txt", 300ull << 20, "268435456"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = dir_ / c.file;
    // resize_file needs an existing file. The temporary stream closes at the end of this
    // statement, so its byte is on file before the size changes.
    std::ofstream(path).put('x');
    std::filesystem::resize_file(path, c.size);
    auto book = read_manuscript_file(path);
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error().what(),
              path.string() + " is too large: " + std::to_string(c.size) + " bytes (limit " + c.limit + ")");
  }
}

TEST_F(ManuscriptReader, RefusesAnImportThatFindsNoText) {
  // Both spine documents are skipped, so the EPUB reader itself has no error to give and hands
  // back an empty text. The refusal has to come from the import step.
  const std::string unreadable = test::epub_bytes({
      {.name = "META-INF/container.xml", .data = test::container_xml("content.opf")},
      {.name = "content.opf", .data = test::package_opf("", {{"c1", "c1.xhtml"}, {"c2", "c2.xhtml"}}, {"c1", "c2"})},
      // Entries the archive reader refuses (marked encrypted) or cannot decode.
      {.name = "c1.xhtml", .data = test::xhtml("<p>Secret words.</p>"), .extra_flags = 1},
      {.name = "c2.xhtml", .data = "<p>Caf\xE9 without a declared encoding.</p>"},
  });
  for (const auto& [file, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"unreadable.epub", unreadable}, {"blank.txt", "  \n\n\t\n"}, {"empty.md", ""}}) {
    SCOPED_TRACE(file);
    auto book = read_manuscript_file(write(file, bytes));
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error().kind(), AppError::Kind::Message);
    // The message gives the file name without its directory. Only its start is compared, which
    // leaves the advice after it free to change.
    EXPECT_TRUE(book.error().what().starts_with("No readable text was found in " + file + ". "))
        << book.error().what();
  }
}

TEST(NormalizeManuscriptText, LineEndsAndTrailingBlanks) {
  // The text is split into lines, each loses its trailing blanks, and the lines are joined again
  // without a final line end. "a\n\n\n" is thus the lines "a", "" and "", which join to "a\n\n". A
  // carriage return with a line feed counts as one line end, a lone carriage return as another.
  // Blanks at the start of a line stay, and the no-break and ideographic spaces are trimmed like
  // ordinary ones.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\r\nb\rc  \n\n", "a\nb\nc\n"},  // the empty last line stays, its line end goes
      {"a\n", "a"},
      {"a\r", "a"},
      {"\n", ""},
      {"", ""},
      {"a\n\n\n", "a\n\n"},
      {"  indented\t \nkept \xC2\xA0\xE3\x80\x80\n\nend", "  indented\nkept\n\nend"},
      {"no change", "no change"},
      {"\r\n\r\n", "\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_manuscript_text(in), out) << in;
}

}  // namespace
}  // namespace qlm::manuscript

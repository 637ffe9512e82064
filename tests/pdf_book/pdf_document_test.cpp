// Reading a PDF's pages on several threads must give exactly what one thread gives: the same
// text and line places per page, in page order, for generated books, for books MuPDF has to
// rebuild, and for real books from the machine's documentation; and the import of a real book
// stays byte for byte what it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pdf_book/pdf_document.hpp"
#include "pdf_book/pdf_reader.hpp"
#include "pdf_book/test_pdf.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/process.hpp"

namespace qlm::pdf_book {
namespace {

using test::TempDir;
using test::TestPdf;

struct PagesRead {
  std::vector<std::string> texts;
  std::vector<PdfPageLayout> layouts;
};

PagesRead read_pages(const std::string& bytes, unsigned threads) {
  PagesRead read;
  auto doc = PdfDocument::load(bytes);
  EXPECT_TRUE(doc) << doc.error().what();
  if (!doc) return read;
  auto texts = (*doc)->page_texts(&read.layouts, threads);
  EXPECT_TRUE(texts) << texts.error().what();
  if (texts) read.texts = std::move(*texts);
  return read;
}

// Layouts compare by their bits: a blank line's place is NaN on both sides.
bool same_box(const PdfLineBox& a, const PdfLineBox& b) {
  auto same = [](float x, float y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
  return same(a.top, b.top) && same(a.bottom, b.bottom);
}

void expect_same_pages(const PagesRead& one, const PagesRead& many) {
  ASSERT_EQ(one.texts.size(), many.texts.size());
  ASSERT_EQ(one.layouts.size(), many.layouts.size());
  for (std::size_t p = 0; p < one.texts.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    EXPECT_EQ(one.texts[p], many.texts[p]);
    ASSERT_EQ(one.layouts[p].size(), many.layouts[p].size());
    for (std::size_t l = 0; l < one.layouts[p].size(); ++l) {
      EXPECT_TRUE(same_box(one.layouts[p][l], many.layouts[p][l])) << "line " << l;
    }
  }
}

// A book whose every page says which page it is, with paragraphs of different lengths.
std::string numbered_book(int pages) {
  TestPdf pdf;
  for (int p = 1; p <= pages; ++p) {
    std::vector<std::string> lines = {"Running head " + std::to_string(p), ""};
    for (int l = 0; l < p % 7 + 1; ++l) lines.push_back("Page " + std::to_string(p) + " line " + std::to_string(l));
    lines.push_back("");
    lines.push_back(std::to_string(p));
    pdf.add_page(lines);
  }
  return pdf.bytes();
}

// The same book with a cross-reference table that points nowhere: MuPDF rebuilds it.
std::string rebuilt_book(int pages) {
  std::string bytes = numbered_book(pages);
  const std::size_t at = bytes.rfind("startxref\n") + 10;
  return bytes.replace(at, bytes.find('\n', at) - at, "17");
}

TEST(PdfPageThreads, EveryThreadCountGivesTheOneThreadPagesInOrder) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t pages;
  };
  const std::vector<Case> cases = {
      {"one page", numbered_book(1), 1},
      {"fewer pages than threads", numbered_book(3), 3},
      {"many pages", numbered_book(90), 90},
      {"rebuilt cross-reference table", rebuilt_book(60), 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PagesRead one = read_pages(c.bytes, 1);
    ASSERT_EQ(one.texts.size(), c.pages);
    for (std::size_t p = 0; p < c.pages; ++p) {
      EXPECT_NE(one.texts[p].find("Page " + std::to_string(p + 1) + " line 0\n"), std::string::npos) << p + 1;
    }
    for (unsigned threads : {0u, 2u, 4u, 9u}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      expect_same_pages(one, read_pages(c.bytes, threads));
    }
  }
}

TEST(PdfPageThreads, OnlyBigBooksAreReadOnSeveralThreads) {
  EXPECT_EQ(PdfDocument::page_threads(0), 1u);
  EXPECT_EQ(PdfDocument::page_threads(20), 1u);
  EXPECT_LE(PdfDocument::page_threads(5000), 4u);
  EXPECT_GE(PdfDocument::page_threads(5000), 1u);
}

// ---- Real books from the documentation of packages the project installs ----

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

struct RealBook {
  const char* gz;               // as the package ships it
  std::uint64_t file_hash;      // of the unpacked PDF the text below was taken from
  std::uint64_t text_hash;      // of read_pdf_manuscript's text
  std::size_t text_size;
  const char* title;
  const char* author;           // "" for none
};

const std::vector<RealBook> kRealBooks = {
    {"/usr/share/doc/flite/flite.pdf.gz", 0x7559e3b361578c3bull, 0x836b6a96932df8e3ull, 52945,
     "Flite: a small, fast speech synthesis engine", ""},
    {"/usr/share/doc/fontconfig/fontconfig-user.pdf.gz", 0xb9f047e259bd4091ull, 0x474a87cb739582aeull, 28025,
     "fonts-conf", "Functional Overview, Font Configuration and Font Properties"},
    {"/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz", 0x4039f023b2e513beull, 0xa55ffc8beba79884ull, 44029,
     "Everything we know about CRC but afraid to forget", ""},
};

std::optional<std::string> unpack(const char* gz) {
  if (!std::filesystem::is_regular_file(gz)) return std::nullopt;
  ProcessSpec spec;
  spec.argv = {"gzip", "-dc", gz};
  auto run = run_process(spec);
  if (!run || !run->success()) return std::nullopt;
  return run->out;
}

TEST(PdfPageThreads, RealBooksReadTheSameOnOneAndManyThreadsAndAsBefore) {
  TempDir dir;
  int found = 0;
  int pinned = 0;
  for (const auto& book : kRealBooks) {
    SCOPED_TRACE(book.gz);
    const auto bytes = unpack(book.gz);
    if (!bytes) continue;
    ++found;
    expect_same_pages(read_pages(*bytes, 1), read_pages(*bytes, 4));

    // A package update may ship another edition; the text pinned here is that of this one.
    if (fnv1a(*bytes) != book.file_hash) continue;
    ++pinned;
    const auto path = dir / "book.pdf";
    ASSERT_TRUE(write_file(path, *bytes));
    auto read = read_pdf_manuscript(path);
    ASSERT_TRUE(read) << read.error().what();
    EXPECT_EQ(read->text.size(), book.text_size);
    EXPECT_EQ(fnv1a(read->text), book.text_hash);
    EXPECT_EQ(read->title.value_or(""), book.title);
    EXPECT_EQ(read->author.value_or(""), book.author);
  }
  if (found == 0) GTEST_SKIP() << "none of the documentation PDFs is installed";
  if (pinned == 0) GTEST_SKIP() << "the installed documentation PDFs are other editions than the pinned ones";
}

// ---- Hostile documents ----

// A page that costs too much (content inflating past its limit, alone, spread over streams
// or inside a form it draws; forms that draw forms past the page's time; one stream every
// page shares past the document's limit) refuses the document with a sentence that says
// which page and why, on one thread and on several; the same pages within the limits read.
TEST(PdfHostilePages, APageThatCostsTooMuchRefusesTheDocument) {
  PdfReadLimits limits;
  limits.page_content_bytes = 1 << 20;
  limits.page_time = std::chrono::milliseconds(500);
  limits.min_document_content_bytes = 4 << 20;
  const std::string what_next =
      " The file is damaged or made to stall the reader, so it was not imported. If it is your book, export it "
      "again as PDF or EPUB from the program it was written in and import that.";
  const std::string too_much =
      "Page 2 of this PDF unpacks to more than 1 MB of drawing instructions, far more than any book page needs." +
      what_next;
  const std::string text_ops = "BT /F1 11 Tf 72 700 Td (Zzz) Tj ET\n";
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";
  struct Case {
    const char* what;
    // Adds the hostile page(s) after a first page of plain text.
    std::function<void(TestPdf&, std::size_t scale)> add;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a stream of zeros",
       [](TestPdf& pdf, std::size_t scale) {
         pdf.add_page_drawn(TestPdf::ref(pdf.add(TestPdf::flate_stream(std::string(scale, '\0')))), "");
       },
       too_much},
      {"text operators over and over",
       [&](TestPdf& pdf, std::size_t scale) {
         pdf.add_page_drawn(TestPdf::ref(pdf.add(TestPdf::flate_stream(TestPdf::repeated(text_ops, scale)))), "");
       },
       too_much},
      {"the content spread over eight streams",
       [&](TestPdf& pdf, std::size_t scale) {
         std::string contents = "[";
         for (int i = 0; i < 8; ++i)
           contents += TestPdf::ref(pdf.add(TestPdf::flate_stream(TestPdf::repeated(text_ops, scale / 8)))) + " ";
         pdf.add_page_drawn(contents + "]", "");
       },
       too_much},
      {"a form the page draws",
       [&](TestPdf& pdf, std::size_t scale) {
         const int bomb = pdf.add(TestPdf::flate_stream(TestPdf::repeated(text_ops, scale), form));
         pdf.add_page_drawn(TestPdf::ref(pdf.add(TestPdf::flate_stream("/Fm0 Do\n"))),
                            "/XObject << /Fm0 " + TestPdf::ref(bomb) + " >>");
       },
       too_much},
      {"forms that draw forms",
       [&](TestPdf& pdf, std::size_t scale) {
         // Three forms each drawing the next 300 times: a few kilobytes of content, 27 million
         // text draws.
         const std::size_t times = scale > (1 << 20) ? 300 : 1;
         int inner = pdf.add(TestPdf::flate_stream(text_ops, form));
         for (int level = 0; level < 3; ++level) {
           inner = pdf.add(TestPdf::flate_stream(
               TestPdf::repeated("/Fm Do\n", times * 7),
               form + " /Resources << /Font << /F1 3 0 R >> /XObject << /Fm " + TestPdf::ref(inner) + " >> >>"));
         }
         pdf.add_page_drawn(TestPdf::ref(pdf.add(TestPdf::flate_stream("/Fm Do\n"))),
                            "/XObject << /Fm " + TestPdf::ref(inner) + " >>");
       },
       "Page 2 of this PDF took more than 500 ms to read, far longer than any book page needs." + what_next},
      {"one stream every page shares",
       [&](TestPdf& pdf, std::size_t scale) {
         const int shared = pdf.add(TestPdf::flate_stream(TestPdf::repeated(text_ops, scale * 9 / 20)));
         for (int i = 0; i < 10; ++i) pdf.add_page_drawn(TestPdf::ref(shared), "");
       },
       "The pages of this PDF unpack to more than 4 MB of drawing instructions, far more than a book of its size "
       "needs." +
           what_next},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the case about time races the clock: on a loaded machine the others would
    // otherwise meet the time limit before the size limit they are about.
    const bool timed = std::string(c.what) == "forms that draw forms";
    PdfReadLimits case_limits = limits;
    if (!timed) case_limits.page_time = std::chrono::seconds(120);
    for (std::size_t scale : {std::size_t{2} << 20, std::size_t{1} << 19}) {
      TestPdf pdf;
      pdf.add_page({"A first page of plain text, as any book has."});
      c.add(pdf, scale);
      auto doc = PdfDocument::load(pdf.bytes());
      ASSERT_TRUE(doc) << doc.error().what();
      for (unsigned threads : {1u, 4u}) {
        auto texts = (*doc)->page_texts(nullptr, threads, case_limits);
        if (static_cast<int64_t>(scale) > case_limits.page_content_bytes) {
          ASSERT_FALSE(texts) << threads << " threads";
          EXPECT_EQ(texts.error().what(), c.refusal) << threads << " threads";
        } else if (!timed) {
          // At a quarter of the size the same page is read.
          ASSERT_TRUE(texts) << threads << " threads: " << texts.error().what();
          EXPECT_NE(texts->front().find("A first page"), std::string::npos);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qlm::pdf_book

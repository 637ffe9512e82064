/*
 * Builds small PDFs in memory with TestPdf and checks what read_pdf_outline makes of their
 * bookmarks. Pages are added first, because a bookmark's destination names a page by its object
 * number; the outline is then added and the bytes are loaded as a PdfDocument. Results count pages
 * from 1 and come back in page order rather than in bookmark order. Broken titles, unusable
 * destinations and looping references must cost an entry at most, never the whole read.
 */
#include "pdf_book/pdf_outline.hpp"

#include <gtest/gtest.h>

#include "pdf_book/test_pdf.hpp"

namespace qlm::pdf_book {
namespace {

using test::TestPdf;
using Bookmark = TestPdf::Bookmark;

// The part of an outline entry that most tests compare. It has no field for the position on the
// page, so a test of that must read the entries directly.
struct Item {
  std::string title;
  unsigned page;
  std::vector<std::string> children;
  friend bool operator==(const Item&, const Item&) = default;
  friend void PrintTo(const Item& i, std::ostream* os) {
    *os << "{" << i.title << ", " << i.page << ", " << ::testing::PrintToString(i.children) << "}";
  }
};

std::vector<Item> items_of(const std::string& bytes) {
  auto doc = PdfDocument::load(bytes);
  EXPECT_TRUE(doc.has_value()) << doc.error().what();
  std::vector<Item> out;
  for (auto& i : read_pdf_outline(**doc)) out.push_back({i.title, i.page, i.children});
  return out;
}

// The returned object numbers are in page order, so p[0] belongs to the page that the outline
// reports as 1.
std::vector<int> add_pages(TestPdf& pdf, int n) {
  std::vector<int> pages;
  for (int i = 1; i <= n; ++i) pages.push_back(pdf.add_page({"Page " + std::to_string(i) + " text."}));
  return pages;
}

// A /Fit destination names a page without a height, so entries made with it have no top.
std::string fit(int page_object) { return "/Dest [" + TestPdf::ref(page_object) + " /Fit]"; }

TEST(ReadPdfOutline, TitlesGivenAsReferencesToStrings) {
  TestPdf pdf;
  const auto p = add_pages(pdf, 3);
  // As pdfTeX writes them; a reference to a reference is followed, a loop of references is not.
  const int one = pdf.add("(Introduction)");
  const int two = pdf.add("<FEFF0043006100660065>");
  const int hop = pdf.add(TestPdf::ref(two));
  const int loop = pdf.reserve();
  // The number has to be reserved before the object can be written, since its body refers to
  // itself.
  pdf.set(loop, TestPdf::ref(loop));
  const int sub = pdf.add("(Getting started)");
  // The child has no destination of its own and still survives, because children are kept as
  // titles under their parent. The last two entries point at a real page but have no string for a
  // title, one being a loop and the other a number, so both are dropped.
  pdf.add_outline({{TestPdf::ref(one), fit(p[0]), {{TestPdf::ref(sub), "", {}}}},
                   {TestPdf::ref(hop), fit(p[1]), {}},
                   {TestPdf::ref(loop), fit(p[2]), {}},
                   {"42", fit(p[2]), {}}});
  EXPECT_EQ(items_of(pdf.bytes()),
            (std::vector<Item>{{"Introduction", 1, {"Getting started"}}, {"Cafe", 2, {}}}));
}

TEST(ReadPdfOutline, KeepsWhereOnThePageADestinationPoints) {
  TestPdf pdf;
  const auto p = add_pages(pdf, 2);
  const std::string page = TestPdf::ref(p[1]);
  // PDF heights count up from the bottom edge, so /XYZ at 500 gives 792 - 500 = 292. /FitR lists
  // left, bottom, right, top, so its last number counts: 792 - 250 = 542. A null height gives no
  // top, the same as /Fit.
  pdf.add_outline({{"(XYZ)", "/Dest [" + page + " /XYZ 72 500 null]", {}},
                   {"(FitH)", "/Dest [" + page + " /FitH 400.5]", {}},
                   {"(FitR)", "/Dest [" + page + " /FitR 10 100 300 250]", {}},
                   {"(Fit)", "/Dest [" + page + " /Fit]", {}},
                   {"(XYZ without top)", "/Dest [" + page + " /XYZ null null 0]", {}}});
  auto doc = PdfDocument::load(pdf.bytes());
  ASSERT_TRUE(doc);
  std::vector<std::optional<float>> tops;
  for (const auto& item : read_pdf_outline(**doc)) tops.push_back(item.top);
  // The page is 792 points high; the text extractor measures from its top edge.
  EXPECT_EQ(tops, (std::vector<std::optional<float>>{292.0f, 391.5f, 542.0f, std::nullopt, std::nullopt}));
}

TEST(ReadPdfOutline, StopsAtAnEntrySeenBefore) {
  TestPdf pdf;
  const auto p = add_pages(pdf, 3);
  // The walk must end in spite of the loop and list each of the three entries once.
  pdf.add_outline({{"(One)", fit(p[0]), {}}, {"(Two)", fit(p[1]), {}}, {"(Three)", fit(p[2]), {}}}, /*loop=*/true);
  EXPECT_EQ(items_of(pdf.bytes()), (std::vector<Item>{{"One", 1, {}}, {"Two", 2, {}}, {"Three", 3, {}}}));
}

TEST(ReadPdfOutline, ResolvesEveryKindOfDestination) {
  TestPdf pdf;
  const auto p = add_pages(pdf, 6);
  // Named destinations: a catalog "Dests" dictionary, and a name tree whose leaves carry
  // "Limits". The first leaf holds "ch2" too, but its limits exclude it, so it is never read.
  const int ch2 = pdf.add("<< /D [" + TestPdf::ref(p[3]) + " /Fit] >>");
  // If the limits were ignored, "ch2" would be found here first and lead to page 6 instead of page
  // 4.
  const int leaf_wrong = pdf.add("<< /Limits [(x) (z)] /Names [(ch2) [" + TestPdf::ref(p[5]) + " /Fit]] >>");
  // The values come in two shapes, a plain array and a reference to a dictionary with the array
  // under /D. The last key has no value, which must not disturb the pairs before it.
  const int leaf = pdf.add("<< /Limits [(ch1) (ch3)] /Names [(ch1) [" + TestPdf::ref(p[0]) + " /Fit] (ch2) " +
                           TestPdf::ref(ch2) + " (ch3) [" + TestPdf::ref(p[1]) + " /Fit] (odd)] >>");
  // A node with no limits that leads back to the root twice: a lookup that misses must end.
  const int root = pdf.reserve();
  const int loop = pdf.add("<< /Kids [" + TestPdf::ref(root) + " " + TestPdf::ref(root) + "] >>");
  pdf.set(root, "<< /Kids [" + TestPdf::ref(leaf_wrong) + " " + TestPdf::ref(leaf) + " " + TestPdf::ref(loop) + "] >>");
  // The tree is searched by string, as in (ch2), and the catalog's own dictionary by name, as in
  // /intro.
  pdf.catalog_extra = " /Names << /Dests " + TestPdf::ref(root) + " >> /Dests << /intro [" + TestPdf::ref(p[1]) +
                      " /Fit] >>";
  const int dest_object = pdf.add("[" + TestPdf::ref(p[1]) + " /XYZ 0 700 0]");

  pdf.add_outline({
      {"(Opening)", fit(p[0]), {}},
      {"(By Reference)", fit(p[2]), {{"(Early Years)", "", {}}, {"(  Late \t Years )", "", {}}, {"()", "", {}}}},
      {"(By Index)", "/Dest [4 /Fit]", {}},
      {"(By Name)", "/Dest (ch2)", {}},
      {"(By Action)", "/A << /S /GoTo /D /intro >>", {}},
      {"(No Destination)", "", {{"(Lost)", "", {}}}},
      {"(Not A Page)", "/Dest [3 0 R /Fit]", {}},
      {"(Missing Name)", "/Dest (zz)", {}},
      {"()", fit(p[0]), {}},
      {"<FEFF00C9006C00E8007600650073>", fit(p[5]), {}},
      {"(By Dest Object)", "/Dest " + TestPdf::ref(dest_object), {}},
  });
  // "By Action" and "By Dest Object" both lead to page 2 and keep their bookmark order. A page
  // given as a number counts from 0, so 4 means page 5. "No Destination" takes its child "Lost"
  // with it, and blank runs inside "Late Years" shrink to one space.
  EXPECT_EQ(items_of(pdf.bytes()), (std::vector<Item>{
                                       {"Opening", 1, {}},
                                       {"By Action", 2, {}},
                                       {"By Dest Object", 2, {}},
                                       {"By Reference", 3, {"Early Years", "Late Years"}},
                                       {"By Name", 4, {}},
                                       {"By Index", 5, {}},
                                       {"\u00C9l\u00E8ves", 6, {}},
                                   }));
}

TEST(ReadPdfOutline, AnswersNothingWithoutAnOutline) {
  TestPdf pdf;
  add_pages(pdf, 2);
  EXPECT_TRUE(items_of(pdf.bytes()).empty());
  // An outline whose /First is a string has no entry to start from and counts as empty, not as an
  // error.
  pdf.catalog_extra = " /Outlines << /First (not a reference) >>";
  EXPECT_TRUE(items_of(pdf.bytes()).empty());
}

}  // namespace
}  // namespace qlm::pdf_book

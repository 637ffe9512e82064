#include "pdf_book/pdf_chapters.hpp"

#include <gtest/gtest.h>

#include "manuscript/contents_list.hpp"

namespace qlm::pdf_book {
namespace {

std::vector<PdfOutlineItem> outline_at(const std::vector<unsigned>& pages) {
  std::vector<PdfOutlineItem> outline;
  for (std::size_t i = 0; i < pages.size(); ++i) outline.push_back({"Entry " + std::to_string(i + 1) + " Title", {}, pages[i]});
  return outline;
}

TEST(SplitPdfChapters, NeedsPagesAndMoreThanTwoEntries) {
  EXPECT_FALSE(split_pdf_chapters({"Some text on a page."}, outline_at({1, 1})));
  EXPECT_FALSE(split_pdf_chapters({}, outline_at({1, 1, 1})));
  EXPECT_EQ(split_pdf_chapters({"One.", "Two.", "Three."}, outline_at({1, 2, 3})),
            "# Entry 1 Title\n\nOne.\n\n# Entry 2 Title\n\nTwo.\n\n# Entry 3 Title\n\nThree.");
}

TEST(SplitPdfChapters, CutsAtTheEntriesPages) {
  // Words, not digits: a numbered line on every page would be a running header.
  const std::vector<std::string> names = {"one", "two", "three", "four", "five", "six",
                                          "seven", "eight", "nine", "ten", "eleven", "twelve"};
  std::vector<std::string> pages;
  for (const auto& n : names) pages.push_back("Text of page " + n + ".");
  // Entries on pages 3, 3 and 10: the first has no pages of its own; pages 1 and 2 are in none;
  // an entry past the end gets nothing.
  auto outline = outline_at({3, 3, 10, 40});
  EXPECT_EQ(*split_pdf_chapters(pages, outline),
            "# Entry 1 Title\n\n\n\n# Entry 2 Title\n\nText of page three.\n\nText of page four.\n\n"
            "Text of page five.\n\nText of page six.\n\nText of page seven.\n\nText of page eight.\n\n"
            "Text of page nine.\n\n# Entry 3 Title\n\nText of page ten.\n\nText of page eleven.\n\n"
            "Text of page twelve.\n\n# Entry 4 Title");
}

TEST(SplitPdfChapters, MendsParagraphsBrokenByAPageBreak) {
  struct Case {
    std::string end_of_page;
    std::string start_of_page;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"so she walked down to", "and the river rose.", "so she walked down to and the river rose."},
      {"so she walked down to", "And the river rose.", "so she walked down to\n\nAnd the river rose."},
      {"It was the end.", "and then it was not.", "It was the end.\n\nand then it was not."},
      {"We saw birds, e.g.", "and a swan.", "We saw birds, e.g. and a swan."},
      {"He said \u201Cstop.\u201D", "and went.", "He said \u201Cstop.\u201D\n\nand went."},
      // A short line before the break was taken for a heading; the join shows it was text.
      {"A well-", "known path.", "A well-known path."},
      {"Part One", "and more of it.", "Part One and more of it."},
  };
  for (const auto& c : cases) {
    auto text = split_pdf_chapters({"Before.", c.end_of_page, c.start_of_page, "After."}, outline_at({1, 2, 4}));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "# Entry 1 Title\n\nBefore.\n\n# Entry 2 Title\n\n" + c.body + "\n\n# Entry 3 Title\n\nAfter.")
        << c.end_of_page << " | " << c.start_of_page;
  }
}

TEST(SplitPdfChapters, RemovesRunningHeadersOfTitleAndPageNumber) {
  std::vector<PdfOutlineItem> outline = {
      {"Chapter 3: The Long Road", {}, 1}, {"What? (A Quiz)", {}, 2}, {"Short", {}, 3}};
  auto text = split_pdf_chapters(
      {"The Long Road 47 She left at dawn.\n\nChapter 12\n\nIn Chapter 12 we rest.",
       "What? (A Quiz) 15 Who knows.", "Short 3 stays."},
      outline);
  ASSERT_TRUE(text);
  // "Chapter 12" alone was a heading; with its text gone no bare marker remains.
  EXPECT_EQ(*text,
            "# Chapter 3: The Long Road\n\nShe left at dawn.\n\nIn we rest.\n\n# What? (A Quiz)\n\nWho knows.\n\n"
            "# Short\n\nShort 3 stays.");
}

TEST(SplitPdfChapters, TurnsSectionTitlesIntoHeadings) {
  std::vector<PdfOutlineItem> outline = {
      {"One", {"Early Years", "The Move"}, 1}, {"Two", {}, 2}, {"Three", {}, 3}};
  auto text = split_pdf_chapters({"Early years.\n\nWe grew up.\n\nthe move...\n\nWe left.", "Early years.", "x."},
                                 outline);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "# One\n\n## Early years\n\nWe grew up.\n\n## the move\n\nWe left.\n\n# Two\n\nEarly years.\n\n"
            "# Three\n\nx.");
}

TEST(PdfHeadingLine, KeepsHeadingsAndOtherText) {
  const std::set<std::string> keys = {manuscript::alnum_lowercase("\u00C9cole  d'\u00E9t\u00E9")};
  EXPECT_EQ(keys, std::set<std::string>{"\u00E9coled\u00E9t\u00E9"});
  EXPECT_EQ(pdf_heading_line("\u00C9COLE D\u2019\u00C9T\u00C9..", keys), "## \u00C9COLE D\u2019\u00C9T\u00C9");
  EXPECT_EQ(pdf_heading_line("## Ecole", keys), "## Ecole");
  EXPECT_EQ(pdf_heading_line("", keys), "");
  EXPECT_EQ(pdf_heading_line("Ecole d'ete", keys), "Ecole d'ete");
}

}  // namespace
}  // namespace qlm::pdf_book

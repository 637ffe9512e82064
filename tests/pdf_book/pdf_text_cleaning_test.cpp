/*
 * Checks how clean_pdf_text turns the raw text of each page into paragraphs, and tests the helpers
 * header_key, is_page_furniture and ends_in_open_url on their own. Cleaning takes all pages at
 * once, since a running header shows itself only by repeating across them. Page numbers, headers,
 * code and captions are taken out, then the remaining lines are joined into paragraphs and short
 * title-like ones get a "## " mark. Tests of a single page go through clean_one, where no header
 * can repeat.
 */
#include "pdf_book/pdf_text_cleaning.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "pdf_book/page_names_fixture.hpp"

namespace qlm::pdf_book {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using fixtures::kNames;

// Paragraphs of a single page cleaned alone.
PageParagraphs clean_one(const std::string& page) { return clean_pdf_text({page}).front(); }

// Blank pages give empty entries instead of vanishing, so an index into the result is still the
// index of the page.
TEST(CleanPdfText, KeepsOneEntryPerPage) {
  EXPECT_THAT(clean_pdf_text({}), IsEmpty());
  const auto pages = clean_pdf_text({"  \n\n \t\n", "", "Some words here."});
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_THAT(pages[0], IsEmpty());
  EXPECT_THAT(pages[1], IsEmpty());
  EXPECT_THAT(pages[2], ElementsAre("Some words here."));
}

TEST(CleanPdfText, DropsBarePageNumbersAtTopAndBottom) {
  // A number in mid-page survives the furniture step and goes when paragraphs are shaped.
  EXPECT_THAT(clean_one("17\n\nThe river rose.\n\n17\n\nThe rain fell.\n\nxiv\n"),
              ElementsAre("The river rose.", "The rain fell."));
  // Carriage returns and trailing blanks are line-end noise.
  EXPECT_THAT(clean_one("  \r\n  ix  \r\nThe river rose.\r\n"), ElementsAre("The river rose."));
}

TEST(CleanPdfText, RemovesNumberedRunningHeadersFoundOnEnoughPages) {
  // The threshold is a 40th of the pages, but never below 3.
  struct Case {
    std::size_t pages;
    std::size_t with_header;
    bool numbered;
    bool removed;
  };
  // A 40th of 100 pages is 2.5, so the floor of 3 decides: 3 headers go and 2 stay. For 200 pages
  // it is exactly 5, so 5 go and 4 stay.
  const std::vector<Case> cases = {
      {100, 3, true, true}, {100, 2, true, false}, {200, 5, true, true},
      {200, 4, true, false}, {200, 40, false, false},  // a header without a number always stays
  };
  for (const auto& c : cases) {
    std::vector<std::string> pages;
    for (std::size_t i = 0; i < c.pages; ++i) {
      std::string header = "Page text";
      // The number changes from page to page, so the full lines never match. They count as one
      // header only because digits are left out of the comparison.
      if (i < c.with_header) header = c.numbered ? "Chapter 2 · Rivers " + std::to_string(31 + i) : "Rivers";
      pages.push_back(header + "\n\nThe water was cold that year.\n");
    }
    const auto cleaned = clean_pdf_text(pages);
    const auto& first = cleaned.front();
    if (c.removed) {
      EXPECT_THAT(first, ElementsAre("The water was cold that year.")) << c.pages << "/" << c.with_header;
    } else {
      // A header that stays forms a paragraph of its own ahead of the body, hence two.
      EXPECT_EQ(first.size(), 2u) << c.pages << "/" << c.with_header;
    }
  }
}

TEST(CleanPdfText, DropsCodeBlocksWithTheBlankLinesAroundThem) {
  ::testing::internal::CaptureStderr();
  // Both blank lines go with the code; if one stayed, it would keep the two halves of the sentence
  // apart as separate paragraphs. In the trace the number in brackets is the line's score, 0 for a
  // blank line and 4 for each assignment.
  const auto page = clean_pdf_text({"The start of it\n\nx = load(path)\ny = x.parse()\n\nand the end of it.\n"},
                                   /*trace_drops=*/true)
                        .front();
  const std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(page, ElementsAre("The start of it and the end of it."));
  EXPECT_EQ(trace, "--- dropped code\n    [0] \n    [4] x = load(path)\n    [4] y = x.parse()\n    [0] \n");

  ::testing::internal::CaptureStderr();
  // clean_one leaves trace_drops at its default, so dropping code must write nothing to stderr.
  clean_one("The start of it\n\nx = load(path)\n\nand the end of it.\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no trace without the variable";
}

TEST(CleanPdfText, KeepsALoneCodeLikeLineAmongIndentedText) {
  // One strong line alone between prose is a snippet and goes...
  EXPECT_THAT(clean_one("We begin here.\nimport os\nWe end here.\n"), ElementsAre("We begin here. We end here."));
  // ...but among two weaker lines it is taken for text.
  EXPECT_THAT(clean_one("We begin here.\n    one more\nimport os\n    two more\nWe end here.\n"),
              ElementsAre("We begin here. one more import os two more We end here."));
}

// The first line has a word, a number and a colon and is a caption. The second only begins like
// one and must stay.
TEST(CleanPdfText, LeavesOutCaptions) {
  EXPECT_THAT(clean_one("Figure 12: The valley at dawn\nFigures show the valley at dawn.\n"),
              ElementsAre("Figures show the valley at dawn."));
}

TEST(CleanPdfText, BuildsParagraphsMendingHyphensAndAddresses) {
  // The hyphen at the line's end is kept and the space left out when the next line starts in lower
  // case. Before a capital, as in "Known", the lines are joined with a space as usual.
  EXPECT_THAT(clean_one("It was self-\nevident to all of them.\n"), ElementsAre("It was self-evident to all of them."));
  EXPECT_THAT(clean_one("A well-\nKnown path.\n"), ElementsAre("A well- Known path."));
  EXPECT_THAT(clean_one("Read more at https://\nexample.com/notes today.\n"),
              ElementsAre("Read more at https://example.com/notes today."));
  // An address broken over a paragraph break is joined too.
  EXPECT_THAT(clean_one("Read more at https://www.\n\nexample.com/notes today.\n"),
              ElementsAre("Read more at https://www.example.com/notes today."));
}

TEST(CleanPdfText, MarksShortTitleLikeParagraphsAsHeadings) {
  struct Case {
    std::string line;
    std::vector<std::string> paragraphs;
  };
  // A heading starts with a capital or a digit, has no closing punctuation and is short; the line
  // of fifteen words is too long. Leading bullets are stripped first, so a line of bullets alone
  // leaves nothing. Bare numbers and ranges are dropped, but "3 Rivers" has a word and stays. The
  // capital may lie outside ASCII.
  const std::vector<Case> cases = {
      {"Part One", {"## Part One"}},
      {"Part one ends here.", {"Part one ends here."}},
      {"\u2022 Clean the brushes", {"## Clean the brushes"}},
      {"\u2022\u25CF  ", {}},
      {"2019", {}},
      {"12 \u2013 14", {}},
      {"3 Rivers", {"## 3 Rivers"}},
      {"and so on", {"and so on"}},
      {"\u00C9mile Zola", {"## \u00C9mile Zola"}},
      {"Words one two three four five six seven eight nine ten eleven twelve thirteen fourteen",
       {"Words one two three four five six seven eight nine ten eleven twelve thirteen fourteen"}},
      {"Why not?", {"Why not?"}},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_one(c.line), c.paragraphs) << c.line;
}

// The key makes headers comparable between pages: lower case, single spaces, no numbers in digits
// or Roman numerals. A line that is only a number gives an empty key.
TEST(HeaderKey, DropsDigitsAndRomanWords) {
  EXPECT_EQ(header_key("Page 12 of Part II"), "page of part");
  EXPECT_EQ(header_key("xii"), "");
  EXPECT_EQ(header_key("  CHAPTER 3 \u00B7 The  Sea  "), "chapter \u00B7 the sea");
}

TEST(IsPageFurniture, NumbersAlwaysHeadersOnlyWhenRepeated) {
  const std::set<std::string> keys = {"the long road"};
  struct Case {
    std::string line;
    bool furniture;
  };
  const std::vector<Case> cases = {
      {"  17 ", true},     {"1234567", false},        {"XIV", true},
      {"Mix", true},       {"The Long Road 47", true}, {"The Long Road", false},
      {"The Long Road xii", true}, {"Another Road 47", false}, {"Another Road iv", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_furniture(c.line, keys), c.furniture) << c.line;
}

TEST(EndsInOpenUrl, TellsAnAddressThatGoesOn) {
  struct Case {
    std::string text;
    bool open;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"see https://", true},
      {"see (https://example.", true},
      {"see https://example.com/path", false},
      {"see https://example.com/", true},
      {"see www.example", false},
      {"see http://localhost", true},
      {"see https://example.com/path)", false},
      {"see htt", false},
      {"see http", true},  // any word of 4+ bytes starting with "http" counts
      {"a plain sentence.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ends_in_open_url(c.text), c.open) << c.text;
}

TEST(CleanPdfText, KeepsAHeadingThatAppearsOnce) {
  std::vector<std::string> pages;
  for (int p = 0; p < 8; ++p) {
    // The page's name is worked into both body lines so that they differ from page to page, and
    // only "Notes on Rivers" repeats at the top.
    std::string page = "Notes on Rivers\n\nplain text of page " + kNames[p] + " goes here\nand on to " + kNames[p] + ".";
    // "The Delta" stands directly below the repeated header but on this page alone, so it must
    // survive when the header goes.
    if (p == 3) page = "Notes on Rivers\n\nThe Delta\n\nplain text goes here\nand on.";
    pages.push_back(page);
  }
  const auto cleaned = clean_pdf_text(pages);
  // "Notes on Rivers" goes although it has no page number: it heads all eight pages.
  EXPECT_EQ(cleaned[3], (PageParagraphs{"## The Delta", "plain text goes here and on."}));
  EXPECT_EQ(cleaned[0], (PageParagraphs{"plain text of page one goes here and on to one."}));
}

}  // namespace
}  // namespace qlm::pdf_book

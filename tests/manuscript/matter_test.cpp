/*
 * Fixes the rules that part a book's own text from the matter around it: titles to narrate,
 * promotional headings, running header lines, and how a heading is cleaned and closed with a stop.
 * The tests share no state, so they can run in any order. The tables set near misses side by side,
 * because the rules go by wording and a small change to one can take in real chapter titles.
 */
#include "manuscript/matter.hpp"

#include <gtest/gtest.h>

namespace qlm::manuscript {
namespace {

TEST(Matter, NarratableTitles) {
  // "Notes" and "Index" are refused when they stand alone, but longer titles that begin with them
  // are narrated. Other words count as openings ("Also by Jane Doe") or in the middle ("A
  // Newsletter Story"). A title without letters is let through.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ABOUT THE AUTHOR", true},
      {"About the Author:", true},
      {"About the Authors", true},
      {"About the publisher", false},
      {"About Time", false},
      {"Copyright © 2021", false},
      {"Also by Jane Doe", false},
      {"Also by", false},
      {"Alsoby", true},
      {"Contents", false},
      {"- Index -", false},
      {"Index of Dreams", true},
      {"Notes from Underground", true},
      {"Notes", false},
      {"Praise", false},
      {"Praise for the Novel", false},
      {"Praiseworthy Deeds", true},
      {"Join our community", false},
      {"Chapter 1", true},
      {"...", true},
      {"", true},
      {"Table of Contents", false},
      {"A Newsletter Story", false},
  };
  for (const auto& [title, ok] : cases) EXPECT_EQ(is_narratable_title(title), ok) << title;
}

TEST(Matter, PromotionalHeadings) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Join our book club", true},
      {"Download the example code files for this book.", true},
      {"Get in touch:", true},
      {"STAY SHARP", true},
      {"  Join our club", false},
      {"Chapter 1", false},
      {"Subscribe to our newsletter.:.", true},
  };
  for (const auto& [h, ok] : cases) EXPECT_EQ(is_promotional_heading(h), ok) << h;
}

TEST(Matter, RomanDigits) {
  EXPECT_EQ(roman_digit_value(U'X'), 10);
  EXPECT_EQ(roman_digit_value(U'm'), 1000);
  EXPECT_EQ(roman_digit_value(U'j'), std::nullopt);
  EXPECT_EQ(roman_digit_value(U'\u216B'), std::nullopt);  // the Roman-numeral character is no letter here
}

TEST(Matter, LinesWithoutHeaders) {
  // A line goes when all of it, without outer spaces, equals a header; one that merely contains
  // the header stays.
  std::set<std::string, std::less<>> headers = {"THE BOOK TITLE", "Page"};
  auto lines = lines_without_headers("Text one\r\n  THE BOOK TITLE  \nIn THE BOOK TITLE too\nPage\nlast", headers);
  EXPECT_EQ(lines, (std::vector<std::string>{"Text one", "In THE BOOK TITLE too", "last"}));
  // Blank lines count as lines, but a final line break does not open another: "a\n\nb\n" gives
  // three.
  EXPECT_EQ(lines_without_headers("a\n\nb\n", {}), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(lines_without_headers("", {}).empty());
}

TEST(Matter, FuzzyPrefixMatch) {
  const std::string ref = "The Long Journey Home";
  struct Case {
    std::string candidate;
    bool matches;
  };
  // The candidate is held against as many characters of the reference as it has itself. The
  // reference has 21 characters; with " plus" the candidate has 26, five more, which is one over
  // the limit.
  const std::vector<Case> cases = {
      {"The Long Jour", true},        // the first 13 characters
      {"The Lxng Jour", true},        // one edit in 13
      {"The Lxng Jxur", false},       // two edits in 13
      {"The Long Journey Hxme", true},  // 21 characters allow two edits
      {"The Long Journey Home plus", false},  // more than 4 bytes longer
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fuzzy_prefix_match(c.candidate, ref), c.matches) << c.candidate;
  // Characters are compared, not bytes: one accented letter is one edit.
  EXPECT_TRUE(fuzzy_prefix_match("Ünicode", "Unicode"));
  // Two of seven characters differ here, and a text this short allows one edit.
  EXPECT_FALSE(fuzzy_prefix_match("Ünïcode", "Unicode"));
}

TEST(Matter, TerminateHeading) {
  // A stop is added to what looks like a title: it begins with a capital or a digit, even behind
  // dashes, and is not too long. Thirteen words are too many. A heading that already ends in a
  // colon, question mark, quote or dash stays as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"The Storm", "The Storm."},
      {"The Storm  ", "The Storm."},
      {"The Storm:", "The Storm:"},
      {"the storm", "the storm"},
      {"1984", "1984."},
      {"One two three four five six seven eight nine ten eleven twelve thirteen",
       "One two three four five six seven eight nine ten eleven twelve thirteen"},
      {"Élan Vital", "Élan Vital."},
      {"\"Quoted Title\"", "\"Quoted Title\""},
      {"-- Part Two", "-- Part Two."},
      {"...", "..."},
      {"", ""},
      {"Why Not?", "Why Not?"},
      {"Over \u2014", "Over \u2014"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(terminate_heading(in), out) << in;
}

TEST(Matter, HeadingText) {
  // One run of hashes is taken off the front together with the spaces; a further hash after a
  // space belongs to the title.
  EXPECT_EQ(heading_text("## Two Words "), "Two Words");
  EXPECT_EQ(heading_text("#"), "");
  EXPECT_EQ(heading_text("  ### # Deep"), "# Deep");
}

}  // namespace
}  // namespace qlm::manuscript

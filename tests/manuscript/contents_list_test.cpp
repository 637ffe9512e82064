/*
 * Checks how a leading list of chapter titles is cut from plain text. The first test joins table
 * rows into a text, strips it with one shared set of title keys and compares both the flag and the
 * text that is left. The other two test the line checks alone: one matches a line against the
 * keys, the other tells a heading line from look-alikes.
 */
#include "manuscript/contents_list.hpp"

#include <gtest/gtest.h>

namespace qlm::manuscript {
namespace {

// Keys are titles in lower case without spaces or punctuation, so "Chapter One: The Storm" meets
// "chapteronethestorm".
const std::vector<std::string> kKeys = {"chapteronethestorm", "chaptertwothecalm", "chapterthreehome"};

TEST(ContentsList, StripsAListAtTheStart) {
  struct Case {
    const char* label;
    std::vector<std::string> lines;
    std::string text;
    bool removed;
  };
  // Three matching lines make a list, and the Contents heading counts as one: with two titles it
  // is removed, with one title it stays. Blank lines and bare page numbers do not end the walk,
  // while a sentence does.
  const std::vector<Case> cases = {
      {"heading and three titles",
       {"Contents", "Chapter One: The Storm", "Chapter Two: The Calm", "Chapter Three: Home", "", "It was dark."},
       "It was dark.", true},
      {"page numbers between entries",
       {"Chapter One: The Storm", "7", "Chapter Two: The Calm", "15", "Chapter Three: Home", "It was dark."},
       "It was dark.", true},
      {"only two entries", {"Contents", "Chapter One: The Storm", "It was dark."}, "", false},
      {"list not at the start", {"It was dark.", "Chapter One: The Storm", "Chapter Two: The Calm", "Chapter Three: Home"},
       "", false},
      {"a heading line ends the walk",
       {"Chapter One: The Storm", "Chapter Two: The Calm", "# Chapter Three: Home", "text"}, "", false},
      {"prefix of a long title counts",
       {"Chapter One: The", "Chapter Two: The Calm", "Chapter Three: Home", "Body."}, "Body.", true},
      {"list to the end", {"Contents", "Chapter One: The Storm", "Chapter Two: The Calm"}, "", true},
      {"a sentence between entries stops it",
       {"Contents", "Chapter One: The Storm", "It rained.", "Chapter Two: The Calm", "Chapter Three: Home"}, "", false},
      {"blank lines and CRLF", {"\r", "  Contents\r", "", "Chapter One: The Storm\r", "Chapter Two: The Calm\r", "",
                                "Chapter Three: Home\r", "", "  Body\r", "more"},
       "Body\nmore", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text;
    // The line feed goes before each line but the first, so the text has no final one.
    for (size_t i = 0; i < c.lines.size(); ++i) text += (i ? "\n" : "") + c.lines[i];
    auto r = strip_contents_list(text, kKeys);
    EXPECT_EQ(r.removed, c.removed);
    // A refusal must return the input unchanged, so the table's text is ignored when removed is
    // false.
    EXPECT_EQ(r.text, c.removed ? c.text : text);
  }
  // Without keys only the list's own heading counts, so a list is almost never removed.
  EXPECT_FALSE(strip_contents_list("Contents\nOne\nTwo\nThree\nText.", {}).removed);
  // Three spellings of the heading reach the count of three with no key at all.
  EXPECT_TRUE(strip_contents_list("Contents\nTable of Contents\nCONTENTS\nText.", {}).removed);
}

TEST(ContentsList, ContentsEntries) {
  EXPECT_TRUE(is_contents_entry(kKeys, "Chapter One: The"));  // 8+ bytes that begin a key
  EXPECT_FALSE(is_contents_entry(kKeys, "Ch 1"));             // under 4 bytes
  EXPECT_TRUE(is_contents_entry({"home"}, "HOME!"));          // 4-7 bytes: equal only
  EXPECT_FALSE(is_contents_entry({"homecoming"}, "Home"));
  EXPECT_FALSE(is_contents_entry({""}, "Chapter"));           // empty keys never match
}

TEST(ContentsList, HeadingLines) {
  for (const char* yes : {"# Chapter 1", "  # 1984  ", "# (Untitled)", "# \u201CQuoted\u201D", "# Élan"})
    EXPECT_TRUE(is_heading_line(yes)) << yes;
  // With the 'A' this title has 201 letters, one too many; the last check uses 200, which still
  // passes.
  std::string long_title = "# A" + std::string(200, 'a');
  for (std::string no : {std::string("#Chapter 1"), std::string("# chapter 1"), std::string("# "),
                         std::string("## Section"), std::string("# Part A/B"), std::string("# X = 1"), long_title})
    EXPECT_FALSE(is_heading_line(no)) << no;
  EXPECT_TRUE(is_heading_line("# A" + std::string(199, 'a')));
}

}  // namespace
}  // namespace qlm::manuscript

/*
 * Feeds small manuscripts to split_chapters_heuristic and compares the titles, spoken headers,
 * text and method that come back; a few tests cover the title helpers by themselves. The cases
 * follow the text through the split: it is cut at heading lines, matter that is not narrated is
 * left out, and what stays is tidied for reading aloud. If no section is left, the words are cut
 * into chunks instead. The method string names the sections left out after "not narrated:", so a
 * case can tell a dropped section from one that was never found. The tests share no state.
 */
#include "manuscript/chapter_split.hpp"

#include <gtest/gtest.h>

#include "util/unicode_text.hpp"

namespace qlm::manuscript {
namespace {

// The defaults matter to the tests: the title pages further down carry the same author in their
// bylines, and the credits are built from both values.
Project book(const std::string& title = "The Book", const std::string& author = "Ann Lee") {
  Project p;
  p.id = "project-1";
  p.title = title;
  p.author = author;
  return p;
}

std::vector<std::string> titles(const llm::SplitOutcome& o) {
  std::vector<std::string> out;
  for (const auto& c : o.chapters) out.push_back(c.title);
  return out;
}

// Numbered words, "word0 word1 word2", with no full stop or line break. The number shows where a
// cut fell, and no word is repeated, so the text has no line or phrase that recurs by accident.
std::string words(size_t n, const std::string& word = "word") {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? " " : "") + word + std::to_string(i);
  return out;
}

TEST(NormalizeHeadingTitle, RomanNumeralsAfterANumberingWord) {
  // A numeral counts in either case after a numbering word at the start, up to 399: CCCXCIX is 300
  // + 90 + 9. Out of range or not a numeral, the title comes back as it was. The last case also
  // shows a run of spaces reduced to one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CHAPTER IV", "CHAPTER 4"},
      {"Book xii: Dawn", "Book 12: Dawn"},
      {"Section C", "Section 100"},
      {"Volume CCCXCIX", "Volume 399"},
      {"Part CD", "Part CD"},        // 400 is out of range
      {"Chapter MM", "Chapter MM"},  // 2000 likewise
      {"Chapter Ivy", "Chapter Ivy"},  // a word, not a numeral
      {"Chapter 4", "Chapter 4"},
      {"The Part IV", "The Part IV"},  // only at the start
      {"part   ix. Home", "part 9. Home"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_heading_title(in), out) << in;
}

TEST(SpokenHeaderAfterRename, FollowsAHeaderMadeFromTheOldTitle) {
  struct Case {
    const char* old_title;
    const char* old_header;
    const char* new_title;
    std::optional<std::string> header;
  };
  // The old title, with its numeral normalised, is looked for at the end of the old header, and
  // what stands before it is kept: "Chapter 3. " stays and the trimmed new title follows. No value
  // means the header is to be left alone, be it because it was not built from the title, the new
  // title is blank, or nothing would change.
  const std::vector<Case> cases = {
      {"Old Title", "Old Title", "New Title", "New Title"},
      {"Old Title", "Chapter 3. Old Title", "New Title", "Chapter 3. New Title"},
      {"Old Title", "Chapter 3: Old Title", "  New Title ", "Chapter 3: New Title"},
      {"Chapter IV: The Storm", "Chapter 4: The Storm", "Chapter IV: The Calm", "Chapter 4: The Calm"},
      {"Chapter IV", "Chapter 4", "Chapter V", "Chapter 5"},
      {"Prologue", "Prologue", "Before", "Before"},
      {"Storm", "The Great Storm", "Calm", std::nullopt},        // not made from the title
      {"Old", "In which nothing happens", "New", std::nullopt},  // written by hand
      {"Old Title", "Chapter 3. Old Title", "   ", std::nullopt},
      {"", "Chapter 3.", "New", std::nullopt},
      {"Old", "", "New", std::nullopt},
      {"Same", "Chapter 1. Same", " Same ", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(spoken_header_after_rename(c.old_title, c.old_header, c.new_title), c.header)
        << c.old_title << " | " << c.old_header << " -> " << c.new_title;
}

TEST(HeuristicSplit, PlainTextIsOneOpeningChapter) {
  // 3000 words are more than the 2500 of one chunk in the word-count fallback, so a split into
  // chunks would show here as a second chapter.
  const std::string text = words(3000) + "\n\nThe end came quietly.";
  auto o = split_chapters_heuristic(book(), text);
  ASSERT_EQ(o.chapters.size(), 1u);  // never cut into word chunks
  EXPECT_EQ(o.chapters[0].title, "Opening");
  EXPECT_EQ(o.chapters[0].spoken_header, "Chapter 1. Opening");
  EXPECT_EQ(o.chapters[0].chapter_number, 1);
  EXPECT_EQ(o.chapters[0].state, "split");
  EXPECT_EQ(o.chapters[0].project_id, "project-1");
  // The length of a UUID in text form; nothing else about the id is checked.
  EXPECT_EQ(o.chapters[0].id.size(), 36u);
  EXPECT_NE(o.chapters[0].text_content.find("The end came quietly."), std::string::npos);
  EXPECT_EQ(o.method, "heuristic");
}

TEST(HeuristicSplit, PatternHeadingsOfEachKind) {
  // Without "# " lines the split goes by line patterns: a numbering word with a number or numeral,
  // or a word such as Prologue, filling the line. "Chapter 5 was long" starts like a heading but
  // runs on as a sentence, so it stays in the body.
  const std::string text =
      "A few words before anything.\n"
      "Prologue\nThe sea was calm.\n"
      "CHAPTER 1\nMorning came.\n"
      "Chapter IV: The Storm\nRain fell.\n"
      "Part II\nA new part.\n"
      "Part 3 - Home\nBack home.\n"
      "Chapter 5 was long\nNot a heading line.\n"
      "epilogue\nAll was well.\n";
  auto o = split_chapters_heuristic(book(), text);
  EXPECT_EQ(titles(o), (std::vector<std::string>{"Opening", "Prologue", "CHAPTER 1", "Chapter IV: The Storm",
                                                 "Part II", "Part 3 - Home", "epilogue"}));
  std::vector<std::string> headers;
  for (const auto& c : o.chapters) headers.push_back(c.spoken_header);
  // A title with its own chapter number is spoken with that number: "CHAPTER 1" is third in the
  // book and keeps its 1. A "Part" title instead gets its place in the book in front, so "Part
  // II", the fifth, becomes "Chapter 5. Part II". Prologue and epilogue are spoken bare.
  EXPECT_EQ(headers, (std::vector<std::string>{"Chapter 1. Opening", "Prologue", "CHAPTER 1",
                                               "Chapter 4: The Storm", "Chapter 5. Part II",
                                               "Chapter 6. Part 3 - Home", "epilogue"}));
  // A line inside a paragraph is no heading: it gets no full stop.
  EXPECT_EQ(o.chapters[5].text_content, "Back home.\nChapter 5 was long\nNot a heading line.");
  for (size_t i = 0; i < o.chapters.size(); ++i) EXPECT_EQ(o.chapters[i].chapter_number, int64_t(i + 1));
}

TEST(HeuristicSplit, FrontAndBackMatterLeftOut) {
  const std::string text =
      "# Cover\n"
      "# Title Page\nThe Book, by Ann Lee, first edition.\n"
      "# Chapter 1\nIt was a dark night in town.\n"
      "# Chapter 2\nMorning broke over the hills.\n"
      "# Index\nalpha, 3; beta, 7; gamma, 9\n";
  auto o = split_chapters_heuristic(book(), text);
  EXPECT_EQ(titles(o), (std::vector<std::string>{"Chapter 1", "Chapter 2"}));
  // The empty Cover heading was replaced by the next heading: it is no section at all.
  EXPECT_EQ(o.method, "heuristic; not narrated: Title Page, Index");
}

TEST(HeuristicSplit, IntroductionOnlyWithThreeWords) {
  // Text before the first "# " heading becomes a section named Introduction, where a book without
  // such headings calls it Opening. Four words are enough to keep it; the two words of the second
  // text are not, and its name then appears in the method.
  auto kept = split_chapters_heuristic(book(), "Some opening words here.\n# Chapter 1\nIt was a dark night.");
  EXPECT_EQ(titles(kept), (std::vector<std::string>{"Introduction", "Chapter 1"}));
  EXPECT_EQ(kept.chapters[0].spoken_header, "Introduction");
  auto dropped = split_chapters_heuristic(book(), "Two words\n# Chapter 1\nIt was a dark night.");
  EXPECT_EQ(titles(dropped), (std::vector<std::string>{"Chapter 1"}));
  EXPECT_EQ(dropped.method, "heuristic; not narrated: Introduction");
}

TEST(HeuristicSplit, ContentsListDropped) {
  // The three lines under "Contents" repeat the headings of the book, so they are taken out as a
  // list. Nothing is then left of the introduction, which is why the method names both the list
  // and the section.
  const std::string text =
      "Contents\nThe Storm\nThe Calm\nThe Harbour\n"
      "# The Storm\nRain fell on the roofs all night.\n"
      "# The Calm\nThe wind dropped before dawn.\n"
      "# The Harbour\nBoats came home one by one.\n";
  auto o = split_chapters_heuristic(book(), text);
  EXPECT_EQ(titles(o), (std::vector<std::string>{"The Storm", "The Calm", "The Harbour"}));
  EXPECT_EQ(o.method, "heuristic; not narrated: contents list in Introduction, Introduction");
}

TEST(HeuristicSplit, RunningHeadersDroppedFromEverySection) {
  std::string text;
  // The line stands by itself in chapters 1 to 4 and once more in chapter 9, five times in nine
  // sections. In chapter 9 it also occurs within a sentence, where it must stay.
  for (int i = 1; i <= 8; ++i) {
    text += "# Chapter " + std::to_string(i) + "\n";
    if (i <= 4) text += "THE BOOK TITLE\n";
    text += "Story line number " + std::to_string(i) + " goes on.\n";
  }
  text += "# Chapter 9\nA line about THE BOOK TITLE.\nTHE BOOK TITLE\n";
  auto o = split_chapters_heuristic(book(), text);
  ASSERT_EQ(o.chapters.size(), 9u);
  // The line break in the search spares the sentence in chapter 9, where a full stop follows the
  // words. It would also miss the line at the very end of a text; the exact comparison of the last
  // chapter covers that.
  for (const auto& c : o.chapters) EXPECT_EQ(c.text_content.find("THE BOOK TITLE\n"), std::string::npos) << c.title;
  EXPECT_EQ(o.chapters[0].text_content, "Story line number 1 goes on.");
  EXPECT_EQ(o.chapters[8].text_content, "A line about THE BOOK TITLE.");
}

TEST(HeuristicSplit, RepeatedHeadingAtTheTop) {
  struct Case {
    std::string title, body, text;
  };
  // Lines at the top are dropped as long as they repeat the title or one of its halves, the number
  // or the name, whatever their case or numbering style: IV equals 4, but the word "Four" does
  // not. "The Stork" is one letter away from "The Storm" and goes, while a longer or shorter
  // phrase stays. The first line that does not match ends the search.
  const std::vector<Case> cases = {
      {"Chapter 4: The Storm", "Chapter 4\nThe Storm\nRain fell on the roofs.", "Rain fell on the roofs."},
      {"CHAPTER IV", "Chapter Four\n\nRain fell on the roofs.", "Chapter Four.\n\nRain fell on the roofs."},
      {"CHAPTER IV", "\nChapter 4\nRain fell on the roofs.", "Rain fell on the roofs."},
      {"The Storm", "THE STORM\nRain fell on the roofs.", "Rain fell on the roofs."},
      {"The Storm", "The Stork\nRain fell on the roofs.", "Rain fell on the roofs."},  // one edit allowed
      {"The Storm", "Storms came\n\nRain fell on the roofs.", "Storms came.\n\nRain fell on the roofs."},
      {"The Storm and the Calm", "The Storm\nRain fell on the roofs.", "The Storm\nRain fell on the roofs."},
      // Documentation books repeat the title from a part page and from the chapter's own
      // heading, with its number ("617." and "618." were labels, which the reader left out).
      {"Customizing the binary image",
       "Customizing the binary image\n\n11. Customizing the binary image\n\n11.1 Bootloaders\n\n"
       "live-build uses syslinux.",
       "11.1 Bootloaders.\n\nlive-build uses syslinux."},
      {"11. Customizing the binary image", "Customizing the binary image\n\nlive-build uses syslinux.",
       "live-build uses syslinux."},
      {"Chapter 3: Tides", "## 3. Tides\n\nThe sea rose.", "The sea rose."},
      {"2.4 Hooks", "Hooks\n\n2.4. Hooks\n\nA hook runs late.", "A hook runs late."},
      {"Tides", "Tides and currents\n\nThe sea rose.", "Tides and currents.\n\nThe sea rose."},
      {"Tides", "The sea rose.\n\nTides", "The sea rose.\n\nTides."},  // only at the top
  };
  for (const auto& c : cases) {
    auto o = split_chapters_heuristic(book(), "# " + c.title + "\n" + c.body + "\n");
    ASSERT_EQ(o.chapters.size(), 1u) << c.title;
    EXPECT_EQ(o.chapters[0].text_content, c.text) << c.title << " / " << c.body;
  }
}

TEST(HeuristicSplit, PromotionalSubheadingSkipsToTheNextSubheading) {
  // The promotional "## " heading takes its lines with it up to the next "## ". "Join our club" is
  // an ordinary line, so it goes alone and the sentence after it stays. The kept heading loses its
  // hashes and gains a full stop.
  const std::string text =
      "# Chapter 1\nThe story starts here.\n## Get in touch\nMail us at any time.\nWe answer fast.\n"
      "## The Storm\nRain fell.\nJoin our club\nThe end of it.\n";
  auto o = split_chapters_heuristic(book(), text);
  ASSERT_EQ(o.chapters.size(), 1u);
  EXPECT_EQ(o.chapters[0].text_content, "The story starts here.\nThe Storm.\nRain fell.\nThe end of it.");
}

TEST(HeuristicSplit, ParagraphBreaksStayOneBlankLine) {
  // Three breaks and a line of spaces between paragraphs shrink to one blank line, and the blank
  // lines at the end vanish. The "## " heading is set off by a blank line above, with its text on
  // the next line.
  const std::string text =
      "# Chapter 1\nThe first paragraph,\nrunning over two lines.\n\n\n  \nThe second one.\n\n"
      "## A Part\nThe third one.\n\n";
  auto o = split_chapters_heuristic(book(), text);
  ASSERT_EQ(o.chapters.size(), 1u);
  EXPECT_EQ(o.chapters[0].text_content,
            "The first paragraph,\nrunning over two lines.\n\nThe second one.\n\nA Part.\nThe third one.");
}

// Lines the source broke inside a paragraph (wrapping, verse, a list) are never taken for
// headings; a line standing alone between blank lines still is.
TEST(HeuristicSplit, OnlyALineStandingAloneIsEndedAsAHeading) {
  struct Case {
    const char* what;
    std::string body, text;
  };
  // The added full stop makes the voice pause after a heading, so it must not fall inside a
  // sentence that was wrapped. Bullets are removed in both forms; when several share one line,
  // that line is broken at them and the items get full stops, while items already on lines of
  // their own do not.
  const std::vector<Case> cases = {
      {"wrapped lines that begin with a capital",
       "The purpose of this document is to provide an overview of the\nRecommended procedures.\n",
       "The purpose of this document is to provide an overview of the\nRecommended procedures."},
      {"a wrapped line that is a name in brackets",
       "It tells how to become a member\n(Applying to Become a Member) and more.\n",
       "It tells how to become a member\n(Applying to Become a Member) and more."},
      {"verse", "Whose woods these are I think I know\nHis house is in the village though\n",
       "Whose woods these are I think I know\nHis house is in the village though"},
      {"a list", "\u2022 Fast start\n\u2022 Small files\n", "Fast start\nSmall files"},
      {"a heading standing alone", "Some text here.\n\nThe Second Part\n\nMore text here.\n",
       "Some text here.\n\nThe Second Part.\n\nMore text here."},
      {"bullets written on one line standing alone", "\u2022 Fast start \u2022 Small files\n",
       "Fast start.\nSmall files."},
  };
  for (const auto& c : cases) {
    auto o = split_chapters_heuristic(book(), "# Chapter 1\n" + c.body);
    ASSERT_EQ(o.chapters.size(), 1u) << c.what;
    EXPECT_EQ(o.chapters[0].text_content, c.text) << c.what;
  }
}

// "CHAPTER I." with the chapter's name on the line under it, as plain-text books print them.
TEST(HeuristicSplit, AShortLineUnderANumberIsTheChaptersName) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> titles;
    std::string first_text;
  };
  // A heading that is a bare number takes the next line as its name if that line stands as a
  // title: "CHAPTER I." and "The Ship" give "Chapter 1: The Ship". A closing full stop, quotation
  // marks, or further text directly below rule it out, though a question mark does not. Without a
  // name the heading stays as printed, numeral included.
  const std::vector<Case> cases = {
      {"the next line",
       "CHAPTER I.\nThe Ship\n\nThe ship lay at anchor.\n\nCHAPTER II.\nThe Storm\n\nRain.\n",
       {"Chapter 1: The Ship", "Chapter 2: The Storm"},
       "The ship lay at anchor."},
      {"after a blank line",
       "Chapter 3\n\nWho Stole the Tarts?\n\nThe King sat.\n",
       {"Chapter 3: Who Stole the Tarts?"},
       "The King sat."},
      {"in a book with \"# \" headings",
       "# Part 2\n\nThe Return\n\nThey came home at last.\n",
       {"Part 2: The Return"},
       "They came home at last."},
      {"a sentence is no name",
       "CHAPTER I.\n\nIt was dark.\n\nThe wind rose.\n",
       {"CHAPTER I."},
       "It was dark.\n\nThe wind rose."},
      {"a line that starts a paragraph is no name",
       "CHAPTER I.\nThe ship lay\nat anchor all night.\n",
       {"CHAPTER I."},
       "The ship lay\nat anchor all night."},
      {"a heading with a name keeps it", "Chapter 4: The Storm\nRain fell.\n", {"Chapter 4: The Storm"}, "Rain fell."},
      {"a quotation is no name",
       "CHAPTER I.\n\n\u201CWho goes there?\u201D\n\nNobody.\n",
       {"CHAPTER I."},
       "\u201CWho goes there?\u201D\n\nNobody."},
  };
  for (const auto& c : cases) {
    auto o = split_chapters_heuristic(book(), c.text);
    EXPECT_EQ(titles(o), c.titles) << c.what;
    ASSERT_FALSE(o.chapters.empty()) << c.what;
    EXPECT_EQ(o.chapters[0].text_content, c.first_text) << c.what;
  }
  // The joined title already holds the number, so the spoken header is the same text, with no
  // second number in front.
  EXPECT_EQ(split_chapters_heuristic(book(), cases[0].text).chapters[0].spoken_header, "Chapter 1: The Ship");
}

// A plain-text book's title page and printed contents before its first chapter.
TEST(HeuristicSplit, APlainTextOpeningOfTitleAndContentsIsLeftOut) {
  struct Case {
    const char* what;
    std::string opening;
    std::vector<std::string> titles;
    std::string method;
  };
  // Shared by all the cases, so that only the opening differs. It names two chapters, while the
  // contents of the second case list a third, "The Harbour": a list is recognised even if not all
  // its entries have a chapter.
  const std::string chapters =
      "CHAPTER I.\nThe Ship\n\nThe ship lay at anchor in the bay.\n\n"
      "CHAPTER II.\nThe Storm\n\nRain fell on the deck all night.\n";
  // The contents list is taken out first and reported by itself. What remains is judged next: a
  // title in capitals, with or without a byline, counts as a title page, while the five-word
  // sentence of the last case is a passage and stays as the Opening.
  const std::vector<Case> cases = {
      {"title, byline and contents of chapter lines",
       "SALT AND STONE\n\nby Ann Lee\n\nContents\n\n CHAPTER I.   The Ship\n CHAPTER II.  The Storm\n\n\n",
       {"Chapter 1: The Ship", "Chapter 2: The Storm"},
       "heuristic; not narrated: contents list in Opening, Title page"},
      {"contents of titles",
       "SALT AND STONE\n\nCONTENTS\n\nThe Ship\nThe Storm\nThe Harbour\n\n",
       {"Chapter 1: The Ship", "Chapter 2: The Storm"},
       "heuristic; not narrated: contents list in Opening, Title page"},
      {"a title page alone",
       "SALT AND STONE\nby Ann Lee\n\n",
       {"Chapter 1: The Ship", "Chapter 2: The Storm"},
       "heuristic; not narrated: Title page"},
      {"a passage of the book stays",
       "A few words before anything.\n\n",
       {"Opening", "Chapter 1: The Ship", "Chapter 2: The Storm"},
       "heuristic"},
  };
  for (const auto& c : cases) {
    auto o = split_chapters_heuristic(book(), c.opening + chapters);
    EXPECT_EQ(titles(o), c.titles) << c.what;
    EXPECT_EQ(o.method, c.method) << c.what;
  }
  // Without chapters after it, an opening is the whole book.
  EXPECT_EQ(titles(split_chapters_heuristic(book(), "SALT AND STONE\nby Ann Lee\n")),
            (std::vector<std::string>{"Opening"}));
}

// A Markdown book laid out as "# Title", a byline and "## " chapters.
TEST(HeuristicSplit, ABookTitleAboveSecondLevelChapters) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> titles;
    std::string method;
  };
  // The "## " lines become chapters when a single "# " heading stands above them with no more than
  // a byline under it. The first level is kept if that heading is itself a chapter, if there is a
  // second one, if a "## " line comes before it, or if a passage follows it, here 40 words. In the
  // third case the title has no text at all, so it is no section and the method does not mention
  // it.
  const std::vector<Case> cases = {
      {"several chapters",
       "# The Lighthouse Keeper\n\nby Ann Lee\n\n"
       "## Chapter 1: The Storm\n\nRain fell on the roofs all night.\n\n"
       "## Chapter 2: The Lamp\n\nThe lamp burned until the dawn came.\n\n"
       "## Chapter 3: The Boat\n\nA boat came home with the tide.\n",
       {"Chapter 1: The Storm", "Chapter 2: The Lamp", "Chapter 3: The Boat"},
       "heuristic; not narrated: Title page"},
      {"one chapter",
       "# The Count\n\nby Ann Lee\n\n## Chapter 1: The Count\n\nThe count rode out at dawn.\n",
       {"Chapter 1: The Count"},
       "heuristic; not narrated: Title page"},
      {"one chapter, no byline", "# The Book\n## Chapter 1\nRain fell on the roofs.\n", {"Chapter 1"}, "heuristic"},
      {"a chapter's own heading over its sections",
       "# Chapter 1\nRain fell on the roofs.\n## Storm\nThe wind rose.\n## Calm\nThe sea slept.\n",
       {"Chapter 1"},
       "heuristic"},
      {"a chapter's own heading over one section",
       "# Chapter 1\nby the sea\n## Storm\nThe wind rose.\n",
       {"Chapter 1"},
       "heuristic"},
      {"a second \"# \" heading keeps the first level",
       "# Chapter 1\nRain fell on the roofs.\n## Storm\nThe wind rose.\n## Calm\nThe sea slept.\n"
       "# Chapter 2\nMorning broke over the harbour.\n",
       {"Chapter 1", "Chapter 2"},
       "heuristic"},
      {"a \"## \" heading above the title keeps the first level",
       "## Foreword\nA word first.\n# The Book\nRain fell on the roofs.\n## Storm\nThe wind rose.\n"
       "## Calm\nThe sea slept.\n",
       {"Introduction", "The Book"},
       "heuristic"},
      {"a title over a passage of the book keeps the first level",
       "# The Book\n" + words(40) + "\n## Storm\nThe wind rose.\n## Calm\nThe sea slept.\n",
       {"The Book"},
       "heuristic"},
      {"one chapter under a passage likewise",
       "# The Book\n" + words(40) + "\n## Storm\nThe wind rose.\n",
       {"The Book"},
       "heuristic"},
  };
  for (const auto& c : cases) {
    auto o = split_chapters_heuristic(book(), c.text);
    EXPECT_EQ(titles(o), c.titles) << c.what;
    EXPECT_EQ(o.method, c.method) << c.what;
  }
  auto one = split_chapters_heuristic(book(), cases[1].text);
  ASSERT_EQ(one.chapters.size(), 1u);
  EXPECT_EQ(one.chapters[0].spoken_header, "Chapter 1: The Count");
  EXPECT_EQ(one.chapters[0].text_content, "The count rode out at dawn.");  // no byline, no title read twice
}

TEST(HeuristicSplit, Speakers) {
  struct Case {
    std::string text;
    std::vector<std::string> speakers;
  };
  // A speaker is a capitalised name followed by a speech verb, with spaces or a line break between
  // them. Names in capitals or lower case throughout do not count, a repeated name is listed once,
  // and the order is that of first appearance after the Narrator, who is listed even when nobody
  // speaks.
  const std::vector<Case> cases = {
      {"Then he said nothing.", {"Narrator"}},
      {"Alice said hi. Alice Asked why. Bob   replied no.", {"Narrator", "Alice", "Bob"}},
      {"ALICE SAID nothing. alice said no.", {"Narrator"}},
      {"\"Go,\" Tom whispered.\nMary\nshouted back.", {"Narrator", "Tom", "Mary"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_chapters_heuristic(book(), c.text).speakers, c.speakers) << c.text;

  std::string many;
  std::vector<std::string> expected{"Narrator"};
  // Gives 30 different names, "Nameaa", "Nameba" and so on, with the second letter moving on after
  // 26. The Narrator takes one place of kMaxSpeakers, so the limit is put to the test as long as
  // it is below 31.
  for (int i = 0; i < 30; ++i) {
    std::string name = "Name";
    name += static_cast<char>('a' + i % 26);
    name += static_cast<char>('a' + i / 26);
    many += name + " said something. ";
    if (expected.size() < kMaxSpeakers) expected.push_back(name);
  }
  EXPECT_EQ(split_chapters_heuristic(book(), many).speakers, expected);
}

TEST(HeuristicSplit, Credits) {
  auto o = split_chapters_heuristic(book("Salt", "Ann Lee"), "Text.");
  EXPECT_EQ(o.opening_credits, "Salt, written by Ann Lee. Narrated with digital voice assistance.");
  EXPECT_EQ(o.closing_credits, "This has been Salt, written by Ann Lee. Thank you for listening.");
  // An empty author is replaced by "the author", so the sentence still reads whole.
  auto anonymous = split_chapters_heuristic(book("Salt", ""), "Text.");
  EXPECT_EQ(anonymous.opening_credits, "Salt, written by the author. Narrated with digital voice assistance.");
}

TEST(HeuristicSplit, WordCountFallbackWhenEverySectionGoes) {
  // Both sections are matter that is not narrated, so no chapter would be left and the whole text
  // is cut by word count. Two words of the first heading line, 5500 words and four of the index
  // make 5506: chunks of 2500, 2500 and 506. The method still names the sections that were left
  // out.
  const std::string text = "# Copyright\n" + words(5500) + "\n# Index\nalpha beta\n";
  auto o = split_chapters_heuristic(book(), text);
  ASSERT_EQ(o.chapters.size(), 3u);
  EXPECT_EQ(titles(o), (std::vector<std::string>{"Chapter 1", "Chapter 2", "Chapter 3"}));
  EXPECT_EQ(o.chapters[0].spoken_header, "Chapter 1");
  // The chunks come from the text as given, heading lines included, joined by single spaces.
  EXPECT_TRUE(o.chapters[0].text_content.starts_with("# Copyright word0 word1"));
  EXPECT_EQ(split_whitespace(o.chapters[0].text_content).size(), 2500u);
  EXPECT_TRUE(o.chapters[2].text_content.ends_with("word5499 # Index alpha beta"));
  EXPECT_EQ(o.method, "heuristic; not narrated: Copyright, Index");
}

TEST(HeuristicSplit, TextWithoutWordsGivesNoChapters) {
  // The Narrator is present even without chapters, so callers can rely on a list of speakers that
  // is not empty.
  for (const std::string text : {"", "  \n\t\n  ", "\n\n"}) {
    auto o = split_chapters_heuristic(book(), text);
    EXPECT_TRUE(o.chapters.empty()) << text;
    EXPECT_EQ(o.speakers, (std::vector<std::string>{"Narrator"}));
  }
  EXPECT_EQ(split_chapters_heuristic(book(), " \n ").method, "heuristic");
}

// Lines that look like headings but are not, and headings that do not look like them.
TEST(HeuristicSplit, HardCases) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> titles;
  };
  // Only the titles are compared, so a wrongly taken heading shows as an extra or changed entry.
  // "Opening" as the sole title means that no line was accepted as a heading and the text stayed
  // in one piece.
  const std::vector<Case> cases = {
      {"a heading straight after another replaces it",
       "# Part One\n# Chapter 1\nIt was a dark night.\n", {"Chapter 1"}},
      {"a \"## \" section line stays in the body",
       "# Chapter 1\nIt was a dark night.\n## A Section\nMore of the text.\n", {"Chapter 1"}},
      {"an indented \"# \" line is a heading", "   # Chapter 1\nIt was a dark night.\n", {"Chapter 1"}},
      {"\"#\" without a space is body text", "#Chapter 1\nIt was a dark night.\n", {"Opening"}},
      {"an escaped hash is body text", "\\# Chapter 1\nIt was a dark night.\n", {"Opening"}},
      {"a lower-case \"# \" line falls to the line patterns", "# note to self\nIt was a dark night.\n",
       {"note to self"}},
      {"a code-like \"# \" line is no chapter heading in a book with headings",
       "# Chapter 1\nIt was a dark night.\n# x = {1}\nstill chapter one text\n", {"Chapter 1"}},
      {"chapter words inside a line are no heading", "It was Chapter 1 of the saga.\nMore words here.\n",
       {"Opening"}},
      {"CRLF line ends", "# Chapter 1\r\nIt was a dark night.\r\n# Chapter 2\r\nMorning broke here.\r\n",
       {"Chapter 1", "Chapter 2"}},
      {"accented titles keep their letters", "# Élan vital\nLes mots sont là.\n", {"Élan vital"}},
  };
  for (const auto& c : cases) EXPECT_EQ(titles(split_chapters_heuristic(book(), c.text)), c.titles) << c.what;
}

// This check looks at the shape of a line alone: one hash and a space, with white space allowed in
// front. It is wider than the split itself, which turns down a code-like "# " line in a book with
// headings.
TEST(HasChapterHeadingLines, HashSpaceAfterLeadingWhiteSpace) {
  EXPECT_TRUE(has_chapter_heading_lines("text\n  # lower case\n"));
  EXPECT_TRUE(has_chapter_heading_lines("# x"));
  EXPECT_FALSE(has_chapter_heading_lines("## Only sections\n#NoSpace\n"));
  EXPECT_FALSE(has_chapter_heading_lines("text # in the middle"));
}

}  // namespace
}  // namespace qlm::manuscript

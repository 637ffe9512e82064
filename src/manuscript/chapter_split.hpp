#pragma once
// The rule-based chapter splitter: a manuscript text into chapters ready to narrate, with
// credits, the speakers found in dialogue and a method text naming what was left out.
// Fixed patterns are compiled once per process and shared by all threads.
#include <optional>
#include <string>
#include <string_view>

#include "db/project.hpp"
#include "llm/llm_split.hpp"

namespace qlm::manuscript {

// At most this many speakers, "Narrator" included.
inline constexpr size_t kMaxSpeakers = 24;
// Words per chapter when a text gives no usable section at all.
inline constexpr size_t kFallbackChunkWords = 2500;

// True when some line, after its leading white space, begins with "# ": the book's own
// chapter headings, which the split command follows without asking a model.
bool has_chapter_heading_lines(std::string_view text);

// A leading "Chapter/Part/Book/Section/Volume" followed by a Roman numeral of value 1 to 399
// gets the numeral in decimal ("CHAPTER IV" -> "CHAPTER 4", "Book xii: Dawn" -> "Book 12:
// Dawn"); any other title is answered unchanged.
std::string normalize_heading_title(std::string_view title);

// The spoken header of a chapter whose title changes from `old_title` to `new_title`, when
// its header `old_header` was made from the old title the way a split makes one: the title
// itself, the title with its numeral in decimal (normalize_heading_title), or either after
// a lead-in that ends in punctuation ("Chapter 3. Old Title", "Chapter 3: Old Title"). The
// lead-in stays and the new title takes the old one's place, normalised when the old one
// was. None (keep the header) for a header written some other way, a blank old or new
// title, or an unchanged one. Titles and header are compared without outer white space.
std::optional<std::string> spoken_header_after_rename(std::string_view old_title, std::string_view old_header,
                                                      std::string_view new_title);

// Splits the text by rules alone; never fails. Texts with "# " chapter heading lines are
// split at them, with front and back matter, printed contents lists, running headers,
// repeated headings and promotional inserts left out; other texts at "Chapter 3", "Part II",
// "Prologue"-style lines, a printed contents list and a title page before the first of them
// left out. A heading that is only a number ("CHAPTER I.") takes the short line standing
// alone right under it as its name ("Chapter 1: The Ship"). A Markdown book whose one "# "
// heading (its title) stands above one or more "## " headings is split at those, its title
// section left out as a title page. Headings at a chapter's top that repeat its title, with
// or without their number, are dropped. Blank lines between paragraphs stay as one blank
// line in chapter text; only a line that stands alone (a paragraph of one line) is taken for
// a heading and ended with a full stop. With no usable section, 2500-word chunks "Chapter
// N"; a text without words gives no chapters. Chapters are numbered from 1 in state "split"
// with new ids and the project's id. Credits use the project's title and author ("the
// author" when empty); speakers are "Narrator" and the capitalised names that
// say/ask/reply/... in the text; the method is "heuristic", or "heuristic; not narrated: "
// and what was left out.
llm::SplitOutcome split_chapters_heuristic(const Project& project, std::string_view text);

}  // namespace qlm::manuscript

/*
 * Covers two steps that prepare a plain-text book: joining hard-wrapped prose into one line per
 * paragraph, and cutting the book out of a library's header and licence. Joining has to tell line
 * breaks that are mere layout from those that carry meaning, so its cases mix prose with verse,
 * lists, chapter lines and code. Longer inputs are put together from a wrapped sample, and their
 * expected results from its joined form in the same order. Results are compared whole, so a lost
 * blank line or a stray space fails.
 */
#include "manuscript/plain_text.hpp"

#include <gtest/gtest.h>

namespace qlm::manuscript {
namespace {

// Paragraphs as a plain-text book wraps them at 70 columns: lines that begin with names and
// with new sentences, and lines that end with a full stop, all inside one paragraph.
const std::string kWrapped70 =
    "The clocks were striking thirteen when Winston Smith came home.\n"
    "Winston Smith, his chin nuzzled into his breast in an effort to escape\n"
    "the vile wind, slipped quickly through the glass doors of Victory\n"
    "Mansions, though not quickly enough to keep out the dust. Julia waited\n"
    "on the stair with a lamp. She said nothing about the weather at all.\n"
    "\n"
    "It was a bright cold day in April, and the clocks were striking on.\n"
    "She turned the corner by the old church and slipped through the glass.\n"
    "Doors of Victory Mansions swung shut behind her with a dull sound.\n"
    "Nobody followed.\n";
// What kWrapped70 must become: one space at each former break, with the blank line between the
// paragraphs and the final line break kept. The cases join the two constants in parallel, so an
// edit to one needs the same edit in the other.
const std::string kJoined70 =
    "The clocks were striking thirteen when Winston Smith came home. Winston Smith, his chin nuzzled into "
    "his breast in an effort to escape the vile wind, slipped quickly through the glass doors of Victory "
    "Mansions, though not quickly enough to keep out the dust. Julia waited on the stair with a lamp. She "
    "said nothing about the weather at all.\n"
    "\n"
    "It was a bright cold day in April, and the clocks were striking on. She turned the corner by the old "
    "church and slipped through the glass. Doors of Victory Mansions swung shut behind her with a dull "
    "sound. Nobody followed.\n";

// The lines have 37, 35, 32 and 37 characters, far from the 70 columns of the prose. Between two
// wrapped paragraphs that difference shows that the breaks are meant.
const std::string kStanza =
    "Whose woods these are I think I know.\n"
    "His house is in the village though;\n"
    "He will not see me stopping here\n"
    "To watch his woods fill up with snow.\n";

TEST(JoinWrappedLines, WrappedProseIsOneLineAndEverythingElseKeepsItsLines) {
  // The markdown flag goes straight to join_wrapped_lines; the rows with hard breaks and with a
  // code fence set it.
  struct Case {
    const char* what;
    bool markdown;
    std::string text, joined;
  };
  // A hyphen at the break joins without a space and is kept: "well-" and "known" give
  // "well-known". List items and the chapter line stay apart although they are about as long as
  // wrapped prose, and an indented line opens a paragraph without a blank line before it. In the
  // hard-break row the sample is cut before its first blank line, so that the two spaces land
  // directly behind its last word; they and the backslash hold the break and then vanish. CRLF
  // becomes LF, and a missing final line break stays missing.
  const std::vector<Case> cases = {
      {"a plain-text book at 70 columns", false, kWrapped70, kJoined70},
      {"a stanza between wrapped paragraphs keeps its lines", false, kWrapped70 + "\n" + kStanza + "\n" + kWrapped70,
       kJoined70 + "\n" + kStanza + "\n" + kJoined70},
      {"a poem alone keeps its lines", false, kStanza, kStanza},
      {"list items and chapter lines stay lines", false,
       kWrapped70 + "\nThe hallway smelt of boiled cabbage and old rag mats, and at one end\nof it:\n"
                    "- a coloured poster, too large for indoor display, tacked to the wall\n"
                    "- an enormous face, more than a metre wide, of a man of forty-five\n"
                    "CHAPTER II. The Hallway and the Stairs that Wound Up to the Flat\n",
       kJoined70 + "\nThe hallway smelt of boiled cabbage and old rag mats, and at one end of it:\n"
                   "- a coloured poster, too large for indoor display, tacked to the wall\n"
                   "- an enormous face, more than a metre wide, of a man of forty-five\n"
                   "CHAPTER II. The Hallway and the Stairs that Wound Up to the Flat\n"},
      {"a word hyphenated at the break", false,
       kWrapped70 + "\nThe telescreen received and transmitted simultaneously; any well-\nknown sound "
                    "that Winston made, above the level of a very low whisper,\nwould be picked up by it.\n",
       kJoined70 + "\nThe telescreen received and transmitted simultaneously; any well-known sound that "
                   "Winston made, above the level of a very low whisper, would be picked up by it.\n"},
      {"paragraphs marked by indenting, without blank lines", false,
       "    The clocks were striking thirteen when Winston Smith came home. He\n"
       "was tired, and the lift had not worked for a long time, even at best.\n"
       "    Julia waited on the stair with a lamp in her hand and said nothing\n"
       "about the weather, which had been cold all through the month of April.\n",
       "    The clocks were striking thirteen when Winston Smith came home. He was tired, and the lift had "
       "not worked for a long time, even at best.\n"
       "    Julia waited on the stair with a lamp in her hand and said nothing about the weather, which had "
       "been cold all through the month of April.\n"},
      {"Markdown hard breaks and headings", true,
       "# The Flat\n" + kWrapped70.substr(0, kWrapped70.find("\n\n")) +
           "  \nA line of its own that stays where the author broke it, by two spaces\\\n"
           "and a backslash that goes.\n",
       "# The Flat\n" + kJoined70.substr(0, kJoined70.find("\n\n")) +
           "\nA line of its own that stays where the author broke it, by two spaces\n"
           "and a backslash that goes.\n"},
      {"Markdown code stays as written", true,
       kWrapped70 + "\n```\nmake all install clean check distclean maintainer-clean uninstall\nrun\n```\n",
       kJoined70 + "\n```\nmake all install clean check distclean maintainer-clean uninstall\nrun\n```\n"},
      {"one sentence per line, unwrapped", false,
       "It was dark.\nThe wind rose.\nSomewhere a dog barked twice and then fell silent again for the night.",
       "It was dark.\nThe wind rose.\nSomewhere a dog barked twice and then fell silent again for the night."},
      {"line ends and the last line kept", false, "a\r\nb\r\n\r\nc", "a\nb\n\nc"},
  };
  // The short name is printed on failure, as the texts themselves are too long to tell the rows
  // apart.
  for (const auto& c : cases) EXPECT_EQ(join_wrapped_lines(c.text, c.markdown), c.joined) << c.what;
}

TEST(UnwrapPublicDomainText, TheBookBetweenTheMarkersWithTheHeadersTitleAndAuthor) {
  // The title runs on over an indented line, and the expected value has both parts with a single
  // space between them. The first line names the book as well, but the values come from the
  // "Title:" and "Author:" fields.
  const std::string header =
      "The Project's eBook of Salt and Stone, by Ann Lee\n\n"
      "This eBook is for the use of anyone anywhere at no cost.\n\n"
      "Title: Salt and Stone\n"
      "       A Tale of the Harbour\n\n"
      "Author: Ann Lee\n\n"
      "Release date: May 1, 2001 [eBook #1234]\n\n";
  struct Case {
    const char* what;
    std::string text, book;
    // No value means that no such field was found, or that the text had no start marker and was
    // not taken apart at all.
    std::optional<std::string> title, author;
  };
  // The text starts after the marker's own line, so in the first row one blank line remains before
  // "CHAPTER I." The last line break before the end marker goes, and the same holds at the end of
  // a text without an end marker. Spaces inside the start marker are optional. Without a start
  // marker nothing is cut, not even at an end marker, and the title field is left unread;
  // otherwise a book that happens to contain such lines would lose text.
  const std::vector<Case> cases = {
      {"both markers",
       header + "*** START OF THE PROJECT'S EBOOK SALT AND STONE ***\n\nCHAPTER I.\nThe Ship\n\nIt was dark.\n\n"
                "*** END OF THE PROJECT'S EBOOK SALT AND STONE ***\n\nSection 1. General Terms of Use.\n",
       "\nCHAPTER I.\nThe Ship\n\nIt was dark.\n", "Salt and Stone A Tale of the Harbour", "Ann Lee"},
      {"older markers, no end", "Title: Salt\nAuthor: Bo Chan\n***START OF THIS EBOOK SALT***\nIt was dark.\n",
       "It was dark.", "Salt", "Bo Chan"},
      {"no header fields", "*** START OF THE E-BOOK ***\nIt was dark.\n*** END OF THE E-BOOK ***\n", "It was dark.",
       std::nullopt, std::nullopt},
      {"no start marker: the text as it is", "Title: Notes\nIt was dark.\n*** END OF THE EBOOK ***\nLicence.\n",
       "Title: Notes\nIt was dark.\n*** END OF THE EBOOK ***\nLicence.\n", std::nullopt, std::nullopt},
      {"a marker must name the book", "*** START OF THE DAY ***\nIt was dark.\n",
       "*** START OF THE DAY ***\nIt was dark.\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Text, title and author are checked one by one, so that a failure shows which of them went
    // wrong.
    UnwrappedBook b = unwrap_public_domain_text(c.text);
    EXPECT_EQ(b.text, c.book) << c.what;
    EXPECT_EQ(b.title, c.title) << c.what;
    EXPECT_EQ(b.author, c.author) << c.what;
  }
}

}  // namespace
}  // namespace qlm::manuscript

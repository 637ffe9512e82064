/*
 * Feeds small in-memory strings to the functions that decode raw markup into UTF-8 and strip marks
 * and control characters from text. Each test compares exact results and shares no state, so a
 * case can be added on its own. The two decoders make different promises: one may refuse its input
 * with nullopt, the other returns text for every case here.
 */
#include "book_text/body_text.hpp"

#include <gtest/gtest.h>

namespace qlm {
namespace {

TEST(UnmarkBodyLine, OnlyLinesThatCouldPassForHeadingsChange) {
  // A mark goes only when white space and then some text follow it, so "#!/bin/sh", "#hashtag" and
  // a bare "#" stay. Repeated marks go together, since "# # nested marks" stripped once would
  // still read as a heading. White space before the mark is kept.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"# apt-get update", "apt-get update"},
      {"## Install the package", "Install the package"},
      {"   # indented comment", "   indented comment"},
      {"#\tTabbed", "Tabbed"},
      {"# # nested marks", "nested marks"},
      {"\u00A0### after a no-break space", "\u00A0after a no-break space"},
      {"#!/bin/sh", "#!/bin/sh"},
      {"#hashtag", "#hashtag"},
      {"#", "#"},
      {"#   ", "#   "},
      {"Issue #5 is open", "Issue #5 is open"},
      {"", ""},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(unmark_body_line(line), want) << line;
  // Lines are judged one by one, and the joined text gains no line feed at its end.
  EXPECT_EQ(unmark_body_lines("Run this:\n# make install\nthen\n## done"), "Run this:\nmake install\nthen\ndone");
}

TEST(RemoveControlChars, KeepsTabAndLineFeedOnly) {
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and "f" is one. U+0085 and U+009F are removed as control characters, while U+00A0, just past
  // that range, stays.
  EXPECT_EQ(remove_control_chars("a\tb\nc\rd\fe\x01" "f\x7Fg\u0085h\u009Fi\u00A0j"),
            "a\tb\ncdefghi\u00A0j");
  // The dash is the bytes E2 80 94; a filter working on single bytes would take the last two for
  // control characters and break it.
  EXPECT_EQ(remove_control_chars("caf\u00E9 \u2014 ok"), "caf\u00E9 \u2014 ok");
}

TEST(MarkupBytesToUtf8, ConvertsDeclaredEncodings) {
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<std::string> want;
  };
  // The UTF-16 inputs pass their length (10 and 8 bytes) because a plain literal would end at its
  // first NUL. Decoding leaves the declaration's text as it was, even though the result is now
  // UTF-8.
  const std::vector<Case> cases = {
      {"utf-8 as it is", "<?xml version=\"1.0\"?><p>Caf\u00E9</p>", "<?xml version=\"1.0\"?><p>Caf\u00E9</p>"},
      {"latin-1 declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p>Caf\xE9 \x93quoted\x94</p>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><p>Caf\u00E9 \u201Cquoted\u201D</p>"},
      {"windows-1252 in a meta tag", "<html><head><meta charset=\"windows-1252\"/></head><p>\x80 5</p></html>",
       "<html><head><meta charset=\"windows-1252\"/></head><p>\u20AC 5</p></html>"},
      {"utf-16 with a byte-order mark", std::string("\xFF\xFE<\0p\0>\0\xE9\0", 10), "<p>\u00E9"},
      {"utf-16 big-endian without a mark", std::string("\0<\0p\0>\0\xE9", 8), "<p>\u00E9"},
      {"not utf-8 and nothing declared", "<p>Caf\xE9</p>", std::nullopt},
      {"claims utf-8 but is not", "<?xml version=\"1.0\" encoding=\"utf-8\"?><p>\xE9</p>", std::nullopt},
      {"an encoding nobody knows", "<?xml version=\"1.0\" encoding=\"x-martian\"?><p>\xE9</p>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(markup_bytes_to_utf8(c.bytes), c.want) << c.label;
}

// Web pages are read in the character set they are written in: a mark, then the answer's
// charset, then the page's own declaration, then UTF-8 when the bytes are UTF-8, else
// Windows-1252.
TEST(PageBytesToUtf8, TheCharacterSetAPageIsWrittenIn) {
  // Bytes 80, 93 and 94 are control codes in strict ISO-8859-1 but printable in Windows-1252, so
  // they show which table was used.
  const std::string latin1_body = "<p>Caf\xE9 \x93quoted\x94 \x80 5</p>";
  const std::string read_as_1252 = "<p>Caf\u00E9 \u201Cquoted\u201D \u20AC 5</p>";
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<std::string_view> transport;
    std::string want;
  };
  // A byte-order mark outranks the answer's charset and is dropped from the result. E2 82 is a
  // three-byte character missing its last byte: it becomes one U+FFFD, and the page still counts
  // as UTF-8 instead of falling back to Windows-1252.
  const std::vector<Case> cases = {
      {"windows-1252 named by the answer", latin1_body, "windows-1252", read_as_1252},
      {"ISO-8859-1 named by the answer, read as its superset", latin1_body, "ISO-8859-1", read_as_1252},
      {"a label in quotes and capitals", latin1_body, "\"Latin1\"", read_as_1252},
      {"another name of Latin-1", latin1_body, "ISO_8859-1:1987", read_as_1252},
      {"a meta charset", "<meta charset=windows-1252>" + latin1_body, std::nullopt,
       "<meta charset=windows-1252>" + read_as_1252},
      {"a meta http-equiv Content-Type",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">" + latin1_body, std::nullopt,
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">" + read_as_1252},
      {"nothing declared and not UTF-8", latin1_body, std::nullopt, read_as_1252},
      {"an unknown label passed over", latin1_body, "x-martian", read_as_1252},
      {"KOI8-R named by the answer", "<p>\xF0\xD2\xC9\xD7\xC5\xD4</p>", "koi8-r",
       "<p>\u041F\u0440\u0438\u0432\u0435\u0442</p>"},
      {"UTF-8 with nothing declared", "<p>Caf\u00E9</p>", std::nullopt, "<p>Caf\u00E9</p>"},
      {"the answer's charset before the page's", "<meta charset=iso-8859-1><p>Caf\u00E9</p>", "utf-8",
       "<meta charset=iso-8859-1><p>Caf\u00E9</p>"},
      {"declared UTF-8 with a stray byte", "<p>Caf\xE9</p>", "utf-8", "<p>Caf\uFFFD</p>"},
      {"a meta naming UTF-16 in an ASCII-readable page", "<meta charset=utf-16><p>Caf\u00E9</p>", std::nullopt,
       "<meta charset=utf-16><p>Caf\u00E9</p>"},
      {"UTF-8 cut inside its last character", "<p>Caf\u00E9 \u20AC" + std::string("\xE2\x82"), std::nullopt,
       "<p>Caf\u00E9 \u20AC\uFFFD"},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF<p>\u00E9</p>", "windows-1252", "<p>\u00E9</p>"},
      {"UTF-16 with a byte-order mark", std::string("\xFF\xFE<\0p\0>\0\xE9\0", 10), std::nullopt, "<p>\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_bytes_to_utf8(c.bytes, c.transport), c.want) << c.label;
}

}  // namespace
}  // namespace qlm

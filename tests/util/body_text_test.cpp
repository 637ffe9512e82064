/*
 * Pins down three text clean-ups with tables of input and wanted output: taking heading marks off
 * body lines, dropping control characters, and turning markup bytes of various encodings into
 * UTF-8. The functions are called directly and share no state.
 */
#include "util/body_text.hpp"

#include <gtest/gtest.h>

namespace qlm {
namespace {

// A run of # counts as a mark when white space and then some text follow it, so #hashtag and a
// lone # stay. Leading space is kept, and repeated marks as in "# # nested marks" all go.
TEST(UnmarkBodyLine, OnlyLinesThatCouldPassForHeadingsChange) {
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
  EXPECT_EQ(unmark_body_lines("Run this:\n# make install\nthen\n## done"), "Run this:\nmake install\nthen\ndone");
}

TEST(RemoveControlChars, KeepsTabAndLineFeedOnly) {
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and f is one.
  EXPECT_EQ(remove_control_chars("a\tb\nc\rd\fe\x01" "f\x7Fg\u0085h\u009Fi\u00A0j"),
            "a\tb\ncdefghi\u00A0j");
  EXPECT_EQ(remove_control_chars("caf\u00E9 \u2014 ok"), "caf\u00E9 \u2014 ok");
}

TEST(MarkupBytesToUtf8, ConvertsDeclaredEncodings) {
  struct Case {
    const char* label;
    std::string bytes;
    std::optional<std::string> want;
  };
  // A page declared as ISO-8859-1 is read as windows-1252, which is why bytes 93 and 94 become
  // curly quotes. The UTF-16 rows give their length, since a plain literal would end at the first
  // zero byte. The declaration itself is left as written.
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

}  // namespace
}  // namespace qlm

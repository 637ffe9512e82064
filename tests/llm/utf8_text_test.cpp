/*
 * Checks the UTF-8 text helpers for decoding, white space and cutting against fixed byte strings;
 * the calls share no state, so cases can be added in any order.
 */
#include "llm/utf8_text.hpp"

#include <gtest/gtest.h>

namespace qlm::llm {
namespace {

TEST(Utf8Text, LossyDecodingReplacesEachInvalidPart) {
  // ED cannot be followed by A0, so in ED A0 80 the three bytes are replaced one by one, while E2
  // 80 is a valid start cut short and gives a single mark.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"cut \xE2\x80", "cut \xEF\xBF\xBD"},                     // truncated sequence: one replacement
      {"\xE2\x80(", "\xEF\xBF\xBD("},                            // broken in the middle
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is never valid
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf8_lossy(in), out);
}

TEST(Utf8Text, WhiteSpaceIsUnicodeWhiteSpace) {
  EXPECT_EQ(collapse_whitespace("  one\t\ttwo\r\n three\xC2\xA0" "four\xE3\x80\x80 five\xE2\x80\xA8"),
            "one two three four five");
  EXPECT_EQ(collapse_whitespace(" \n\t "), "");
  EXPECT_EQ(trim_unicode("\xE2\x80\x83 x y \xC2\x85"), "x y");
  EXPECT_TRUE(is_blank("\xC2\xA0 \n"));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(Utf8Text, TakeCharsNeverCutsACharacter) {
  EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars("abc", 10), "abc");
  EXPECT_EQ(take_chars("abc", 0), "");
}

}  // namespace
}  // namespace qlm::llm

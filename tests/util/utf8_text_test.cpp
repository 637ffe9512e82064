#include "util/utf8_text.hpp"

#include <gtest/gtest.h>

namespace qlm {
namespace {

TEST(Utf8Text, Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  std::vector<Case> cases = {
      {"", true},
      {"plain", true},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
      {std::string("a\0b", 3), true},
      {"caf\xE9", false},           // Latin-1
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xC3", false},              // cut short
      {"abc\xE2\x82", false},       // cut short after ASCII
      {"\x80", false},              // lone continuation
      {"eight ascii bytes then \xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8Text, LossyDecodingReplacesEachInvalidPart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"cut \xE2\x80", "cut \xEF\xBF\xBD"},                     // truncated sequence: one replacement
      {"\xE2\x80(", "\xEF\xBF\xBD("},                            // broken in the middle
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is never valid
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

TEST(Utf8Text, CharactersOneAtATime) {
  EXPECT_EQ(char_count("a\xff" "é💡"), 4u);  // an invalid byte counts as one character
  EXPECT_EQ(decode_utf8("a\xff" "é"), (std::u32string{U'a', 0xFFFD, U'é'}));
  EXPECT_EQ(encode_utf8(std::u32string{U'é', 0xD800, U'💡'}), "é\uFFFD💡");  // a surrogate cannot be written
  EXPECT_EQ(first_char("été"), U'é');
  EXPECT_EQ(last_char("caf\xC3\xA9"), U'é');
  EXPECT_EQ(last_char("caf\xC3"), 0xFFFDu);
  EXPECT_EQ(first_char(""), 0u);
  EXPECT_EQ(last_char(""), 0u);
}

TEST(Utf8Text, BoundariesNeverCutACharacter) {
  const std::string s = "a\xF0\x9F\x98\x80z";  // a, 4-byte emoji, z
  EXPECT_EQ(floor_char_boundary(s, 0), 0u);
  EXPECT_EQ(floor_char_boundary(s, 1), 1u);
  for (size_t i = 2; i <= 4; ++i) EXPECT_EQ(floor_char_boundary(s, i), 1u) << i;
  EXPECT_EQ(floor_char_boundary(s, 5), 5u);
  EXPECT_EQ(floor_char_boundary(s, 99), s.size());

  EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(take_chars("abc", 10), "abc");
  EXPECT_EQ(take_chars("abc", 0), "");
}

}  // namespace
}  // namespace qlm

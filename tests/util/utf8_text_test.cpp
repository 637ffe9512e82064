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
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xC3", false},              // cut short
      {"\x80", false},              // lone continuation
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8Text, FloorBoundaryAndTrim) {
  const std::string s = "a\xF0\x9F\x98\x80z";  // a, 4-byte emoji, z
  EXPECT_EQ(floor_char_boundary(s, 0), 0u);
  EXPECT_EQ(floor_char_boundary(s, 1), 1u);
  for (size_t i = 2; i <= 4; ++i) EXPECT_EQ(floor_char_boundary(s, i), 1u) << i;
  EXPECT_EQ(floor_char_boundary(s, 5), 5u);
  EXPECT_EQ(floor_char_boundary(s, 99), s.size());

  EXPECT_EQ(trim_white_space(" \t\xE2\x80\xA8x y\xE3\x80\x80\xC2\xA0\n"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx") << "zero-width space is not White_Space";
  EXPECT_EQ(trim_white_space(" \xC2\x85 "), "");
}

}  // namespace
}  // namespace qlm

/*
 * Pins down the Unicode helpers: UTF-8 validation and repair, character properties, case mapping,
 * and white space handling. Expected values are literals, so each check stands by itself.
 */
#include "manuscript/unicode_text.hpp"

#include <gtest/gtest.h>

namespace qlm::manuscript {
namespace {

TEST(UnicodeText, Utf8Validity) {
  // The last case passes its length explicitly, because a plain literal would end at the NUL and
  // test only "a".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain ascii text", true},        {"caf\xc3\xa9 \xf0\x9f\x92\xa1", true},
      {"caf\xe9", false},                {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},           // a surrogate
      {"\xf4\x90\x80\x80", false},       // above U+10FFFF
      {"abc\xe2\x82", false},            // cut short
      {std::string("a\0b", 3), true},
  };
  for (const auto& [s, ok] : cases) EXPECT_EQ(is_valid_utf8(s), ok) << s;
  // The literal is split because a hex escape swallows following hex digits: unsplit, "\xffb"
  // would be one oversized escape.
  EXPECT_EQ(to_valid_utf8("a\xff" "b"), "a\uFFFD" "b");
  // Counts characters, not bytes: a, the invalid byte as one, é and the emoji make 4.
  EXPECT_EQ(char_count("a\xff" "é💡"), 4u);
}

TEST(UnicodeText, PropertiesAndCase) {
  EXPECT_TRUE(is_alphabetic(U'ß'));
  EXPECT_TRUE(is_numeric(U'½'));
  EXPECT_TRUE(is_numeric(U'\u2167'));  // a Roman-numeral character
  EXPECT_FALSE(is_alphanumeric(U'_'));
  EXPECT_TRUE(is_uppercase(U'É'));
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_white_space(U'\u2003'));
  EXPECT_FALSE(is_white_space(U'\u200B'));  // zero-width space is no white space
  // Lowercasing can lengthen text: İ becomes i plus a combining dot above.
  EXPECT_EQ(to_lower("ÉTÉ İ"), "été i\u0307");
  EXPECT_EQ(to_upper(U'ß'), "SS");
  EXPECT_EQ(to_upper(U'é'), "É");
}

TEST(UnicodeText, TrimAndWords) {
  EXPECT_EQ(trim("\u00A0 \t word word \u3000\n"), "word word");
  EXPECT_EQ(trim_end("x \xff"), "x \xff");  // an invalid byte is not white space
  EXPECT_EQ(split_whitespace("  a\u2003b\n\nc "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(collapse_whitespace(" a \n b\t"), "a b");
  EXPECT_EQ(replace_all_text("a.b.c", ".", " dot "), "a dot b dot c");
}

}  // namespace
}  // namespace qlm::manuscript

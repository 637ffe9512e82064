#include "util/unicode_text.hpp"

#include <gtest/gtest.h>

namespace qlm {
namespace {

TEST(UnicodeText, PropertiesAndCase) {
  EXPECT_TRUE(is_alphabetic(U'ß'));
  EXPECT_TRUE(is_numeric(U'½'));
  EXPECT_TRUE(is_numeric(U'\u2167'));  // a Roman-numeral character
  EXPECT_FALSE(is_alphanumeric(U'_'));
  EXPECT_TRUE(is_uppercase(U'É'));
  EXPECT_TRUE(is_lowercase(U'ß'));
  EXPECT_FALSE(is_lowercase(U'É'));
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_white_space(U'\u2003'));
  EXPECT_TRUE(is_white_space(U'\u0085'));
  EXPECT_FALSE(is_white_space(U'\u200B'));  // zero-width space is no white space
  EXPECT_EQ(to_lower("ÉTÉ İ"), "été i\u0307");
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma in context
  EXPECT_EQ(to_upper(U'ß'), "SS");
  EXPECT_EQ(to_upper(U'é'), "É");
  EXPECT_EQ(fold_case(U'Σ'), fold_case(U'ς'));
  EXPECT_EQ(ascii_lower("ÉTÉ Title"), "ÉtÉ title");  // only A-Z change
}

// The ASCII trim takes only the bytes of its set; the Unicode trim goes further.
TEST(UnicodeText, AsciiTrimKeepsToItsSet) {
  struct Case {
    const char* name;
    std::string in;
    std::string_view set;
    std::string want;
  } cases[] = {
      {"all six ASCII spaces", " \t\n\v\f\rx y\r\n", kAsciiWhitespace, "x y"},
      {"inside stays", "  a \t b  ", kAsciiWhitespace, "a \t b"},
      {"only spaces", " \t\r\n", kAsciiWhitespace, ""},
      {"empty", "", kAsciiWhitespace, ""},
      {"no-break space is not ASCII", "\xC2\xA0x\xC2\xA0", kAsciiWhitespace, "\xC2\xA0x\xC2\xA0"},
      {"invalid bytes stay", "\xff x \xfe", kAsciiWhitespace, "\xff x \xfe"},
      {"HTTP white space is space and tab", "\t bytes=0-1 \r", kHttpWhitespace, "bytes=0-1 \r"},
      {"HTTP keeps a form feed", "\f gzip\t", kHttpWhitespace, "\f gzip"},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_trim(c.in, c.set), c.want) << c.name;
  EXPECT_EQ(ascii_trim("\t x \n"), "x") << "the ASCII set is the default";
  EXPECT_EQ(unicode_trim("\xC2\xA0x\xC2\xA0"), "x");
}

TEST(UnicodeText, TrimAndWords) {
  EXPECT_EQ(unicode_trim("\u00A0 \t word word \u3000\n"), "word word");
  EXPECT_EQ(unicode_trim(" \t\xE2\x80\xA8x y\xE3\x80\x80\xC2\xA0\n"), "x y");
  EXPECT_EQ(unicode_trim("\xE2\x80\x83 x y \xC2\x85"), "x y");
  EXPECT_EQ(unicode_trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx") << "zero-width space is not White_Space";
  EXPECT_EQ(unicode_trim(" \xC2\x85 "), "");
  EXPECT_EQ(unicode_trim_end("x \xff"), "x \xff");  // an invalid byte is not white space
  EXPECT_TRUE(is_blank("\xC2\xA0 \n"));
  EXPECT_FALSE(is_blank(" . "));
  EXPECT_EQ(split_whitespace("  a\u2003b\n\nc "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(collapse_whitespace(" a \n b\t"), "a b");
  EXPECT_EQ(collapse_whitespace("  one\t\ttwo\r\n three\xC2\xA0" "four\xE3\x80\x80 five\xE2\x80\xA8"),
            "one two three four five");
  EXPECT_EQ(collapse_whitespace(" \n\t "), "");
  EXPECT_EQ(replace_all_text("a.b.c", ".", " dot "), "a dot b dot c");
}

TEST(UnicodeText, AlnumLowercase) {
  EXPECT_EQ(alnum_lowercase("Chapter 1: The Beginning!"), "chapter1thebeginning");
  EXPECT_EQ(alnum_lowercase("ÉTÉ — Ⅻ ½"), "étéⅻ½");
  EXPECT_EQ(alnum_lowercase("İ"), "i\u0307");  // full mapping: one letter, two characters
  EXPECT_EQ(alnum_lowercase("--- ..."), "");
}

// The line rule every reader of tool output and text shares: line feeds split, one carriage
// return before a feed (or at the end) goes, and a final feed starts no further line.
TEST(UnicodeText, TextLines) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"\n", {""}},
      {"one\n\ntwo", {"one", "", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\r", {"one"}},
      {"one\r\r\n", {"one\r"}},
      {"a\rb\n", {"a\rb"}},
      {"\n\n", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(text_lines(c.text), c.lines) << "text: " << c.text;
}

TEST(UnicodeText, ControlCharactersBecomeSpaces) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain caf\u00e9 \u2192 text", "plain caf\u00e9 \u2192 text"},
      {std::string("a\0b\tc\nd\re\x1b[0m\x7f", 14), "a b c d e [0m "},
      {"C1: \xc2\x85 \xc2\x9b end", "C1:     end"},
      {"lines \u2028 and \u2029 too", "lines   and   too"},
      {"invalid \xc2 and \xe2\x80 stay", "invalid \xc2 and \xe2\x80 stay"},
  };
  for (const auto& c : cases) EXPECT_EQ(control_chars_as_spaces(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qlm

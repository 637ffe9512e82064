/*
 * Checks that numbers, spoken or written, are brought to one token form, a "#" followed by the
 * value in digits, so that both spellings can be compared. Two tables test the single-word
 * lookups, which give a class and a value; the phrase tests all go through one helper that calls
 * normalize_numbers and compares both the tokens and the index map. A reference, the manuscript's
 * tokens already in "#" form, settles joins that could be read two ways, such as year halves and
 * digit groups. The last test covers values at and beyond the 64-bit limit.
 */
#include "faithfulness/number_words.hpp"

#include <gtest/gtest.h>

namespace qlm::faithfulness {
namespace {

using Tokens = std::vector<std::string>;
using Map = std::vector<size_t>;

// Lookup is by exact lowercase word, so "Seven" is no number, and "billion" is the largest scale
// tried that is known. "hundred" carries the value 0: its class alone says what it does to a
// phrase.
TEST(ParseNumberWord, ClassesAndValues) {
  using C = NumberClass;
  struct Case {
    std::string word;
    NumberWord expected;
  } cases[] = {
      {"zero", {C::Units, 0}},
      {"nine", {C::Units, 9}},
      {"ten", {C::Teens, 10}},
      {"nineteen", {C::Teens, 19}},
      {"twenty", {C::Tens, 20}},
      {"ninety", {C::Tens, 90}},
      {"hundred", {C::Hundred, 0}},
      {"thousand", {C::Scale, 1000}},
      {"million", {C::Scale, 1000000}},
      {"billion", {C::Scale, 1000000000}},
      {"Seven", {C::None, 0}},
      {"trillion", {C::None, 0}},
      {"", {C::None, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number_word(c.word), c.expected) << c.word;
}

struct Case {
  const char* name;
  Tokens in;
  // In the tables below, {} here means no reference at all, not an empty one, and reaches
  // normalize_numbers as a null pointer.
  std::optional<Tokens> reference;
  Tokens out;
  // One entry per input token, giving the index of the output token it went into. Absorbed words
  // count too: in "one hundred and five" all four entries are 0.
  Map map;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    NumberedTokens got = normalize_numbers(c.in, c.reference ? &*c.reference : nullptr);
    EXPECT_EQ(got.tokens, c.out) << c.name;
    EXPECT_EQ(got.index_map, c.map) << c.name;
  }
}

TEST(NormalizeNumbers, SpokenNumbers) {
  // A phrase grows while each word can follow the last: 2 x 1000 + 3 x 100 = 2300, but "eighty"
  // cannot follow "nineteen", so #19 and #84 stay apart. "and" is absorbed only inside an open
  // number with a number word after it. "hundred" or "million" with no number before it stays a
  // word, and a sign word is swallowed only directly before a number, leaving no sign in the
  // token.
  check({
      {"tens and units", {"twenty", "three"}, {}, {"#23"}, {0, 0}},
      {"hundred and", {"one", "hundred", "and", "five"}, {}, {"#105"}, {0, 0, 0, 0}},
      {"thousands", {"two", "thousand", "three", "hundred"}, {}, {"#2300"}, {0, 0, 0, 0}},
      {"a year is two numbers", {"nineteen", "eighty", "four"}, {}, {"#19", "#84"}, {0, 1, 1}},
      {"scale", {"three", "million"}, {}, {"#3000000"}, {0, 0}},
      {"zero never follows tens", {"twenty", "zero"}, {}, {"#20", "#0"}, {0, 1}},
      {"and without a number after stays",
       {"a", "hundred", "and", "one"},
       {},
       {"a", "hundred", "and", "#1"},
       {0, 1, 2, 3}},
      {"and after hundred then a word", {"one", "hundred", "and", "then"}, {}, {"#100", "and", "then"}, {0, 0, 1, 2}},
      {"units do not follow units", {"three", "four"}, {}, {"#3", "#4"}, {0, 1}},
      {"scale after scale ends", {"one", "thousand", "million"}, {}, {"#1000", "million"}, {0, 0, 1}},
      {"hundred alone is a word", {"hundred"}, {}, {"hundred"}, {0}},
      {"sign word absorbed", {"minus", "five"}, {}, {"#5"}, {0, 0}},
      {"negative before digits", {"negative", "12"}, {}, {"#12"}, {0, 0}},
      {"sign before hundred stays", {"minus", "hundred"}, {}, {"minus", "hundred"}, {0, 1}},
      {"sign at the end stays", {"minus"}, {}, {"minus"}, {0}},
  });
}

TEST(NormalizeNumbers, DigitsGroupsPointAndOtherTokens) {
  // A group of exactly three digits joins the number before it, 1 x 1000 + 200 = 1200, when there
  // is no reference or when the reference holds the joined value. "point" vanishes only with a
  // number on both sides, and its map entry then goes to the number before it.
  check({
      {"thousands group on the manuscript side", {"1", "200"}, {}, {"#1200"}, {0, 0}},
      {"two groups", {"1", "200", "300"}, {}, {"#1200300"}, {0, 0, 0}},
      {"group joins when the manuscript has it", {"1", "200"}, Tokens{"#1200"}, {"#1200"}, {0, 0}},
      {"group stays apart otherwise", {"1", "200"}, Tokens{"#1", "#200"}, {"#1", "#200"}, {0, 1}},
      {"a group has exactly three digits", {"1", "2000"}, {}, {"#1", "#2000"}, {0, 1}},
      {"leading zeros", {"007"}, {}, {"#7"}, {0}},
      {"point between numbers", {"3", "point", "5"}, {}, {"#3", "#5"}, {0, 0, 1}},
      {"point before a number word", {"3", "point", "five"}, {}, {"#3", "#5"}, {0, 0, 1}},
      {"point at the start", {"point", "5"}, {}, {"point", "#5"}, {0, 1}},
      {"point after a word", {"the", "point", "5"}, {}, {"the", "point", "#5"}, {0, 1, 2}},
      {"point before a word", {"3", "point", "made"}, {}, {"#3", "point", "made"}, {0, 1, 2}},
      {"point at the end", {"3", "point"}, {}, {"#3", "point"}, {0, 1}},
      {"curly apostrophe becomes straight", {"don\u2019t"}, {}, {"don't"}, {0}},
      {"empty", {}, {}, {}, {}},
  });
}

// Ordinals share the classes and values of the plain numbers, so they can end the same phrases.
// Plain number words are refused here, which keeps the two lookups apart.
TEST(ParseOrdinalWord, ClassesAndValues) {
  using C = NumberClass;
  struct Case {
    std::string word;
    std::optional<NumberWord> expected;
  } cases[] = {
      {"first", NumberWord{C::Units, 1}},
      {"ninth", NumberWord{C::Units, 9}},
      {"tenth", NumberWord{C::Teens, 10}},
      {"twelfth", NumberWord{C::Teens, 12}},
      {"twentieth", NumberWord{C::Tens, 20}},
      {"ninetieth", NumberWord{C::Tens, 90}},
      {"hundredth", NumberWord{C::Hundred, 0}},
      {"thousandth", NumberWord{C::Scale, 1000}},
      {"zeroth", std::nullopt},
      {"firsts", std::nullopt},
      {"First", std::nullopt},
      {"one", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ordinal_word(c.word), c.expected) << c.word;
}

// The ways a number is read aloud meet the way it is written: years in two halves (when
// the manuscript has the year), ordinals in digits and in words, decimals digit by digit.
TEST(NormalizeNumbers, YearsOrdinalsAndDecimals) {
  const Tokens year{"#1995"};
  // Year halves join only if the reference has the result: 19 x 100 + 95 = 1995, otherwise #19 and
  // #95. "nineteen hundred" needs no reference, being 19 x 100. An ordinal ending is worked out
  // from the value, so "3th" becomes #3rd and 111 takes "th". Digits after "point" are strung
  // together, 1 and 4 giving #14, and a leading "oh" drops out as zeros do in "007".
  check({
      {"year in halves, manuscript has it", {"nineteen", "ninety", "five"}, year, {"#1995"}, {0, 0, 0}},
      {"year in halves, manuscript lacks it", {"nineteen", "ninety", "five"}, Tokens{"#19"}, {"#19", "#95"}, {0, 1, 1}},
      {"year in halves without a manuscript", {"nineteen", "ninety", "five"}, {}, {"#19", "#95"}, {0, 1, 1}},
      {"twenty ten", {"twenty", "ten"}, Tokens{"#2010"}, {"#2010"}, {0, 0}},
      {"twenty twenty four", {"in", "twenty", "twenty", "four"}, Tokens{"in", "#2024"}, {"in", "#2024"}, {0, 1, 1, 1}},
      {"nineteen oh five", {"nineteen", "oh", "five"}, Tokens{"#1905"}, {"#1905"}, {0, 0, 0}},
      {"oh without the year stays", {"nineteen", "oh", "five"}, Tokens{"#19"}, {"#19", "oh", "#5"}, {0, 1, 2}},
      {"nineteen hundred", {"nineteen", "hundred"}, {}, {"#1900"}, {0, 0}},
      {"two thousand and five", {"two", "thousand", "and", "five"}, {}, {"#2005"}, {0, 0, 0, 0}},
      {"no year across a hundred",
       {"six", "hundred", "seventeen", "boats"},
       Tokens{"#617"},
       {"#617", "boats"},
       {0, 0, 0, 1}},
      {"digits with an ordinal ending",
       {"the", "3rd", "and", "21st"},
       {},
       {"the", "#3rd", "and", "#21st"},
       {0, 1, 2, 3}},
      {"ending made from the value",
       {"11th", "12th", "13th", "111th", "2nd", "3th"},
       {},
       {"#11th", "#12th", "#13th", "#111th", "#2nd", "#3rd"},
       {0, 1, 2, 3, 4, 5}},
      {"ordinal words",
       {"third", "twenty", "first", "one", "hundred", "and", "second"},
       {},
       {"#3rd", "#21st", "#102nd"},
       {0, 1, 1, 2, 2, 2, 2}},
      {"one hundredth", {"one", "hundredth", "time"}, {}, {"#100th", "time"}, {0, 0, 1}},
      {"an ordinal closes its number", {"first", "three"}, {}, {"#1st", "#3"}, {0, 1}},
      {"hundredth alone is a word", {"hundredth"}, {}, {"hundredth"}, {0}},
      {"decimals digit by digit", {"three", "point", "one", "four"}, {}, {"#3", "#14"}, {0, 0, 1, 1}},
      {"a decimal's leading zero", {"three", "point", "oh", "five"}, {}, {"#3", "#5"}, {0, 0, 1, 1}},
      {"decimal then a scale word", {"three", "point", "five", "million"}, {}, {"#3", "#5", "million"}, {0, 0, 1, 2}},
      {"written decimal", {"3", "14"}, {}, {"#3", "#14"}, {0, 1}},
      {"thousands grouping", {"one", "thousand", "two", "hundred"}, Tokens{"#1200"}, {"#1200"}, {0, 0, 0, 0}},
      {"twelve hundred", {"twelve", "hundred"}, Tokens{"#1200"}, {"#1200"}, {0, 0}},
  });
}

// Numbers past 64 bits: digits keep their text, and a spoken phrase ends before the word
// that would overflow, so a recogniser stuck repeating "one hundred" gives finite tokens.
TEST(NormalizeNumbers, NeverOverflows) {
  // Each further "one hundred" adds 1 and multiplies by 100: 100, 10100, 1010100 and so on. After
  // 19 words the value has 19 digits, and another "hundred" would pass 64 bits, so word 19 is left
  // as a plain word and the last four start afresh as 10100.
  Tokens loop;
  for (int i = 0; i < 12; ++i) loop.insert(loop.end(), {"one", "hundred"});
  Map loop_map(24, 0);
  loop_map[19] = 1;
  for (size_t k = 20; k < 24; ++k) loop_map[k] = 2;

  // Every "ninety nine hundred" adds 99 and multiplies by 100. Four rounds give 9999999900, which
  // times a billion still fits in 64 bits; five give 999999999900, which does not, so the final
  // "billion" becomes a token of its own at index 15.
  Tokens scale;
  for (int i = 0; i < 5; ++i) scale.insert(scale.end(), {"ninety", "nine", "hundred"});
  Tokens four_groups(scale.begin(), scale.begin() + 12);
  four_groups.push_back("billion");
  scale.push_back("billion");
  Map scale_map(16, 0);
  scale_map[15] = 1;

  // The first value is 2^64 - 1, the largest that fits. Joining 18446744073709551 and 616 would
  // give exactly 2^64, one too many: without a reference the group is mapped to the first token,
  // whose digits stay as they were, and with a reference lacking the joined number it remains
  // separate.
  check({
      {"largest value fits", {"18446744073709551615"}, {}, {"#18446744073709551615"}, {0}},
      {"one more keeps the digits", {"18446744073709551616"}, {}, {"#18446744073709551616"}, {0}},
      {"group past 64 bits consumed, digits kept", {"18446744073709551", "616"}, {}, {"#18446744073709551"}, {0, 0}},
      {"group past 64 bits left apart with a reference",
       {"18446744073709551", "616"},
       Tokens{"#1"},
       {"#18446744073709551", "#616"},
       {0, 1}},
      {"group after kept digits", {"99999999999999999999", "123"}, {}, {"#99999999999999999999"}, {0, 0}},
      {"repeated one hundred", loop, {}, {"#1010101010101010101", "hundred", "#10100"}, loop_map},
      {"scale within range", four_groups, {}, {"#9999999900000000000"}, Map(13, 0)},
      {"scale that would overflow ends the phrase", scale, {}, {"#999999999900", "billion"}, scale_map},
  });
}

}  // namespace
}  // namespace qlm::faithfulness

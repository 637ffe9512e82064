#pragma once
// Numbers as values: a manuscript writes "1,200" where narration says "twelve hundred" or
// "one thousand two hundred"; both sides' comparison words are rewritten so that every
// number, in digits or in English number words, becomes one token "#<value>".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlm::faithfulness {

enum class NumberClass : uint8_t { Units = 0, Teens = 1, Tens = 2, Hundred = 3, Scale = 4, None = 5 };

struct NumberWord {
  NumberClass cls = NumberClass::None;
  uint64_t value = 0;  // 0-9, 10-19, 20-90, or the scale; 0 for hundred and none
  bool operator==(const NumberWord&) const = default;
};

// The class and value of one lower-case English number word (exact, case-sensitive);
// anything else is None.
NumberWord parse_number_word(std::string_view word);

// The class and value of one lower-case English ordinal word: "first" to "ninth" (units),
// "tenth" to "nineteenth", "twentieth" to "ninetieth", "hundredth", "thousandth",
// "millionth", "billionth"; nothing for any other text.
std::optional<NumberWord> parse_ordinal_word(std::string_view word);

struct NumberedTokens {
  std::vector<std::string> tokens;  // the rewritten tokens
  std::vector<size_t> index_map;    // per input token, the output token it became part of
};

// Every number of the token list as one "#<value>" token: digit runs (with following
// three-digit groups: "1 200" is #1200; with a reference list a group joins only when the
// joined number occurs in it), number-word phrases ("twenty three" is #23, "one hundred
// and five" #105), an absorbed "minus"/"negative" before a number, and "point" between a
// number and a number (absorbed into the one before; the words after it read digit by
// digit, so "point one four" is #14 as the "14" of "3.14" is). Ordinals are "#<value>"
// with their English ending: "3rd", "third" and "three" give #3rd, #3rd and #3, "twenty
// first" #21st. With a reference list, a year read in two halves ("nineteen ninety five",
// "twenty ten", "nineteen oh five") is one number when the reference holds it. Other
// tokens pass through with U+2019 as '. A digit run too large for 64 bits keeps its
// digits ("#" + as written); a number-word phrase ends before a word that would take its
// value past 64 bits.
NumberedTokens normalize_numbers(const std::vector<std::string>& tokens,
                                 const std::vector<std::string>* reference = nullptr);

}  // namespace qlm::faithfulness

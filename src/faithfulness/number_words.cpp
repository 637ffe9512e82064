/*
 * Rewrites numbers in a word list, spoken or in digits, to one "#" form so that a manuscript and a
 * transcript can be compared word by word. A single pass tries the readings in a fixed order, from
 * digits through decimals and spoken phrases to plain words, and each step consumes at least one
 * input word. Every input word is mapped to the output token that took it in. Where a reading is
 * ambiguous, the optional reference words decide whether parts are joined.
 */
#include "faithfulness/number_words.hpp"

#include <array>
#include <limits>
#include <optional>
#include <unordered_set>

#include "util/unicode_text.hpp"

namespace qlm::faithfulness {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects digits only, as all_ascii_digits ensures for its callers; none means the value does not
// fit 64 bits.
std::optional<uint64_t> digits_value(std::string_view s) {
  uint64_t v = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently: v * 10 + d fits
    // exactly when v is at most (kMax - d) / 10.
    if (v > (kMax - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<uint64_t> checked_add(uint64_t a, uint64_t b) {
  if (a > kMax - b) return std::nullopt;
  return a + b;
}
std::optional<uint64_t> checked_mul(uint64_t a, uint64_t b) {
  // The zero test also guards the division.
  if (a != 0 && b > kMax / a) return std::nullopt;
  return a * b;
}

// "hundred" and the scale words cannot open a phrase, so on their own they stay ordinary words.
bool starts_phrase(NumberClass c) {
  return c == NumberClass::Units || c == NumberClass::Teens || c == NumberClass::Tens;
}

// Which word may follow which inside one spoken number: "twenty three" and "three
// hundred" go on, "three four" and "twenty thirty" are two numbers.
bool step_allowed(NumberClass prev, NumberClass next, std::string_view next_word) {
  using C = NumberClass;
  switch (prev) {
    case C::Units:
    case C::Teens: return next == C::Hundred || next == C::Scale;
    case C::Tens: return (next == C::Units && next_word != "zero") || next == C::Scale;
    case C::Hundred: return next == C::Units || next == C::Teens || next == C::Tens || next == C::Scale;
    case C::Scale: return next == C::Units || next == C::Teens || next == C::Tens;
    case C::None: return false;
  }
  return false;
}

std::string number_token(uint64_t v) { return "#" + std::to_string(v); }

// "#1st", "#2nd", "#3rd", "#11th", "#21st": an ordinal's token, its ending made from the value.
std::string ordinal_token(uint64_t v) {
  const uint64_t last_two = v % 100;
  const char* suffix = "th";
  // 11 to 13 keep "th" in every hundred: 111 gives "#111th", but 121 gives "#121st".
  if (last_two < 11 || last_two > 13) {
    switch (v % 10) {
      case 1: suffix = "st"; break;
      case 2: suffix = "nd"; break;
      case 3: suffix = "rd"; break;
      default: break;
    }
  }
  return number_token(v) + suffix;
}

}  // namespace

// Matches whole lower-case words. The value comes from the table position, so the order matters:
// "forty" at index 2 gives 20 + 10 * 2 = 40.
NumberWord parse_number_word(std::string_view w) {
  static constexpr std::array<std::string_view, 10> units = {"zero", "one", "two",   "three", "four",
                                                             "five", "six", "seven", "eight", "nine"};
  static constexpr std::array<std::string_view, 10> teens = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                             "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
  static constexpr std::array<std::string_view, 8> tens = {"twenty", "thirty",  "forty",  "fifty",
                                                           "sixty",  "seventy", "eighty", "ninety"};
  for (size_t i = 0; i < units.size(); ++i)
    if (w == units[i]) return {NumberClass::Units, i};
  for (size_t i = 0; i < teens.size(); ++i)
    if (w == teens[i]) return {NumberClass::Teens, 10 + i};
  for (size_t i = 0; i < tens.size(); ++i)
    if (w == tens[i]) return {NumberClass::Tens, 20 + 10 * i};
  // The value is unused: read_phrase multiplies by 100 on seeing the class.
  if (w == "hundred") return {NumberClass::Hundred, 0};
  if (w == "thousand") return {NumberClass::Scale, 1000};
  if (w == "million") return {NumberClass::Scale, 1000000};
  if (w == "billion") return {NumberClass::Scale, 1000000000};
  return {};
}

std::optional<NumberWord> parse_ordinal_word(std::string_view w) {
  static constexpr std::array<std::string_view, 10> units = {"",      "first", "second",  "third",  "fourth",
                                                             "fifth", "sixth", "seventh", "eighth", "ninth"};
  static constexpr std::array<std::string_view, 10> teens = {"tenth",      "eleventh",  "twelfth",   "thirteenth",
                                                             "fourteenth", "fifteenth", "sixteenth", "seventeenth",
                                                             "eighteenth", "nineteenth"};
  static constexpr std::array<std::string_view, 8> tens = {"twentieth", "thirtieth",  "fortieth",  "fiftieth",
                                                           "sixtieth",  "seventieth", "eightieth", "ninetieth"};
  // Starts at 1 because slot 0 is a filler that keeps index and value equal.
  for (size_t i = 1; i < units.size(); ++i)
    if (w == units[i]) return NumberWord{NumberClass::Units, i};
  for (size_t i = 0; i < teens.size(); ++i)
    if (w == teens[i]) return NumberWord{NumberClass::Teens, 10 + i};
  for (size_t i = 0; i < tens.size(); ++i)
    if (w == tens[i]) return NumberWord{NumberClass::Tens, 20 + 10 * i};
  if (w == "hundredth") return NumberWord{NumberClass::Hundred, 0};
  if (w == "thousandth") return NumberWord{NumberClass::Scale, 1000};
  if (w == "millionth") return NumberWord{NumberClass::Scale, 1000000};
  if (w == "billionth") return NumberWord{NumberClass::Scale, 1000000000};
  return std::nullopt;
}

// `reference` may be null. It is asked before joining digit groups or year halves; without it
// digit groups join freely and year halves stay apart.
NumberedTokens normalize_numbers(const std::vector<std::string>& in, const std::vector<std::string>* reference) {
  NumberedTokens out;
  out.index_map.assign(in.size(), 0);
  const size_t n = in.size();
  // Built on first use, as many inputs need no lookup. It views the strings of `reference`, so
  // call in_reference only when that is not null.
  std::optional<std::unordered_set<std::string_view>> ref_set;
  auto in_reference = [&](const std::string& token) {
    if (!ref_set) ref_set.emplace(reference->begin(), reference->end());
    return ref_set->contains(token);
  };
  auto starts_spoken = [&](size_t k) {
    if (starts_phrase(parse_number_word(in[k]).cls)) return true;
    auto ord = parse_ordinal_word(in[k]);
    return ord && starts_phrase(ord->cls);
  };
  auto is_number_start = [&](size_t k) { return all_ascii_digits(in[k]) || starts_spoken(k); };
  // Tokens [from, to) become the next output token.
  auto emit = [&](std::string token, size_t from, size_t to) {
    // The size before the push is the index the new token will get.
    for (size_t k = from; k < to; ++k) out.index_map[k] = out.tokens.size();
    out.tokens.push_back(std::move(token));
  };

  // A digit after a decimal point, said as a unit word or "oh".
  auto decimal_digit = [&](size_t k) -> std::optional<char> {
    if (in[k] == "oh" || in[k] == "o") return '0';
    const NumberWord nw = parse_number_word(in[k]);
    if (nw.cls != NumberClass::Units) return std::nullopt;
    return static_cast<char>('0' + nw.value);
  };

  // One spoken number from token i (which starts a phrase): its value, the token after it,
  // whether it holds "hundred" or a scale word, and whether it ends on an ordinal word
  // ("twenty first", "one hundredth"), which closes the phrase.
  struct Phrase {
    uint64_t value = 0;
    size_t end = 0;
    bool large = false;
    bool ordinal = false;
  };
  // `group` collects the part below the next scale word and `total` the finished parts: "two
  // thousand three hundred five" goes 2, then total 2000, then group 3, 300, 305, giving 2305.
  auto read_phrase = [&](size_t i) {
    Phrase p;
    uint64_t total = 0, group = 0;
    size_t b = i;
    NumberClass prev = NumberClass::None;
    while (b < n && !p.ordinal) {
      // "hundred and five": the "and" belongs to the phrase when a number word follows.
      size_t at = b;
      if ((prev == NumberClass::Hundred || prev == NumberClass::Scale) && in[b] == "and" && b + 1 < n &&
          starts_spoken(b + 1))
        at = b + 1;
      NumberWord nw = parse_number_word(in[at]);
      bool ordinal = false;
      if (nw.cls == NumberClass::None) {
        auto ord = parse_ordinal_word(in[at]);
        if (!ord) break;
        nw = *ord;
        ordinal = true;
      }
      // The first word is exempt, since no step is allowed from None.
      if (at != i && !step_allowed(prev, nw.cls, in[at])) break;
      // Each step is checked, so a recogniser looping on "one hundred" cannot wrap the
      // value: the phrase ends before the word that would overflow.
      std::optional<uint64_t> new_total = total, new_group = group;
      switch (nw.cls) {
        case NumberClass::Units:
        case NumberClass::Teens:
        case NumberClass::Tens: new_group = checked_add(group, nw.value); break;
        case NumberClass::Hundred: new_group = checked_mul(std::max<uint64_t>(group, 1), 100); break;
        // A scale word multiplies the group alone, then clears it: "one million two thousand" is
        // 1000000 + 2000.
        case NumberClass::Scale:
          if (auto scaled = checked_mul(nw.value, std::max<uint64_t>(group, 1)))
            new_total = checked_add(total, *scaled);
          else new_total.reset();
          new_group = 0;
          break;
        case NumberClass::None: break;
      }
      // The sum is checked too, because the phrase's value adds both parts. Breaking here leaves
      // them as they were before this word.
      if (!new_total || !new_group || !checked_add(*new_total, *new_group)) break;
      total = *new_total;
      group = *new_group;
      if (nw.cls == NumberClass::Hundred || nw.cls == NumberClass::Scale) p.large = true;
      p.ordinal = ordinal;
      prev = nw.cls;
      // Steps past the "and" as well when one was taken in; a phrase that stops leaves that "and"
      // outside.
      b = at + 1;
    }
    p.value = total + group;
    p.end = b;
    return p;
  };

  size_t g = 0;
  bool after_point = false;  // the previous output token took in a decimal "point"
  while (g < n) {
    const std::string w = replace_all_text(in[g], "\u2019", "'");
    // The flag lasts for one token, so only the word right after "point" can start a run of
    // decimals.
    const bool decimals = after_point;
    after_point = false;
    size_t i = g;
    // The sign is absorbed: i points at the number while g stays on the sign, so "minus five"
    // becomes "#5" with both words mapped to it.
    if ((w == "negative" || w == "minus") && g + 1 < n && is_number_start(g + 1)) i = g + 1;

    if (all_ascii_digits(in[i])) {
      std::optional<uint64_t> value = digits_value(in[i]);
      size_t last = i;
      // Groups of three digits are joined, "12 345" to "#12345", but with a reference only when
      // the joined number stands there; otherwise they remain two tokens.
      while (last + 1 < n && in[last + 1].size() == 3 && all_ascii_digits(in[last + 1])) {
        std::optional<uint64_t> candidate;
        if (value)
          if (auto times = checked_mul(*value, 1000)) candidate = checked_add(*times, *digits_value(in[last + 1]));
        if (reference && (!candidate || !in_reference(number_token(*candidate)))) break;
        value = candidate;
        ++last;
      }
      // Conversion drops leading zeros, so "007" becomes "#7".
      emit(value ? number_token(*value) : "#" + in[i], g, last + 1);
      g = last + 1;
      continue;
    }

    // "3rd", "21st", "100th": digits and an ordinal ending.
    if (in[i].size() > 2 && all_ascii_digits(std::string_view(in[i]).substr(0, in[i].size() - 2))) {
      const std::string_view ending = std::string_view(in[i]).substr(in[i].size() - 2);
      if (ending == "st" || ending == "nd" || ending == "rd" || ending == "th") {
        if (auto v = digits_value(std::string_view(in[i]).substr(0, in[i].size() - 2))) {
          // The ending is made anew from the value, so a misheard "1th" becomes "#1st".
          emit(ordinal_token(*v), g, i + 1);
          g = i + 1;
          continue;
        }
      }
    }

    // The digits after a decimal point are read one by one: "point one four" is the "14"
    // of "3.14", "point zero five" the "05" of "3.05".
    if (decimals && decimal_digit(g)) {
      std::string digits;
      size_t b = g;
      for (; b < n; ++b) {
        auto d = decimal_digit(b);
        if (!d) break;
        digits += *d;
      }
      auto v = digits_value(digits);
      // "zero five" gives "#5", the same token the digits "05" get above.
      emit(v ? number_token(*v) : "#" + digits, g, b);
      g = b;
      continue;
    }

    if (starts_spoken(i)) {
      // The first word is known to start a phrase and its value fits, so the phrase takes in at
      // least one word and the loop moves on.
      Phrase p = read_phrase(i);
      uint64_t value = p.value;
      size_t end = p.end;
      // A year read in two halves, "nineteen ninety five", "twenty ten", "nineteen oh
      // five": one number when the manuscript holds it (without a manuscript to ask, two).
      if (reference && !p.large && !p.ordinal && value >= 10 && value <= 99 && end < n) {
        std::optional<uint64_t> second;
        size_t second_end = end;
        // "oh" must be followed by a unit above zero: "nineteen oh five" gives 1905.
        if ((in[end] == "oh" || in[end] == "o") && end + 1 < n &&
            parse_number_word(in[end + 1]).cls == NumberClass::Units && parse_number_word(in[end + 1]).value > 0) {
          second = parse_number_word(in[end + 1]).value;
          second_end = end + 2;
        } else if (starts_phrase(parse_number_word(in[end]).cls)) {
          const Phrase q = read_phrase(end);
          if (!q.large && !q.ordinal && q.value >= 10 && q.value <= 99) {
            second = q.value;
            second_end = q.end;
          }
        }
        if (second && in_reference(number_token(value * 100 + *second))) {
          value = value * 100 + *second;
          end = second_end;
        }
      }
      emit(p.ordinal ? ordinal_token(value) : number_token(value), g, end);
      g = end;
      continue;
    }

    if (w == "point" && !out.tokens.empty() && out.tokens.back().starts_with('#') && g + 1 < n &&
        (is_number_start(g + 1) || decimal_digit(g + 1))) {
      // "point" makes no token of its own but maps to the number before it, so "three point one
      // four" yields "#3" and "#14".
      out.index_map[g] = out.tokens.size() - 1;
      after_point = true;
      ++g;
      continue;
    }
    emit(w, g, g + 1);
    ++g;
  }
  return out;
}

}  // namespace qlm::faithfulness

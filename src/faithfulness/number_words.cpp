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

std::optional<uint64_t> digits_value(std::string_view s) {
  uint64_t v = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(c - '0');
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
  if (a != 0 && b > kMax / a) return std::nullopt;
  return a * b;
}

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

}  // namespace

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
  if (w == "hundred") return {NumberClass::Hundred, 0};
  if (w == "thousand") return {NumberClass::Scale, 1000};
  if (w == "million") return {NumberClass::Scale, 1000000};
  if (w == "billion") return {NumberClass::Scale, 1000000000};
  return {};
}

NumberedTokens normalize_numbers(const std::vector<std::string>& in, const std::vector<std::string>* reference) {
  NumberedTokens out;
  out.index_map.assign(in.size(), 0);
  const size_t n = in.size();
  std::optional<std::unordered_set<std::string_view>> ref_set;
  auto in_reference = [&](const std::string& token) {
    if (!ref_set) ref_set.emplace(reference->begin(), reference->end());
    return ref_set->contains(token);
  };
  auto is_number_start = [&](size_t k) {
    return all_ascii_digits(in[k]) || starts_phrase(parse_number_word(in[k]).cls);
  };
  // Tokens [from, to) become the next output token.
  auto emit = [&](std::string token, size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) out.index_map[k] = out.tokens.size();
    out.tokens.push_back(std::move(token));
  };

  size_t g = 0;
  while (g < n) {
    const std::string w = replace_all_text(in[g], "\u2019", "'");
    size_t i = g;
    if ((w == "negative" || w == "minus") && g + 1 < n && is_number_start(g + 1)) i = g + 1;

    if (all_ascii_digits(in[i])) {
      std::optional<uint64_t> value = digits_value(in[i]);
      size_t last = i;
      while (last + 1 < n && in[last + 1].size() == 3 && all_ascii_digits(in[last + 1])) {
        std::optional<uint64_t> candidate;
        if (value)
          if (auto times = checked_mul(*value, 1000)) candidate = checked_add(*times, *digits_value(in[last + 1]));
        if (reference && (!candidate || !in_reference(number_token(*candidate)))) break;
        value = candidate;
        ++last;
      }
      emit(value ? number_token(*value) : "#" + in[i], g, last + 1);
      g = last + 1;
      continue;
    }

    if (starts_phrase(parse_number_word(in[i]).cls)) {
      uint64_t total = 0, group = 0;
      size_t b = i;
      NumberClass prev = NumberClass::None;
      while (b < n) {
        // "hundred and five": the "and" belongs to the phrase when a number word follows.
        size_t at = b;
        if ((prev == NumberClass::Hundred || prev == NumberClass::Scale) && in[b] == "and" && b + 1 < n &&
            starts_phrase(parse_number_word(in[b + 1]).cls))
          at = b + 1;
        const NumberWord nw = parse_number_word(in[at]);
        if (nw.cls == NumberClass::None) break;
        if (at != i && !step_allowed(prev, nw.cls, in[at])) break;
        // Each step is checked, so a recogniser looping on "one hundred" cannot wrap the
        // value: the phrase ends before the word that would overflow.
        std::optional<uint64_t> new_total = total, new_group = group;
        switch (nw.cls) {
          case NumberClass::Units:
          case NumberClass::Teens:
          case NumberClass::Tens: new_group = checked_add(group, nw.value); break;
          case NumberClass::Hundred: new_group = checked_mul(std::max<uint64_t>(group, 1), 100); break;
          case NumberClass::Scale:
            if (auto scaled = checked_mul(nw.value, std::max<uint64_t>(group, 1)))
              new_total = checked_add(total, *scaled);
            else new_total.reset();
            new_group = 0;
            break;
          case NumberClass::None: break;
        }
        if (!new_total || !new_group || !checked_add(*new_total, *new_group)) break;
        total = *new_total;
        group = *new_group;
        prev = nw.cls;
        b = at + 1;
      }
      emit(number_token(total + group), g, b);
      g = b;
      continue;
    }

    if (w == "point" && !out.tokens.empty() && out.tokens.back().starts_with('#') && g + 1 < n &&
        is_number_start(g + 1)) {
      out.index_map[g] = out.tokens.size() - 1;
      ++g;
      continue;
    }
    emit(w, g, g + 1);
    ++g;
  }
  return out;
}

}  // namespace qlm::faithfulness

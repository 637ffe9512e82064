#include "tts/apply_lexicon.hpp"

#include <algorithm>
#include <cstddef>
#include <map>

#include "util/unicode_text.hpp"

namespace qlm {
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A character that continues a word: a match next to one is part of a longer word.
bool joins_word(char32_t c) { return is_alphanumeric(c) || c == U'\'' || c == U'-' || c == 0x2019; }

struct Entry {
  std::u32string folded;
  std::string replacement;
  size_t chars;
  std::string lower;
};

}  // namespace

std::string apply_lexicon(std::string_view input, const LexiconPairs& lexicon) {
  if (input.empty() || lexicon.empty()) return std::string(input);
  std::vector<Entry> entries;
  for (const auto& [word, spoken] : lexicon) {
    std::string w(unicode_trim(word));
    if (w.empty() || is_blank(spoken) || ascii_iequal(spoken, word)) continue;
    std::u32string cps = decode_utf8(w);
    for (auto& c : cps) c = fold_case(c);
    entries.push_back({cps, spoken, cps.size(), to_lower(w)});
  }
  if (entries.empty()) return std::string(input);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.chars != b.chars) return a.chars > b.chars;
    return a.lower < b.lower;
  });

  std::u32string t = decode_utf8(input);
  std::u32string folded = t;
  for (auto& c : folded) c = fold_case(c);
  std::vector<bool> taken(t.size(), false);
  std::map<size_t, std::pair<size_t, const std::string*>> replaced;  // start -> (length, spoken form)
  for (const Entry& e : entries) {
    size_t n = e.folded.size();
    if (n == 0 || n > t.size()) continue;
    for (size_t i = 0; i + n <= t.size();) {
      bool match = std::equal(e.folded.begin(), e.folded.end(), folded.begin() + static_cast<std::ptrdiff_t>(i)) &&
                   (i == 0 || !joins_word(t[i - 1])) && (i + n == t.size() || !joins_word(t[i + n])) &&
                   std::none_of(taken.begin() + static_cast<std::ptrdiff_t>(i),
                                taken.begin() + static_cast<std::ptrdiff_t>(i + n), [](bool b) { return b; });
      if (!match) {
        ++i;
        continue;
      }
      replaced[i] = {n, &e.replacement};
      std::fill(taken.begin() + static_cast<std::ptrdiff_t>(i), taken.begin() + static_cast<std::ptrdiff_t>(i + n), true);
      i += n;
    }
  }
  if (replaced.empty()) return std::string(input);
  std::string out;
  size_t pos = 0;
  for (const auto& [start, rep] : replaced) {
    out += encode_utf8(std::u32string_view(t).substr(pos, start - pos));
    out += *rep.second;
    pos = start + rep.first;
  }
  out += encode_utf8(std::u32string_view(t).substr(pos));
  return out;
}

}  // namespace qlm

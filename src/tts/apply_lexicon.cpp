/*
 * Replaces lexicon words by matching first and building the output afterwards. Usable pairs become
 * lower-cased patterns that scan the original text in turn and claim the characters they match, so
 * inserted text is never scanned. The matches are then put in text order and joined with the
 * untouched stretches between them. Positions count decoded characters, not bytes, and serve both
 * the text and its lower-cased form.
 */
#include "tts/apply_lexicon.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstddef>

#include "util/unicode_text.hpp"

namespace qlm {
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// A character that continues a word: a match next to one is part of a longer word.
bool joins_word(char32_t c) { return is_alphanumeric(c) || c == U'\'' || c == U'-' || c == 0x2019; }

// One character per character (the first of its lower-case mapping), so positions in the
// matching form are positions in the text: U+0130 becomes i and nothing shifts.
std::u32string matching_form(std::string_view s) {
  std::u32string out = decode_utf8(s);
  for (auto& c : out) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return out;
}

// Borrows the replacement from the caller's pairs, so it must not outlive them.
struct Pattern {
  std::u32string lowered;
  const std::string* replacement;
};

// "NASA" put in place of a word starting upper-case becomes "Nasa", otherwise "nasa". Only a space
// starts a new part: "Ann-Marie" becomes "Ann-marie".
std::string cased_replacement(const std::string& replacement, char32_t first_replaced) {
  bool has_capital = false;
  for (char c : replacement) {
    if (static_cast<unsigned char>(c) >= 0x80) return replacement;
    has_capital = has_capital || (c >= 'A' && c <= 'Z');
  }
  if (!has_capital) return replacement;
  std::string out = ascii_lower(replacement);
  if (is_uppercase(first_replaced)) {
    for (size_t i = 0; i < out.size(); ++i)
      if ((i == 0 || out[i - 1] == ' ') && out[i] >= 'a' && out[i] <= 'z')
        out[i] = static_cast<char>(out[i] - 'a' + 'A');
  }
  return out;
}

struct Match {
  size_t start;
  size_t end;
  std::string replacement;
};

}  // namespace

std::string apply_lexicon(std::string_view input, const LexiconPairs& pairs) {
  if (input.empty() || pairs.empty()) return std::string(input);
  std::vector<Pattern> patterns;
  for (const auto& [pattern, replacement] : pairs) {
    std::string_view p = unicode_trim(pattern), r = unicode_trim(replacement);
    if (p.empty() || r.empty() || ascii_iequal(p, r)) continue;
    // The pattern takes part as stored: only the filter above looks at it trimmed.
    patterns.push_back({matching_form(pattern), &replacement});
  }
  if (patterns.empty()) return std::string(input);
  // Longest first lets "New York" claim its characters before "York" can. The stable sort means
  // that of two pairs with the same lower-cased pattern, the one given first wins.
  std::stable_sort(patterns.begin(), patterns.end(), [](const Pattern& a, const Pattern& b) {
    if (a.lowered.size() != b.lowered.size()) return a.lowered.size() > b.lowered.size();
    return a.lowered < b.lowered;
  });

  const std::u32string text = decode_utf8(input);
  const std::u32string form = matching_form(input);
  const size_t n = text.size();
  std::vector<char> claimed(n, 0);
  std::vector<Match> matches;
  for (const Pattern& p : patterns) {
    const size_t len = p.lowered.size();
    if (len == 0 || len > n) continue;
    for (size_t j = 0; j + len <= n;) {
      // The whole range is checked for claims, not just its start: with "New York City" claimed,
      // "in New" begins on free characters but runs into the claim.
      if (claimed[j] || form.compare(j, len, p.lowered) != 0 || (j > 0 && joins_word(text[j - 1])) ||
          (j + len < n && joins_word(text[j + len])) ||
          std::find(claimed.begin() + static_cast<std::ptrdiff_t>(j),
                    claimed.begin() + static_cast<std::ptrdiff_t>(j + len),
                    1) != claimed.begin() + static_cast<std::ptrdiff_t>(j + len)) {
        ++j;
        continue;
      }
      std::fill(claimed.begin() + static_cast<std::ptrdiff_t>(j),
                claimed.begin() + static_cast<std::ptrdiff_t>(j + len), 1);
      // The case comes from text, since form has already lost it.
      matches.push_back({j, j + len, cased_replacement(*p.replacement, text[j])});
      j += len;
    }
  }
  if (matches.empty()) return std::string(input);
  // Matches were collected pattern by pattern. Claims keep them disjoint, so sorting by start
  // ensures m.start is never below pos in the loop below.
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.start < b.start; });
  std::string out;
  out.reserve(input.size());
  size_t pos = 0;
  for (const Match& m : matches) {
    out += encode_utf8(std::u32string_view(text).substr(pos, m.start - pos));
    out += m.replacement;
    pos = m.end;
  }
  // After a match at the very end pos equals n, which substr accepts, giving an empty tail.
  out += encode_utf8(std::u32string_view(text).substr(pos));
  return out;
}

}  // namespace qlm

/*
 * Splits text into lower-cased words and measures how far two texts, or a name and a transcript,
 * are apart. For the error rate, both texts have spoken forms turned back into their words, are
 * split, and have spellings and numbers folded before their tokens are compared. The reference
 * must go first, because its tokens guide how the hypothesis's numbers are read. Lexicon hits skip
 * the replacing and folding, and try exact word runs before the costlier fuzzy test. Word and
 * character distances both give their symbols small dense ids and end in levenshtein_ids.
 */
#include "faithfulness/words.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "faithfulness/edit_distance.hpp"
#include "faithfulness/spelling.hpp"
#include "util/unicode_text.hpp"

namespace qlm::faithfulness {
namespace {

// An apostrophe standing alone therefore forms a word of its own; reduced_words drops it again
// before fuzzy matching.
bool is_word_char(char32_t c) { return is_alphanumeric(c) || c == U'\'' || c == 0x2019; }

// One character for one character, so a word never grows: the first character of the full
// lower-case mapping is the simple mapping (U+0130 gives i), with no final-sigma rule.
char32_t lower_one(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  // Below U+00C0 only A to Z have a lower-case form, so the ICU lookup can be skipped.
  if (c < 0xC0) return c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool contains_run(const std::vector<std::string>& hay, const std::vector<std::string>& run) {
  // An empty run would match at every position. Answering false keeps a lexicon entry made only of
  // punctuation out of the hits, and keeps such a spoken form from counting as heard.
  if (run.empty() || run.size() > hay.size()) return false;
  for (size_t i = 0; i + run.size() <= hay.size(); ++i)
    if (std::equal(run.begin(), run.end(), hay.begin() + static_cast<std::ptrdiff_t>(i))) return true;
  return false;
}

// Dense ids for the words of both lists (exact bytes), for the bit-vector distance.
struct WordIds {
  std::vector<uint32_t> a, b;
  uint32_t alphabet = 0;
};
WordIds intern_pair(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  WordIds out;
  // The keys are views into the strings of a and b, so both lists must stay unchanged while the
  // table is in use.
  std::unordered_map<std::string_view, uint32_t> table;
  table.reserve(a.size() + b.size());
  auto id = [&](const std::string& w) {
    // The table's size is read before the insertion, so a new word gets the next free id and a
    // repeated one keeps its first: "the", "cat", "the" gives 0, 1, 0.
    return table.try_emplace(w, static_cast<uint32_t>(table.size())).first->second;
  };
  out.a.reserve(a.size());
  out.b.reserve(b.size());
  for (const auto& w : a) out.a.push_back(id(w));
  for (const auto& w : b) out.b.push_back(id(w));
  out.alphabet = static_cast<uint32_t>(table.size());
  return out;
}

std::u32string collapse_repeats(std::u32string_view s) {
  std::u32string out;
  for (char32_t c : s)
    if (out.empty() || out.back() != c) out.push_back(c);
  return out;
}

size_t u32_distance(std::u32string_view a, std::u32string_view b) {
  // With one side empty, the distance is one insertion per character of the other.
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  // Code points are far apart: give the ones present dense ids first.
  std::u32string alphabet(a);
  alphabet += b;
  std::sort(alphabet.begin(), alphabet.end());
  alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
  // The alphabet holds every character of both strings, so lower_bound always lands on an exact
  // match. For "cab" and "bad" the alphabet is a, b, c, d and the ids are 2, 0, 1 and 1, 0, 3.
  auto ids = [&](std::u32string_view s) {
    std::vector<uint32_t> out;
    out.reserve(s.size());
    for (char32_t c : s)
      out.push_back(static_cast<uint32_t>(std::lower_bound(alphabet.begin(), alphabet.end(), c) - alphabet.begin()));
    return out;
  };
  std::vector<uint32_t> ia = ids(a), ib = ids(b);
  return levenshtein_ids(ia, ib, static_cast<uint32_t>(alphabet.size()));
}

bool within(std::u32string_view a, std::u32string_view b, size_t d) {
  // The larger length comes first because an unsigned subtraction below zero would wrap round to a
  // huge gap.
  size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap > d) return false;  // the distance is at least the length difference
  return u32_distance(a, b) <= d;
}

bool near_match_u32(std::u32string_view target, size_t target_bytes, const std::vector<std::u32string>& words) {
  if (target.empty() || words.empty()) return false;
  // The allowance follows the UTF-8 byte count, not the character count: "zoë" has three
  // characters but four bytes, so it may differ by one edit.
  const size_t d = target_bytes < 4 ? 0 : target_bytes < 6 ? 1 : 2;
  for (const auto& w : words)
    if (within(target, w, d)) return true;
  // Joining neighbours finds a name that was heard as several words. For "annabel" (allowance 2),
  // "anna" is three letters short, but "anna" and "bell" joined give "annabell", one edit away.
  for (size_t run = 2; run <= 3 && run <= words.size(); ++run) {
    for (size_t i = 0; i + run <= words.size(); ++i) {
      std::u32string joined;
      for (size_t k = 0; k < run; ++k) joined += words[i + k];
      if (within(target, joined, d)) return true;
    }
  }
  return false;
}

// Words without letters or digits are left out, so the result can be shorter than the input, and
// words on either side of a dropped one become neighbours for the joined runs.
std::vector<std::u32string> reduced_words(const std::vector<std::string>& words) {
  std::vector<std::u32string> out;
  out.reserve(words.size());
  for (const auto& w : words) {
    std::string r = alnum_lowercase(w);
    if (!r.empty()) out.push_back(decode_utf8(r));
  }
  return out;
}

bool heard_fuzzily_reduced(std::string_view target, const std::vector<std::u32string>& reduced) {
  std::u32string t = decode_utf8(target);
  if (near_match_u32(t, target.size(), reduced)) return true;
  std::u32string collapsed = collapse_repeats(t);
  // An unchanged target would only repeat the search that has just failed.
  if (collapsed == t) return false;
  // The allowance is worked out afresh from the collapsed form and may shrink: "aabbcc" has six
  // bytes and allows 2 edits, "abc" has three and allows none. The transcript words are not
  // collapsed.
  return near_match_u32(collapsed, encode_utf8(collapsed).size(), reduced);
}

}  // namespace

std::vector<std::string> normalize_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    // A moved-from string holds an unspecified value, so it is cleared before the next word is
    // gathered in it.
    current.clear();
  };
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next_char(text, pos);
    if (c == U'%') {
      // The word before the sign is stored first, which keeps the order: "50%" gives "50", then
      // "percent".
      flush();
      words.emplace_back("percent");
    } else if (is_word_char(c)) {
      append_utf8(current, lower_one(c));
    } else {
      flush();
    }
  }
  // Text that ends inside a word has no separator after it to store that word.
  flush();
  return words;
}

std::string prepare_manuscript_words(std::string_view text, const LexiconPairs& lexicon) {
  if (lexicon.empty()) return std::string(text);
  LexiconPairs pairs;
  for (const auto& [word, spoken] : lexicon) {
    std::string w(unicode_trim(word));
    if (w.empty()) continue;
    std::string_view s = unicode_trim(spoken);
    if (s.empty() || ascii_iequal(s, w)) continue;
    // The pair is turned round: the spoken form is what to look for, and the word is what replaces
    // it.
    pairs.emplace_back(spoken, w);
    if (spoken.find('-') != std::string::npos) pairs.emplace_back(replace_all_text(spoken, "-", " "), w);
    std::string squeezed;
    size_t pos = 0;
    while (pos < spoken.size()) {
      char32_t c = next_char(spoken, pos);
      if (is_alphanumeric(c)) append_utf8(squeezed, c);
    }
    // For the word "McGee" spoken "Mc-Gee", the hyphenated and the spaced forms are added, but the
    // squeezed "McGee" is already the word and adds nothing.
    if (squeezed.size() > 2 && !ascii_iequal(squeezed, w)) pairs.emplace_back(std::move(squeezed), w);
  }
  return apply_lexicon(text, pairs);
}

size_t word_edit_distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  WordIds ids = intern_pair(a, b);
  return levenshtein_ids(ids.a, ids.b, ids.alphabet);
}

NumberedTokens comparison_tokens(const std::vector<std::string>& words, const std::vector<std::string>* reference) {
  std::vector<std::string> folded;
  folded.reserve(words.size());
  // Folding gives one word for each input word, so positions in folded are still positions in
  // words when the numbers are read.
  for (const auto& w : words) folded.push_back(fold_spelling(w));
  return normalize_numbers(folded, reference);
}

double word_error_rate(std::string_view reference, std::string_view hypothesis, const LexiconPairs& lexicon) {
  const std::vector<std::string> r =
      comparison_tokens(normalize_words(prepare_manuscript_words(reference, lexicon))).tokens;
  const std::vector<std::string> h =
      comparison_tokens(normalize_words(prepare_manuscript_words(hypothesis, lexicon)), &r).tokens;
  // These two cases come first because the division below needs at least one reference token.
  if (r.empty()) return h.empty() ? 0.0 : 1.0;
  if (h.empty()) return 1.0;
  // One wrong word and one extra word against four reference tokens give 2 / 4 = 0.5.
  return static_cast<double>(word_edit_distance(r, h)) / static_cast<double>(r.size());
}

std::vector<LexiconHit> find_lexicon_hits(std::string_view reference, std::string_view hypothesis,
                                          const LexiconPairs& lexicon) {
  std::vector<LexiconHit> hits;
  if (lexicon.empty()) return hits;
  const std::vector<std::string> r = normalize_words(reference);
  const std::vector<std::string> h = normalize_words(hypothesis);
  std::vector<std::u32string> reduced;
  bool reduced_ready = false;  // the reduced transcript words, made when a fuzzy test first needs them
  for (const auto& [word, spoken] : lexicon) {
    std::vector<std::string> w = normalize_words(word);
    // Entries the passage does not contain are dropped before any work on the transcript.
    if (!contains_run(r, w)) continue;
    bool heard = contains_run(h, w) || contains_run(h, normalize_words(spoken));
    if (!heard) {
      // The reduced list depends only on the hypothesis, so it is built at most once and shared by
      // the later entries.
      if (!reduced_ready) {
        reduced = reduced_words(h);
        reduced_ready = true;
      }
      // Both targets are reduced in the same way as the transcript words; otherwise capitals or
      // hyphens would use up the allowed edits.
      heard = heard_fuzzily_reduced(alnum_lowercase(spoken), reduced) ||
              heard_fuzzily_reduced(alnum_lowercase(word), reduced);
    }
    hits.push_back({word, spoken, heard});
  }
  return hits;
}

size_t char_edit_distance(std::string_view a, std::string_view b) {
  return u32_distance(decode_utf8(a), decode_utf8(b));
}

// The target is compared as given, while the words are reduced to lower-case letters and digits,
// so callers should pass it already reduced. The list is reduced again on each call;
// find_lexicon_hits avoids that by calling the inner function with its own list.
bool heard_fuzzily(std::string_view target, const std::vector<std::string>& words) {
  return heard_fuzzily_reduced(target, reduced_words(words));
}

bool near_match_in_words(std::string_view target, const std::vector<std::string>& words) {
  return near_match_u32(decode_utf8(target), target.size(), reduced_words(words));
}

}  // namespace qlm::faithfulness

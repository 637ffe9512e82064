#pragma once
// Comparison words and the distances of the manuscript check: a text's comparison words,
// the word error rate of a transcript against a manuscript passage (spoken forms of the
// pronunciation lexicon mapped back to their words first), which lexicon words a passage
// holds and whether each was heard, and the near-match test for names. Pure functions.
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/record_fields.hpp"
#include "faithfulness/number_words.hpp"
#include "tts/apply_lexicon.hpp"

namespace qlm::faithfulness {

// A lexicon word found in a manuscript passage; stored with the passage's QC row.
struct LexiconHit {
  std::string word;              // the entry's word, as stored
  std::string expected_respell;  // the entry's spoken form, as stored
  bool heard = false;            // whether the transcript holds it
  bool operator==(const LexiconHit&) const = default;
};

// The hit's one field list, in the order its JSON object is written (db/record_fields.hpp).
inline constexpr auto kLexiconHitFields = std::tuple{
    fields::field("word", &LexiconHit::word),
    fields::field("expected_respell", &LexiconHit::expected_respell),
    fields::field("heard", &LexiconHit::heard),
};

// The text's comparison words, in order: runs of letters, digits (Unicode Alphabetic or
// Numeric), ' and U+2019 (kept distinct), each character lower-cased to one character;
// "%" ends a word and adds "percent"; everything else separates words.
std::vector<std::string> normalize_words(std::string_view text);

// The text with every spoken form of the lexicon (as stored, with hyphens as spaces, and
// squeezed to its letters and digits when that is over 2 bytes) turned back into its
// trimmed word, through apply_lexicon. Entries whose spoken form is blank or equals the
// word ignoring ASCII case contribute nothing.
std::string prepare_manuscript_words(std::string_view text, const LexiconPairs& lexicon);

// What the check compares: each comparison word with its British spelling folded
// (fold_spelling), then every number read as its value (normalize_numbers), so "harbour"
// meets "harbor" and "617" meets "six hundred seventeen". A transcript's words are read
// with the manuscript's tokens as the reference list. The index map is normalize_numbers'.
NumberedTokens comparison_tokens(const std::vector<std::string>& words,
                                 const std::vector<std::string>* reference = nullptr);

// Word-level edit distance of the two texts' comparison tokens (prepare_manuscript_words
// on both, then comparison_tokens, the hypothesis read against the reference's) divided by
// the reference's token count. No reference tokens: 0.0 when the hypothesis has none
// either, else 1.0; no hypothesis tokens: 1.0. Not capped: many extra words give more
// than 1.0.
double word_error_rate(std::string_view reference, std::string_view hypothesis, const LexiconPairs& lexicon);

// Word-level edit distance of two word lists (exact byte equality), the numerator of the
// word error rate.
size_t word_edit_distance(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The lexicon entries whose word occurs (as a run of comparison words) in the reference,
// in lexicon order, each marked heard when the hypothesis holds its word or its spoken
// form as a run of words, or near-matches either (heard_fuzzily). No lexicon is applied.
std::vector<LexiconHit> find_lexicon_hits(std::string_view reference, std::string_view hypothesis,
                                          const LexiconPairs& lexicon);

// Levenshtein distance over Unicode characters (unit costs).
size_t char_edit_distance(std::string_view a, std::string_view b);

// near_match_in_words of the target, then, when collapsing runs of a repeated character
// changes the target ("annabelle" -> "anabele"), of the collapsed target.
bool heard_fuzzily(std::string_view target, const std::vector<std::string>& words);

// True when one transcript word (reduced to lower-cased letters and digits), or two or
// three consecutive ones joined, is within the target's allowed distance: 0 under 4
// bytes, 1 for 4 or 5, 2 from 6. An empty target is never heard.
bool near_match_in_words(std::string_view target, const std::vector<std::string>& words);

}  // namespace qlm::faithfulness

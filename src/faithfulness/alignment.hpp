#pragma once
// Pairing what recognition heard with what the manuscript says, word by word: numbers
// compared as values, British spellings as American ones, near-miss words, words split or
// joined, a spoken "dot". Also the near-equality of two words, the sentence cutter and the
// timed comparison tokens of a recognised transcript. Pure functions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "faithfulness/number_words.hpp"
#include "tts/engine_protocol.hpp"

namespace qlm::faithfulness {

// (start, end) in seconds on the recording's time line.
using TimePair = std::pair<double, double>;

enum class EntryKind : uint8_t { Exact, Paired, Missing };

// One manuscript token's counterpart: the transcript position it is paired with (Exact
// when the two tokens are identical), or Missing (position unused).
struct ReferenceEntry {
  EntryKind kind = EntryKind::Missing;
  size_t position = 0;
  bool operator==(const ReferenceEntry&) const = default;
};

struct TranscriptAlignment {
  std::vector<ReferenceEntry> reference;          // one per manuscript token
  std::vector<std::optional<size_t>> transcript;  // per transcript token, the manuscript token it belongs to
  bool operator==(const TranscriptAlignment&) const = default;
};

// Both reduced to lower-cased letters and digits: false when either is empty, true when
// equal or within the longer one's allowed edits (0 under 4 bytes, 1 under 6, else 2).
bool near_word_match(std::string_view a, std::string_view b);

// The text cut right after every ".", "!" and "?" (which stay with their piece), each
// piece trimmed of white space; empty pieces are dropped.
std::vector<std::string> split_sentences(std::string_view text);

struct TimedTokens {
  std::string text;             // the comparison tokens joined by single spaces
  std::vector<TimePair> times;  // one per token
};
// The comparison tokens (normalize_words) of each recognised word, the word's time shared
// evenly among its tokens (a word ending before it starts gives zero-length tokens).
TimedTokens tokens_with_times(const std::vector<WordTimestamp>& words);

// Every manuscript token paired with a transcript token or Missing, and every transcript
// token given the manuscript token it belongs to (its partner; else the last manuscript
// token aligned before it; none before the first). Ties resolve as the cost table's
// P, D, I order says; long inputs are split at shared rare word runs first. Works without
// recursion on inputs of any length.
TranscriptAlignment align_transcript(const std::vector<std::string>& manuscript,
                                     const std::vector<std::string>& transcript);

// ---- The layers under align_transcript. A plain implementation of the cost table checks
// the fast one against these in tests and benchmarks; nothing else should need them.

// Word ids in first-seen order; U+2019 counts as ' so both apostrophes give one id.
class WordTable {
 public:
  uint32_t intern(std::string_view word);
  const std::string& text(uint32_t id) const { return texts_[id]; }
  size_t size() const { return texts_.size(); }

 private:
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<std::string> texts_;
};

// Steps 1 and 2: spellings folded and numbers merged on both sides (comparison_tokens), and
// their ids from one table.
struct PreparedTokens {
  NumberedTokens manuscript, transcript;
  std::vector<uint32_t> manuscript_ids, transcript_ids;
  WordTable words;
};
PreparedTokens prepare_alignment(const std::vector<std::string>& manuscript,
                                 const std::vector<std::string>& transcript);

// Whether transcript word `b` is a near candidate of manuscript word `a` (a != b): number
// tokens of equal length, or words of 4+ characters within 2 characters of each other's
// length that near_word_match.
bool is_near_candidate(std::string_view a, std::string_view b);

enum class DiffStep : uint8_t { Pair, ManuscriptOnly, TranscriptOnly };

// The affine-gap alignment of two id sequences (pair 0 equal, 1 near, 2 otherwise; a gap
// 2 to open and 1 per further token), split at anchors (rare runs of 3, 2 or 1 ids shared
// once by both) when the table would exceed 250,000 cells; over 40,000,000 cells without
// anchors everything is a gap. One byte per traceback cell; an explicit work stack.
std::vector<DiffStep> diff_token_ids(std::span<const uint32_t> a, std::span<const uint32_t> b, const WordTable& words);

// Steps 5 to 8: the steps walked into entries, mapped back to the input tokens, and split,
// joined and spoken-"dot" words repaired.
TranscriptAlignment finish_alignment(const std::vector<std::string>& manuscript,
                                     const std::vector<std::string>& transcript, const PreparedTokens& prepared,
                                     const std::vector<DiffStep>& steps);

}  // namespace qlm::faithfulness

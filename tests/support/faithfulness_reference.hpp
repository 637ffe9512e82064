#pragma once
// Plain implementations of the manuscript check's distances and alignment table, written
// straight from the rules with no speed work (full string-keyed tables, every near
// candidate decided up front, recursion, four bytes per cost): tests and benchmarks check
// the fast ones against them.
#include <string>
#include <string_view>
#include <vector>

#include "faithfulness/alignment.hpp"
#include "tts/apply_lexicon.hpp"

namespace qlm::faithfulness::reference {

// Word-level Levenshtein distance with two rows of the table, words compared as strings.
size_t word_distance(const std::vector<std::string>& a, const std::vector<std::string>& b);
// The word error rate with that distance.
double word_error_rate(std::string_view reference, std::string_view hypothesis, const LexiconPairs& lexicon);
// The alignment steps with the full cost tables kept and a recursive anchor split.
std::vector<DiffStep> diff_token_ids(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                                     const WordTable& words);
// align_transcript with the steps above.
TranscriptAlignment align_transcript(const std::vector<std::string>& manuscript,
                                     const std::vector<std::string>& transcript);

}  // namespace qlm::faithfulness::reference

#pragma once
// Unit-cost edit distance (Levenshtein) of two sequences of small integer ids, computed
// 64 rows at a time with bit vectors: the count equals the two-row dynamic-programming
// table's exactly, in about 1/64 of its time and linear memory.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qlm::faithfulness {

// Insertions, deletions and substitutions (each 1) that turn `a` into `b`. Every id must be
// below `alphabet` (ids are dense, as an interning table gives them). Memory: alphabet
// words plus one byte per element of the shorter sequence.
size_t levenshtein_ids(std::span<const uint32_t> a, std::span<const uint32_t> b, uint32_t alphabet);

}  // namespace qlm::faithfulness

#include "faithfulness/edit_distance.hpp"

#include <algorithm>
#include <vector>

namespace qlm::faithfulness {

// Myers' bit-vector algorithm in Hyyrö's block form, run block by block: each 64-row band
// of the pattern sweeps the whole text, handing the horizontal delta of its bottom row to
// the next band through `carry`, so only the current band's match masks are kept.
size_t levenshtein_ids(std::span<const uint32_t> a, std::span<const uint32_t> b, uint32_t alphabet) {
  // The longer sequence is the pattern: fewer padded rows in the last band.
  std::span<const uint32_t> pattern = a.size() >= b.size() ? a : b;
  std::span<const uint32_t> text = a.size() >= b.size() ? b : a;
  const size_t m = pattern.size(), n = text.size();
  if (n == 0) return m;

  std::vector<uint64_t> peq(alphabet, 0);
  // Row 0 of the table is 0, 1, 2, ...: every column starts one above its left neighbour.
  std::vector<int8_t> carry(n, 1);
  for (size_t top = 0; top < m; top += 64) {
    const size_t rows = std::min<size_t>(64, m - top);
    for (size_t r = 0; r < rows; ++r) peq[pattern[top + r]] |= uint64_t{1} << r;
    const uint64_t out_bit = uint64_t{1} << (rows - 1);
    // Column 0 is 0, 1, 2, ... too: every vertical delta is +1.
    uint64_t pv = ~uint64_t{0}, mv = 0;
    for (size_t j = 0; j < n; ++j) {
      uint64_t eq = peq[text[j]];
      const int hin = carry[j];
      const uint64_t xv = eq | mv;
      if (hin < 0) eq |= 1;
      const uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
      uint64_t ph = mv | ~(xh | pv);
      uint64_t mh = pv & xh;
      carry[j] = (ph & out_bit) ? 1 : (mh & out_bit) ? -1 : 0;
      ph <<= 1;
      mh <<= 1;
      if (hin < 0) mh |= 1;
      else if (hin > 0) ph |= 1;
      pv = mh | ~(xv | ph);
      mv = ph & xv;
    }
    for (size_t r = 0; r < rows; ++r) peq[pattern[top + r]] = 0;
  }
  // The bottom row starts at m and moves by the carried deltas.
  long long dist = static_cast<long long>(m);
  for (int8_t d : carry) dist += d;
  return static_cast<size_t>(dist);
}

}  // namespace qlm::faithfulness

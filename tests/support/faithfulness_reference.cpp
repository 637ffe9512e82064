/*
 * Computes word error rates and word alignments in a plain way, for comparison. For an alignment,
 * diff_token_ids first decides which pairs of ids are near, then diff cuts large ranges at runs of
 * words found once on each side and leaves the small ones to table. Steps are appended to one
 * shared list, so the pieces have to be handled from left to right.
 */
#include "faithfulness_reference.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>

#include "faithfulness/words.hpp"

namespace qlm::faithfulness::reference {
namespace {

// Marks a state that cannot be reached; 2^30 - 1 leaves room to add step costs in 32 bits.
constexpr uint32_t kInf = (1u << 30) - 1;

// Adds in 64 bits and caps the sum, so that it cannot wrap round to a small cost that would then
// win.
uint32_t sat(uint32_t a, uint32_t b) {
  uint64_t s = uint64_t{a} + b;
  return s > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(s);
}

using Near = std::set<std::pair<uint32_t, uint32_t>>;

// cost[i][j][s] is the least cost of aligning the first i and j words with a last step of pair
// (0), manuscript only (1) or transcript only (2); from holds the state before that step. A gap
// costs 2 for its first word and 1 for each further one.
void table(const std::vector<uint32_t>& A, size_t a0, size_t a1, const std::vector<uint32_t>& B, size_t b0, size_t b1,
           const Near& near, std::vector<DiffStep>& out) {
  const size_t la = a1 - a0, lb = b1 - b0;
  std::vector<std::vector<std::array<uint32_t, 3>>> cost(la + 1, std::vector<std::array<uint32_t, 3>>(lb + 1));
  std::vector<std::vector<std::array<int, 3>>> from(la + 1, std::vector<std::array<int, 3>>(lb + 1, {0, 0, 0}));
  auto best = [](std::array<uint32_t, 3> v) {
    int s = 0;
    // On a tie the lower state stays, so a pair goes before a gap. Changing this can give other
    // steps at the same cost.
    for (int k = 1; k < 3; ++k)
      if (v[k] < v[s]) s = k;
    return s;
  };
  for (size_t i = 0; i <= la; ++i) {
    for (size_t j = 0; j <= lb; ++j) {
      if (i == 0 && j == 0) {
        cost[i][j] = {0, kInf, kInf};
      } else if (i == 0) {
        // One gap along the edge: 2 for the first word and 1 for each after it, so three words
        // cost 4.
        cost[i][j] = {kInf, kInf, static_cast<uint32_t>(j + 1)};
        from[i][j] = {0, 0, 2};
      } else if (j == 0) {
        cost[i][j] = {kInf, static_cast<uint32_t>(i + 1), kInf};
        from[i][j] = {0, 1, 0};
      } else {
        uint32_t a = A[a0 + i - 1], b = B[b0 + j - 1];
        // Equal words cost 0, near ones 1, others 2. The key is manuscript id first, transcript id
        // second.
        uint32_t c = a == b ? 0 : near.contains({a, b}) ? 1 : 2;
        auto d = cost[i - 1][j - 1];
        int sp = best(d);
        auto u = cost[i - 1][j];
        std::array<uint32_t, 3> up{sat(u[0], 2), sat(u[1], 1), sat(u[2], 2)};
        int sd = best(up);
        auto l = cost[i][j - 1];
        std::array<uint32_t, 3> left{sat(l[0], 2), sat(l[1], 2), sat(l[2], 1)};
        int si = best(left);
        cost[i][j] = {sat(d[sp], c), up[sd], left[si]};
        from[i][j] = {sp, sd, si};
      }
    }
  }
  int state = best(cost[la][lb]);
  std::vector<DiffStep> back;
  size_t i = la, j = lb;
  while (i > 0 || j > 0) {
    // Read before i and j move, since it belongs to the cell being left.
    int prev = from[i][j][state];
    if (state == 0) {
      back.push_back(DiffStep::Pair);
      --i, --j;
    } else if (state == 1) {
      back.push_back(DiffStep::ManuscriptOnly);
      --i;
    } else {
      back.push_back(DiffStep::TranscriptOnly);
      --j;
    }
    state = prev;
  }
  out.insert(out.end(), back.rbegin(), back.rend());
}

// Maps each run of k ids that occurs exactly once in [s, e) to its start. For the ids 7 8 7 and k
// = 1 only 8 is left, at s + 1.
std::map<std::vector<uint32_t>, size_t> unique_runs(const std::vector<uint32_t>& ids, size_t s, size_t e, size_t k) {
  std::map<std::vector<uint32_t>, std::pair<size_t, size_t>> seen;  // run -> (count, position)
  for (size_t p = s; p + k <= e; ++p) {
    auto& slot =
        seen[std::vector<uint32_t>(ids.begin() + static_cast<long>(p), ids.begin() + static_cast<long>(p + k))];
    if (slot.first++ == 0) slot.second = p;
  }
  std::map<std::vector<uint32_t>, size_t> out;
  for (const auto& [run, cp] : seen)
    if (cp.first == 1) out[run] = cp.second;
  return out;
}

void diff(const std::vector<uint32_t>& A, size_t a0, size_t a1, const std::vector<uint32_t>& B, size_t b0, size_t b1,
          const Near& near, std::vector<DiffStep>& out) {
  const size_t la = a1 - a0, lb = b1 - b0;
  if (la == 0 || lb == 0) {
    out.insert(out.end(), la, DiffStep::ManuscriptOnly);
    out.insert(out.end(), lb, DiffStep::TranscriptOnly);
    return;
  }
  // 499 by 499 words make 500 * 500 = 250000 cells and still go to the table whole; one word more
  // and anchors are tried.
  const uint64_t cells = uint64_t{la + 1} * (lb + 1);
  if (cells > 250000) {
    // Longer runs are tried first, and shorter ones only when no run is unique on both sides.
    for (size_t k = 3; k >= 1; --k) {
      if (k > std::min(la, lb)) continue;
      auto ua = unique_runs(A, a0, a1, k), ub = unique_runs(B, b0, b1, k);
      std::vector<std::pair<size_t, size_t>> pairs;
      for (const auto& [run, i] : ua)
        if (auto it = ub.find(run); it != ub.end()) pairs.emplace_back(i, it->second);
      if (pairs.empty()) continue;
      std::sort(pairs.begin(), pairs.end());
      // Finds the longest chain that rises on both sides. tails[n] is the pair that ends a chain
      // of n + 1 pairs at the lowest transcript position, and pred links back. With transcript
      // positions 5, 2, 9 the 2 replaces the 5, and the chain is 2, 9.
      std::vector<size_t> tails, pred(pairs.size(), SIZE_MAX);
      for (size_t p = 0; p < pairs.size(); ++p) {
        size_t pos = 0;
        while (pos < tails.size() && pairs[tails[pos]].second < pairs[p].second) ++pos;
        if (pos > 0) pred[p] = tails[pos - 1];
        if (pos == tails.size()) tails.push_back(p);
        else tails[pos] = p;
      }
      std::vector<std::pair<size_t, size_t>> chain;
      for (size_t p = tails.back(); p != SIZE_MAX; p = pred[p]) chain.insert(chain.begin(), pairs[p]);
      std::vector<std::pair<size_t, size_t>> kept;
      // Neighbouring runs can overlap: with k = 3 and an anchor kept at 10, one at 12 is dropped
      // and one at 13 fits. Otherwise the next range would end before it starts.
      for (const auto& c : chain)
        if (kept.empty() || (c.first >= kept.back().first + k && c.second >= kept.back().second + k)) kept.push_back(c);
      size_t ca = a0, cb = b0;
      for (const auto& [i, j] : kept) {
        diff(A, ca, i, B, cb, j, near, out);
        out.insert(out.end(), k, DiffStep::Pair);
        ca = i + k, cb = j + k;
      }
      diff(A, ca, a1, B, cb, b1, near, out);
      return;
    }
    // With no anchor and too many cells for a table, all words are given as unmatched.
    if (cells > 40000000) {
      out.insert(out.end(), la, DiffStep::ManuscriptOnly);
      out.insert(out.end(), lb, DiffStep::TranscriptOnly);
      return;
    }
  }
  table(A, a0, a1, B, b0, b1, near, out);
}

}  // namespace

size_t word_distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  // The last swap left the finished row in prev; with an empty a it is still the starting row,
  // which gives b.size().
  return prev[b.size()];
}

double word_error_rate(std::string_view reference, std::string_view hypothesis, const LexiconPairs& lexicon) {
  auto r = comparison_tokens(normalize_words(prepare_manuscript_words(reference, lexicon))).tokens;
  // Needs the finished reference tokens, so r has to come first.
  auto h = comparison_tokens(normalize_words(prepare_manuscript_words(hypothesis, lexicon)), &r).tokens;
  if (r.empty()) return h.empty() ? 0.0 : 1.0;
  if (h.empty()) return 1.0;
  // Can exceed 1: one reference word against three different ones gives 3.
  return static_cast<double>(word_distance(r, h)) / static_cast<double>(r.size());
}

std::vector<DiffStep> diff_token_ids(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                                     const WordTable& words) {
  Near near;
  // Sets, so that a repeated word is judged once.
  std::set<uint32_t> da(a.begin(), a.end()), db(b.begin(), b.end());
  for (uint32_t x : da)
    for (uint32_t y : db)
      if (x != y && is_near_candidate(words.text(x), words.text(y))) near.insert({x, y});
  std::vector<DiffStep> out;
  diff(a, 0, a.size(), b, 0, b.size(), near, out);
  return out;
}

TranscriptAlignment align_transcript(const std::vector<std::string>& manuscript,
                                     const std::vector<std::string>& transcript) {
  PreparedTokens p = prepare_alignment(manuscript, transcript);
  auto steps = diff_token_ids(p.manuscript_ids, p.transcript_ids, p.words);
  return finish_alignment(manuscript, transcript, p, steps);
}

}  // namespace qlm::faithfulness::reference

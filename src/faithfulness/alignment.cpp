#include "faithfulness/alignment.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "faithfulness/words.hpp"
#include "util/unicode_text.hpp"

namespace qlm::faithfulness {
namespace {

constexpr uint32_t kInfinite = (uint32_t{1} << 30) - 1;
constexpr uint64_t kAnchorCells = 250000;
constexpr uint64_t kMaxTableCells = 40000000;

uint32_t sat_add(uint32_t a, uint32_t b) {
  return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max() : a + b;
}

// P, D, I: reached by a pair, a manuscript-only step, a transcript-only step.
enum State : uint8_t { kP = 0, kD = 1, kI = 2 };

// The smallest of three with ties to the earlier state.
std::pair<uint32_t, uint8_t> min3(uint32_t p, uint32_t d, uint32_t i) {
  uint32_t best = p;
  uint8_t st = kP;
  if (d < best) best = d, st = kD;
  if (i < best) best = i, st = kI;
  return {best, st};
}

std::string strip_apostrophes(std::string_view s) {
  std::string out = replace_all_text(s, "\u2019", "");
  std::erase(out, '\'');
  return out;
}

// The pair cost of the table, with the near-candidate test decided once per pair of ids
// and only for pairs the table actually meets.
class PairCost {
 public:
  explicit PairCost(const WordTable& words) : words_(words) {
    info_.reserve(words.size());
    for (uint32_t id = 0; id < words.size(); ++id)
      info_.push_back({char_count(words.text(id)), words.text(id).starts_with('#')});
  }
  uint32_t operator()(uint32_t a, uint32_t b) {
    if (a == b) return 0;
    const Info& ia = info_[a];
    const Info& ib = info_[b];
    if (ia.number) return ib.number && ia.chars == ib.chars ? 1 : 2;
    if (ia.chars < 4 || ib.number || (ia.chars > ib.chars ? ia.chars - ib.chars : ib.chars - ia.chars) > 2) return 2;
    uint64_t key = (uint64_t{a} << 32) | b;
    auto it = memo_.find(key);
    if (it == memo_.end()) it = memo_.emplace(key, near_word_match(words_.text(a), words_.text(b))).first;
    return it->second ? 1 : 2;
  }

 private:
  struct Info {
    size_t chars;
    bool number;
  };
  const WordTable& words_;
  std::vector<Info> info_;
  std::unordered_map<uint64_t, bool> memo_;
};

// The full affine-gap table of one range pair: two rows of costs, one byte of traceback
// per cell (two bits for each of the three states' predecessors).
void full_table(std::span<const uint32_t> a, std::span<const uint32_t> b, PairCost& cost, std::vector<DiffStep>& out) {
  const size_t la = a.size(), lb = b.size();
  std::vector<uint8_t> trace(la * lb);
  std::vector<uint32_t> prev(3 * (lb + 1)), cur(3 * (lb + 1));
  auto P = [](std::vector<uint32_t>& row, size_t j) -> uint32_t& { return row[3 * j]; };
  auto D = [](std::vector<uint32_t>& row, size_t j) -> uint32_t& { return row[3 * j + 1]; };
  auto I = [](std::vector<uint32_t>& row, size_t j) -> uint32_t& { return row[3 * j + 2]; };
  P(prev, 0) = 0, D(prev, 0) = kInfinite, I(prev, 0) = kInfinite;
  for (size_t j = 1; j <= lb; ++j)
    P(prev, j) = kInfinite, D(prev, j) = kInfinite, I(prev, j) = static_cast<uint32_t>(j + 1);
  for (size_t i = 1; i <= la; ++i) {
    P(cur, 0) = kInfinite, D(cur, 0) = static_cast<uint32_t>(i + 1), I(cur, 0) = kInfinite;
    const uint32_t ai = a[i - 1];
    uint8_t* row_trace = trace.data() + (i - 1) * lb;
    for (size_t j = 1; j <= lb; ++j) {
      auto [diag, sp] = min3(P(prev, j - 1), D(prev, j - 1), I(prev, j - 1));
      P(cur, j) = sat_add(diag, cost(ai, b[j - 1]));
      auto [up, sd] = min3(sat_add(P(prev, j), 2), sat_add(D(prev, j), 1), sat_add(I(prev, j), 2));
      D(cur, j) = up;
      auto [left, si] = min3(sat_add(P(cur, j - 1), 2), sat_add(D(cur, j - 1), 2), sat_add(I(cur, j - 1), 1));
      I(cur, j) = left;
      row_trace[j - 1] = static_cast<uint8_t>(sp | (sd << 2) | (si << 4));
    }
    std::swap(prev, cur);
  }
  uint8_t state = min3(P(prev, lb), D(prev, lb), I(prev, lb)).second;
  std::vector<DiffStep> back;
  back.reserve(la + lb);
  size_t i = la, j = lb;
  // Row 0 is reached only in state I and column 0 only in state D, so the rest of the
  // way home is all gaps of one kind.
  while (i > 0 && j > 0) {
    const uint8_t cell = trace[(i - 1) * lb + (j - 1)];
    switch (state) {
      case kP:
        back.push_back(DiffStep::Pair);
        state = cell & 3;
        --i, --j;
        break;
      case kD:
        back.push_back(DiffStep::ManuscriptOnly);
        state = (cell >> 2) & 3;
        --i;
        break;
      default:
        back.push_back(DiffStep::TranscriptOnly);
        state = (cell >> 4) & 3;
        --j;
        break;
    }
  }
  for (; i > 0; --i) back.push_back(DiffStep::ManuscriptOnly);
  for (; j > 0; --j) back.push_back(DiffStep::TranscriptOnly);
  out.insert(out.end(), back.rbegin(), back.rend());
}

using Gram = std::array<uint32_t, 3>;

// The runs of k ids that occur exactly once in the range, in position order.
std::vector<std::pair<Gram, size_t>> unique_ngram_positions(std::span<const uint32_t> ids, size_t offset, size_t k) {
  std::vector<std::pair<Gram, size_t>> grams;
  if (ids.size() < k) return grams;
  grams.reserve(ids.size() - k + 1);
  for (size_t p = 0; p + k <= ids.size(); ++p) {
    Gram g{};
    for (size_t q = 0; q < k; ++q) g[q] = ids[p + q];
    grams.emplace_back(g, offset + p);
  }
  std::sort(grams.begin(), grams.end());
  std::vector<std::pair<Gram, size_t>> unique;
  for (size_t s = 0; s < grams.size();) {
    size_t e = s + 1;
    while (e < grams.size() && grams[e].first == grams[s].first) ++e;
    if (e == s + 1) unique.push_back(grams[s]);
    s = e;
  }
  std::sort(unique.begin(), unique.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
  return unique;
}

// The anchors of one range pair with runs of k: unique runs shared by both, the longest
// chain increasing on both sides, thinned so that kept runs never overlap.
std::vector<std::pair<size_t, size_t>> anchors(std::span<const uint32_t> a, size_t a0, std::span<const uint32_t> b,
                                               size_t b0, size_t k) {
  auto ua = unique_ngram_positions(a, a0, k);
  auto ub = unique_ngram_positions(b, b0, k);
  if (ua.empty() || ub.empty()) return {};
  std::sort(ub.begin(), ub.end());               // by run, for lookup
  std::vector<std::pair<size_t, size_t>> pairs;  // next_common_ngram: A runs in position order
  for (const auto& [gram, i] : ua) {
    auto it = std::lower_bound(ub.begin(), ub.end(), std::make_pair(gram, size_t{0}));
    if (it != ub.end() && it->first == gram) pairs.emplace_back(i, it->second);
  }
  if (pairs.empty()) return {};
  // Patience sorting: each pair replaces the first chain end whose j is not smaller.
  std::vector<size_t> tails, pred(pairs.size(), SIZE_MAX);
  for (size_t p = 0; p < pairs.size(); ++p) {
    auto it = std::lower_bound(tails.begin(), tails.end(), pairs[p].second,
                               [&](size_t t, size_t j) { return pairs[t].second < j; });
    if (it != tails.begin()) pred[p] = *(it - 1);
    if (it == tails.end()) tails.push_back(p);
    else *it = p;
  }
  std::vector<std::pair<size_t, size_t>> chain;
  for (size_t p = tails.back(); p != SIZE_MAX; p = pred[p]) chain.push_back(pairs[p]);
  std::reverse(chain.begin(), chain.end());
  std::vector<std::pair<size_t, size_t>> kept;
  for (const auto& pr : chain)
    if (kept.empty() || (pr.first >= kept.back().first + k && pr.second >= kept.back().second + k)) kept.push_back(pr);
  return kept;
}

}  // namespace

uint32_t WordTable::intern(std::string_view word) {
  std::string key = replace_all_text(word, "\u2019", "'");
  auto [it, added] = ids_.try_emplace(key, static_cast<uint32_t>(texts_.size()));
  if (added) texts_.push_back(std::move(key));
  return it->second;
}

bool near_word_match(std::string_view a, std::string_view b) {
  const std::string ra = alnum_lowercase(a), rb = alnum_lowercase(b);
  if (ra.empty() || rb.empty()) return false;
  if (ra == rb) return true;
  const size_t longer = std::max(ra.size(), rb.size());
  const size_t allowed = longer < 4 ? 0 : longer < 6 ? 1 : 2;
  const size_t ca = char_count(ra), cb = char_count(rb);
  if ((ca > cb ? ca - cb : cb - ca) > allowed) return false;  // never closer than the length gap
  return char_edit_distance(ra, rb) <= allowed;
}

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> out;
  size_t piece = 0, pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_char(text, pos);
    if (c == U'.' || c == U'!' || c == U'?') {
      std::string_view s = unicode_trim(text.substr(piece, pos - piece));
      if (!s.empty()) out.emplace_back(s);
      piece = pos;
    }
  }
  std::string_view rest = unicode_trim(text.substr(piece));
  if (!rest.empty()) out.emplace_back(rest);
  return out;
}

TimedTokens tokens_with_times(const std::vector<WordTimestamp>& words) {
  TimedTokens out;
  for (const auto& w : words) {
    std::vector<std::string> tokens = normalize_words(w.word);
    if (tokens.empty()) continue;
    const double d = std::max(w.end - w.start, 0.0);
    const double s = d / static_cast<double>(tokens.size());
    for (size_t k = 0; k < tokens.size(); ++k) {
      if (!out.text.empty()) out.text += ' ';
      out.text += tokens[k];
      const double begin = w.start + s * static_cast<double>(k);
      out.times.emplace_back(begin, begin + s);
    }
  }
  return out;
}

PreparedTokens prepare_alignment(const std::vector<std::string>& manuscript,
                                 const std::vector<std::string>& transcript) {
  PreparedTokens p;
  p.manuscript = comparison_tokens(manuscript);
  p.transcript = comparison_tokens(transcript, &p.manuscript.tokens);
  p.manuscript_ids.reserve(p.manuscript.tokens.size());
  for (const auto& t : p.manuscript.tokens) p.manuscript_ids.push_back(p.words.intern(t));
  p.transcript_ids.reserve(p.transcript.tokens.size());
  for (const auto& t : p.transcript.tokens) p.transcript_ids.push_back(p.words.intern(t));
  return p;
}

bool is_near_candidate(std::string_view a, std::string_view b) {
  const size_t ca = char_count(a), cb = char_count(b);
  if (a.starts_with('#')) return b.starts_with('#') && ca == cb;
  return ca >= 4 && !b.starts_with('#') && (ca > cb ? ca - cb : cb - ca) <= 2 && near_word_match(a, b);
}

std::vector<DiffStep> diff_token_ids(std::span<const uint32_t> a, std::span<const uint32_t> b, const WordTable& words) {
  std::vector<DiffStep> out;
  out.reserve(a.size() + b.size());
  PairCost cost(words);
  // A task is a range pair to align, or (pairs > 0) a run of anchor pairs to emit. Tasks
  // are pushed in reverse, so the stack pops them in output order.
  struct Task {
    size_t a0, a1, b0, b1, pairs;
  };
  std::vector<Task> stack{{0, a.size(), 0, b.size(), 0}};
  while (!stack.empty()) {
    const Task t = stack.back();
    stack.pop_back();
    if (t.pairs > 0) {
      out.insert(out.end(), t.pairs, DiffStep::Pair);
      continue;
    }
    const size_t la = t.a1 - t.a0, lb = t.b1 - t.b0;
    if (la == 0 || lb == 0) {
      out.insert(out.end(), la, DiffStep::ManuscriptOnly);
      out.insert(out.end(), lb, DiffStep::TranscriptOnly);
      continue;
    }
    const std::span<const uint32_t> ra = a.subspan(t.a0, la), rb = b.subspan(t.b0, lb);
    const uint64_t cells = uint64_t{la + 1} * uint64_t{lb + 1};
    if (cells > kAnchorCells) {
      bool split = false;
      for (size_t k = 3; k >= 1 && !split; --k) {
        if (k > std::min(la, lb)) continue;
        const auto kept = anchors(ra, t.a0, rb, t.b0, k);
        if (kept.empty()) continue;
        std::vector<Task> pieces;
        size_t ca = t.a0, cb = t.b0;
        for (const auto& [i, j] : kept) {
          pieces.push_back({ca, i, cb, j, 0});
          pieces.push_back({0, 0, 0, 0, k});
          ca = i + k, cb = j + k;
        }
        pieces.push_back({ca, t.a1, cb, t.b1, 0});
        stack.insert(stack.end(), pieces.rbegin(), pieces.rend());
        split = true;
      }
      if (split) continue;
      if (cells > kMaxTableCells) {
        out.insert(out.end(), la, DiffStep::ManuscriptOnly);
        out.insert(out.end(), lb, DiffStep::TranscriptOnly);
        continue;
      }
    }
    full_table(ra, rb, cost, out);
  }
  return out;
}

TranscriptAlignment finish_alignment(const std::vector<std::string>& m, const std::vector<std::string>& t,
                                     const PreparedTokens& prepared, const std::vector<DiffStep>& steps) {
  const auto& mids = prepared.manuscript_ids;
  const auto& tids = prepared.transcript_ids;
  std::vector<ReferenceEntry> merged_ref(mids.size());
  std::vector<std::optional<size_t>> merged_tr(tids.size());
  size_t i = 0, j = 0;
  for (DiffStep s : steps) {
    switch (s) {
      case DiffStep::Pair:
        merged_ref[i] = {mids[i] == tids[j] ? EntryKind::Exact : EntryKind::Paired, j};
        merged_tr[j] = i;
        ++i, ++j;
        break;
      case DiffStep::ManuscriptOnly:
        merged_ref[i] = {EntryKind::Missing, 0};
        ++i;
        break;
      case DiffStep::TranscriptOnly:
        merged_tr[j] = i == 0 ? std::nullopt : std::optional<size_t>(i - 1);
        ++j;
        break;
    }
  }

  // Back to the input tokens: a merged transcript token answers with the first input token
  // that went into it, a merged manuscript token with the last.
  std::vector<size_t> first_input_t(tids.size(), SIZE_MAX), last_input_m(mids.size(), 0);
  for (size_t k = 0; k < t.size(); ++k)
    first_input_t[prepared.transcript.index_map[k]] = std::min(first_input_t[prepared.transcript.index_map[k]], k);
  for (size_t k = 0; k < m.size(); ++k) last_input_m[prepared.manuscript.index_map[k]] = k;
  TranscriptAlignment out;
  out.reference.reserve(m.size());
  for (size_t k = 0; k < m.size(); ++k) {
    ReferenceEntry e = merged_ref[prepared.manuscript.index_map[k]];
    if (e.kind != EntryKind::Missing) e.position = first_input_t[e.position];
    out.reference.push_back(e);
  }
  out.transcript.reserve(t.size());
  for (size_t k = 0; k < t.size(); ++k) {
    std::optional<size_t> owner = merged_tr[prepared.transcript.index_map[k]];
    out.transcript.push_back(owner ? std::optional<size_t>(last_input_m[*owner]) : std::nullopt);
  }

  // Recognisers split and join words the manuscript does not ("every one" / "everyone")
  // and say the "dot" of an address; such words are set Exact where the joined forms match.
  auto& e = out.reference;
  // `heard` against `target`: equal, or a target of 5+ bytes within one byte of length
  // and a near match.
  auto joined_match = [](const std::string& heard, const std::string& target) {
    const std::string& w = heard;
    const std::string& j = target;
    if (w == j) return true;
    const size_t gap = w.size() > j.size() ? w.size() - j.size() : j.size() - w.size();
    return j.size() >= 5 && gap <= 1 && near_word_match(j, w);
  };
  size_t last_present = SIZE_MAX;  // the nearest entry before i that is not Missing
  for (size_t pos = 0; pos < e.size(); ++pos) {
    if (e[pos].kind != EntryKind::Exact) {
      const size_t lo = last_present == SIZE_MAX ? 0 : e[last_present].position + 1;
      std::vector<size_t> candidates;
      if (e[pos].kind == EntryKind::Paired) candidates.push_back(e[pos].position);
      candidates.push_back(lo);
      if (pos + 1 < e.size() && e[pos + 1].kind != EntryKind::Missing) candidates.push_back(e[pos + 1].position);
      std::erase_if(candidates, [&](size_t c) { return c >= t.size(); });

      bool repaired = false;
      if (pos + 1 < e.size() && e[pos + 1].kind != EntryKind::Exact) {
        const std::string joined = strip_apostrophes(m[pos] + m[pos + 1]);
        for (size_t c : candidates) {
          if (joined_match(strip_apostrophes(t[c]), joined)) {
            e[pos] = e[pos + 1] = {EntryKind::Exact, c};
            repaired = true;
            break;
          }
        }
      }
      if (!repaired && m[pos] == "dot" && pos > 0 && pos + 1 < e.size() && e[pos + 1].kind != EntryKind::Missing &&
          e[pos + 1].position != 0) {
        const size_t r = e[pos + 1].position;
        const bool self_fits = e[pos].kind == EntryKind::Missing || e[pos].position == r - 1;
        if (e[pos - 1].kind == EntryKind::Missing && self_fits) {
          e[pos - 1] = {EntryKind::Paired, r - 1};
          e[pos] = {EntryKind::Exact, r};
          repaired = true;
        } else if (e[pos - 1].kind != EntryKind::Missing && e[pos - 1].position == r - 1 && self_fits) {
          e[pos] = {EntryKind::Exact, r};
          repaired = true;
        }
      }
      if (!repaired) {
        const std::string word = strip_apostrophes(m[pos]);
        for (size_t c : candidates) {
          if (c + 2 <= t.size() && joined_match(strip_apostrophes(t[c] + t[c + 1]), word)) {
            e[pos] = {EntryKind::Exact, c};
            break;
          }
          if (c + 3 <= t.size() && joined_match(strip_apostrophes(t[c] + t[c + 1] + t[c + 2]), word)) {
            e[pos] = {EntryKind::Exact, c};
            break;
          }
        }
      }
    }
    if (e[pos].kind != EntryKind::Missing) last_present = pos;
  }
  return out;
}

TranscriptAlignment align_transcript(const std::vector<std::string>& manuscript,
                                     const std::vector<std::string>& transcript) {
  PreparedTokens prepared = prepare_alignment(manuscript, transcript);
  std::vector<DiffStep> steps = diff_token_ids(prepared.manuscript_ids, prepared.transcript_ids, prepared.words);
  return finish_alignment(manuscript, transcript, prepared, steps);
}

}  // namespace qlm::faithfulness

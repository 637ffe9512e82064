// Comparing narration with the manuscript on whole chapters: the alignment of a chapter's
// transcript with its text plus the chapter's word error rate (keep-best scoring), for
// generated chapters of 10,000 and 50,000 words heard with recogniser-like errors. The
// fast road (interned words, bit-vector distance, one byte per traceback cell, near
// candidates decided only where the table meets them) runs against the plain
// dynamic-programming reference in the same run; both must give identical results. Peak
// heap of each road is measured with a counting allocator.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "faithfulness/alignment.hpp"
#include "faithfulness/words.hpp"
#include "support/faithfulness_reference.hpp"

namespace {

std::atomic<size_t> g_live{0}, g_peak{0};

void* counted_alloc(size_t n) {
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  size_t live = g_live.fetch_add(n) + n;
  size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
  return static_cast<char*>(p) + 16;
}
void counted_free(void* p) {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  g_live.fetch_sub(*reinterpret_cast<size_t*>(base));
  std::free(base);
}

}  // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace {

using namespace qlm;
using namespace qlm::faithfulness;

struct Chapter {
  std::string manuscript, transcript;
};

// A chapter of sentences over a vocabulary of common words, pseudo-words, numbers and a
// name from the lexicon; the transcript is what a recogniser might hear: lower case, no
// punctuation, numbers spoken, the name in its spoken form, and about 6% of words
// substituted, misheard, dropped, doubled, split or joined.
Chapter make_chapter(size_t words, uint32_t seed) {
  std::mt19937 rng(seed);
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  std::vector<std::string> vocab = {"the", "and", "of",   "to",   "a",    "in",   "was", "he",
                                    "she", "it",  "that", "had",  "with", "for",  "on",  "at",
                                    "his", "her", "but",  "they", "said", "from", "not", "were"};
  const char* syll[] = {"ka", "lo", "mer", "tin", "sa", "ve", "dor", "in", "ul", "pre", "sto", "ra", "ne", "bi", "gal"};
  while (vocab.size() < 4000) {
    std::string w;
    for (size_t s = 0, n = 1 + below(3); s < n; ++s) w += syll[below(15)];
    vocab.push_back(w);
  }
  Chapter c;
  size_t written = 0, in_sentence = 0, sentence_len = 8 + below(12);
  while (written < words) {
    std::string ms, heard;
    const size_t roll = below(1000);
    if (roll < 8) {
      ms = "1,200", heard = "twelve hundred";
    } else if (roll < 16) {
      ms = "42", heard = "forty two";
    } else if (roll < 22) {
      ms = "Kiera", heard = "keer uh";
    } else {
      ms = vocab[below(vocab.size()) % (below(4) == 0 ? vocab.size() : 300)];
      heard = ms;
    }
    if (in_sentence == 0 && ms[0] >= 'a' && ms[0] <= 'z') ms[0] = static_cast<char>(ms[0] - 'a' + 'A');
    c.manuscript += ms;
    ++written;
    if (++in_sentence == sentence_len) {
      c.manuscript += ". ";
      in_sentence = 0;
      sentence_len = 8 + below(12);
    } else {
      c.manuscript += below(12) == 0 ? ", " : " ";
    }
    const size_t err = below(1000);
    if (err < 25) heard = vocab[below(vocab.size())];
    else if (err < 35) heard += "s";
    else if (err < 45) heard.clear();
    else if (err < 55) heard += " " + vocab[below(300)];
    else if (err < 60 && heard.size() > 4) heard = heard.substr(0, 2) + " " + heard.substr(2);
    if (!heard.empty()) c.transcript += heard + " ";
  }
  return c;
}

struct RoadResult {
  TranscriptAlignment alignment;
  double wer = 0.0;
  double ms = 0.0;
  size_t peak = 0;
};

template <typename Fn>
RoadResult measure(Fn fn) {
  g_peak.store(g_live.load());
  const size_t base = g_live.load();
  auto t0 = std::chrono::steady_clock::now();
  RoadResult r = fn();
  r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  r.peak = g_peak.load() - base;
  return r;
}

}  // namespace

int main() {
  const LexiconPairs lexicon = {{"Kiera", "KEER-uh"}, {"Annabelle", "AN-uh-bel"}, {"Siobhan", "shiv-AWN"}};
  std::printf("%-8s %12s %14s %8s %10s %14s %14s\n", "words", "fast ms", "reference ms", "ratio", "identical",
              "fast peak MiB", "ref peak MiB");
  int status = 0;
  for (size_t words : {10000, 50000}) {
    const Chapter c = make_chapter(words, 2024 + static_cast<uint32_t>(words));
    const auto m = normalize_words(c.manuscript), t = normalize_words(c.transcript);
    RoadResult fast = measure([&] {
      RoadResult r;
      r.alignment = align_transcript(m, t);
      r.wer = word_error_rate(c.manuscript, c.transcript, lexicon);
      return r;
    });
    RoadResult ref = measure([&] {
      RoadResult r;
      r.alignment = reference::align_transcript(m, t);
      r.wer = reference::word_error_rate(c.manuscript, c.transcript, lexicon);
      return r;
    });
    const bool same = fast.alignment == ref.alignment && fast.wer == ref.wer;
    if (!same) status = 1;
    std::printf("%-8zu %12.1f %14.1f %7.1fx %10s %14.1f %14.1f   (WER %.4f)\n", words, fast.ms, ref.ms,
                ref.ms / fast.ms, same ? "yes" : "NO", static_cast<double>(fast.peak) / (1 << 20),
                static_cast<double>(ref.peak) / (1 << 20), fast.wer);
  }
  return status;
}

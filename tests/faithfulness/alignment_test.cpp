/*
 * Holds the word aligner and its helpers to hand-written tables first, then to a reference
 * implementation on texts too varied to write out. TextSource writes a random manuscript and edits
 * it into a transcript, so the two share long stretches and differ at a chosen rate. The
 * production result must then equal the reference result exactly. The two largest inputs are
 * checked by properties alone: which words are missing, who owns each heard word, and how many
 * words found a partner.
 */
#include "faithfulness/alignment.hpp"

#include <gtest/gtest.h>

#include <random>

#include "faithfulness/words.hpp"
#include "support/faithfulness_reference.hpp"

namespace qlm::faithfulness {
namespace {

using Tokens = std::vector<std::string>;
using Owners = std::vector<std::optional<size_t>>;

// Shorthands for the expected entry of one manuscript word: its kind and the index of the heard
// word it lines up with. A missing word is written with index 0, so the index means something only
// beside Exact or Paired.
ReferenceEntry exact(size_t t) { return {EntryKind::Exact, t}; }
ReferenceEntry paired(size_t t) { return {EntryKind::Paired, t}; }
ReferenceEntry missing() { return {EntryKind::Missing, 0}; }

// `reference` has one entry per manuscript word; `owners` has one per heard word, giving the
// manuscript word it belongs to, or none.
struct Case {
  const char* name;
  Tokens manuscript, transcript;
  std::vector<ReferenceEntry> reference;
  Owners owners;
};

// The two directions need not mirror each other. For "twenty three cats" heard as "23 cats", both
// number words point at heard word 0, while that word belongs to manuscript word 1, the later of
// the two; "cats" then gives exact(1) and owner 2.
TEST(AlignTranscript, TableOfCases) {
  const std::optional<size_t> none;
  Case cases[] = {
      {"empty manuscript", {}, {"a", "b"}, {}, {none, none}},
      {"empty transcript", {"a", "b"}, {}, {missing(), missing()}, {}},
      {"apostrophes are one word", {"it's", "fine"}, {"it\u2019s", "fine"}, {exact(0), exact(1)}, {0, 1}},
      {"number words against digits",
       {"twenty", "three", "cats"},
       {"23", "cats"},
       {exact(0), exact(0), exact(1)},
       {1, 2}},
      {"digits against number words", {"23", "cats"}, {"twenty", "three", "cats"}, {exact(0), exact(2)}, {0, 0, 1}},
      {"near word is paired", {"kate", "ran"}, {"cate", "ran"}, {paired(0), exact(1)}, {0, 1}},
      {"dropped word",
       {"the", "quick", "brown", "fox"},
       {"the", "brown", "fox"},
       {exact(0), missing(), exact(1), exact(2)},
       {0, 2, 3}},
      {"extra word belongs to the word before", {"the", "fox"}, {"the", "red", "fox"}, {exact(0), exact(2)}, {0, 0, 1}},
      {"extra word before everything belongs to none", {"fox"}, {"um", "fox"}, {exact(1)}, {none, 0}},
      {"manuscript words joined when heard",
       {"every", "one", "came"},
       {"everyone", "came"},
       {exact(0), exact(0), exact(1)},
       {1, 2}},  // the repair leaves the transcript side as aligned
      {"manuscript word heard split",
       {"everyone", "came"},
       {"every", "one", "came"},
       {exact(0), exact(2)},
       {none, 0, 1}},
      {"manuscript word heard split in three",
       {"wherever", "now"},
       {"where", "ev", "er", "now"},
       {exact(0), exact(3)},
       {none, none, 0, 1}},
      {"spoken dot", {"example", "dot", "com"}, {"example", "com"}, {exact(0), exact(1), exact(1)}, {0, 2}},
      // Equal costs: the last cell prefers P, so the pair is the later one.
      {"tie: two manuscript words, one heard", {"alpha", "beta"}, {"gamma"}, {missing(), paired(0)}, {1}},
      {"tie: one manuscript word, two heard", {"alpha"}, {"gamma", "delta"}, {paired(1)}, {none, 0}},
  };
  // Each row is put to the reference implementation too, so the random comparisons further down
  // rest on a reference known to agree with this table.
  for (const auto& c : cases) {
    TranscriptAlignment a = align_transcript(c.manuscript, c.transcript);
    EXPECT_EQ(a.reference, c.reference) << c.name;
    EXPECT_EQ(a.transcript, c.owners) << c.name;
    EXPECT_EQ(a, reference::align_transcript(c.manuscript, c.transcript)) << c.name;
  }
}

// Tokens starting with "#" are compared by length alone: "#12" and "#13" may pair, "#12" and
// "#123" may not, and a number does not pair with a word. For words a small length difference is
// not enough: "kathryn" and "katherine" differ by 2 and are still refused.
TEST(NearCandidates, NumbersByLengthWordsByNearMatch) {
  struct Case {
    std::string a, b;
    bool near;
  } cases[] = {
      {"kate", "cate", true},
      {"cat", "bat", false},
      {"#12", "#13", true},
      {"#12", "#123", false},
      {"#12", "ab", false},
      {"kate", "#12", false},
      {"katherine", "catherine", true},
      {"kathryn", "katherine", false},
      {"kathy", "katherine", false},  // lengths differ by more than 2
  };
  for (const auto& c : cases) EXPECT_EQ(is_near_candidate(c.a, c.b), c.near) << c.a << " / " << c.b;
}

// Case and punctuation do not count, so "Cat!" matches "cat". Text with no letters left matches
// nothing, not even itself. Two swapped letters are accepted in "mariana" but not in the shorter
// "kiera".
TEST(NearWordMatch, TableOfCases) {
  struct Case {
    std::string a, b;
    bool near;
  } cases[] = {
      {"kate", "cate", true}, {"cat", "bat", false},        {"Cat!", "cat", true},     {"", "", false},
      {"--", "--", false},    {"mariana", "mariaan", true}, {"kiera", "keira", false},
  };
  for (const auto& c : cases) EXPECT_EQ(near_word_match(c.a, c.b), c.near) << c.a << " / " << c.b;
}

// Every terminator closes a sentence, even directly after another, so "Yes!!" gives "Yes!" and
// "!". Abbreviations get no special treatment: "Dr." stands as a sentence. Text without a
// terminator is one sentence, and blank text gives none.
TEST(SplitSentences, TableOfCases) {
  struct Case {
    std::string text;
    Tokens sentences;
  } cases[] = {
      {"Yes!! No.", {"Yes!", "!", "No."}},
      {"Wait... What?", {"Wait.", ".", ".", "What?"}},
      {"no terminator here", {"no terminator here"}},
      {" \n\t ", {}},
      {"Dr. Smith arrived. Late", {"Dr.", "Smith arrived.", "Late"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_sentences(c.text), c.sentences) << c.text;
}

// "50%" becomes two tokens that halve its second: 1.0 to 1.5 and 1.5 to 2.0. "--" gives no token
// and its time goes with it. An end before its start is raised to the start, so 5.0 to 4.0 becomes
// 5.0 to 5.0.
TEST(TokensWithTimes, TimeSharedAmongTokens) {
  TimedTokens t = tokens_with_times({{"50%", 1.0, 2.0}, {"--", 2.0, 3.0}, {"Backwards", 5.0, 4.0}, {"ok", 6.0, 6.5}});
  EXPECT_EQ(t.text, "50 percent backwards ok");
  const std::vector<TimePair> times = {{1.0, 1.5}, {1.5, 2.0}, {5.0, 5.0}, {6.0, 6.5}};
  EXPECT_EQ(t.times, times);
  EXPECT_TRUE(tokens_with_times({}).text.empty());
}

// Pseudo-words from a fixed vocabulary; rare words make unique runs for anchors.
struct TextSource {
  // Vocabulary, texts and edits all draw from this one generator, so adding or reordering a call
  // changes everything drawn after it.
  std::mt19937 rng;
  Tokens vocab;
  explicit TextSource(uint32_t seed, size_t size = 400) : rng(seed) {
    const char* syll[] = {"ka", "lo", "mer", "tin", "sa", "ve", "dor", "in", "ul", "pre", "sto", "ra"};
    for (size_t i = 0; i < size; ++i) {
      std::string w;
      // The length, one to three syllables, is drawn once before the first syllable. Repeats are
      // kept: there are just 12 one-syllable words, so those turn up often, while most
      // three-syllable ones are rare.
      for (int s = 0, n = 1 + static_cast<int>(rng() % 3); s < n; ++s) w += syll[rng() % 12];
      vocab.push_back(w);
    }
    // These bring number words, digits and joinable words such as "every" and "one" into the
    // random texts, so the number and join rules are exercised there as well.
    vocab.insert(vocab.end(), {"one", "twenty", "three", "hundred", "5", "200", "point", "dot", "every"});
  }
  // A value from 0 to n - 1. `n` must be at least 1, since 0 would wrap round to the largest
  // size_t.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  Tokens text(size_t n) {
    Tokens t;
    for (size_t i = 0; i < n; ++i) t.push_back(vocab[below(vocab.size())]);
    return t;
  }
  // Substitutions, near misses, drops, insertions, splits and joins.
  Tokens edit(const Tokens& in, size_t per_thousand) {
    Tokens out;
    for (size_t i = 0; i < in.size(); ++i) {
      // The draw runs from 0 to 999, so a rate of 100 edits about one word in ten.
      if (below(1000) >= per_thousand) {
        out.push_back(in[i]);
        continue;
      }
      switch (below(6)) {
        case 0: out.push_back(vocab[below(vocab.size())]); break;
        case 1: out.push_back(in[i] + "s"); break;
        case 2: break;
        case 3: out.push_back(in[i]), out.push_back(vocab[below(vocab.size())]); break;
        // A split cuts after two letters: "merka" becomes "me" and "rka". Words of one or two
        // letters stay whole.
        case 4:
          if (in[i].size() > 2) out.push_back(in[i].substr(0, 2));
          out.push_back(in[i].size() > 2 ? in[i].substr(2) : in[i]);
          break;
        // A join also consumes the next word, hence the extra step of `i`. The last word has
        // nothing to join and is kept as it is.
        default:
          out.push_back(i + 1 < in.size() ? in[i] + in[i + 1] : in[i]);
          ++i;
          break;
      }
    }
    std::erase(out, std::string());
    return out;
  }
};

TEST(AlignTranscript, EqualsThePlainTableOnRandomEdits) {
  TextSource src(99);
  for (int round = 0; round < 100; ++round) {
    // Short rounds have 0 to 59 words, so empty texts can occur; long ones have 400 to 1199.
    const size_t n = round < 80 ? src.below(60) : 400 + src.below(800);  // the long ones are split at anchors
    const Tokens m = src.text(n);
    const Tokens t = src.edit(m, 30 + src.below(300));
    ASSERT_EQ(align_transcript(m, t), reference::align_transcript(m, t)) << "round " << round;
  }
}

TEST(AlignTranscript, LongInputsAreSplitAtSharedRareRuns) {
  TextSource src(5, 3000);
  const Tokens m = src.text(600);
  const Tokens t = src.edit(m, 100);
  const PreparedTokens p = prepare_alignment(m, t);
  // Makes sure the input is large before anything is compared: two lists of 600 ids would need 601
  // * 601 = 361,201 cells. The widening to 64 bits comes before the multiplication.
  EXPECT_GT(uint64_t{p.manuscript_ids.size() + 1} * (p.transcript_ids.size() + 1), 250000u);
  EXPECT_EQ(diff_token_ids(p.manuscript_ids, p.transcript_ids, p.words),
            reference::diff_token_ids(p.manuscript_ids, p.transcript_ids, p.words));
}

TEST(AlignTranscript, UnrelatedLongInputsAreAllGaps) {
  Tokens m, t;
  for (int i = 0; i < 7000; ++i) m.push_back("m" + std::to_string(i) + "x"), t.push_back("t" + std::to_string(i) + "y");
  TranscriptAlignment a = align_transcript(m, t);
  for (const auto& e : a.reference) ASSERT_EQ(e.kind, EntryKind::Missing);
  // With nothing in common, all manuscript words come first as gaps and the heard words follow, so
  // each belongs to the last manuscript word, 6999.
  for (const auto& o : a.transcript) ASSERT_EQ(o, std::optional<size_t>(6999));
}

// A chapter far longer than any book's: the anchor split must not recurse on the call stack.
TEST(AlignTranscript, VeryLongChapterWithoutStackExhaustion) {
  TextSource src(11, 20000);
  const Tokens m = src.text(300000);
  const Tokens t = src.edit(m, 50);
  TranscriptAlignment a = align_transcript(m, t);
  ASSERT_EQ(a.reference.size(), m.size());
  ASSERT_EQ(a.transcript.size(), t.size());
  size_t paired = 0;
  // Counts exact matches as well as paired ones; about one word in twenty was edited, so nine in
  // ten is a loose floor.
  for (const auto& e : a.reference) paired += e.kind != EntryKind::Missing;
  EXPECT_GT(paired, m.size() * 9 / 10);
}

}  // namespace
}  // namespace qlm::faithfulness

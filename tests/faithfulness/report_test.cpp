/*
 * Feeds hand-written passages and transcripts to chapter_faithfulness_report and checks the
 * verdict on each passage, the places of missing sentences and the chapter's totals. A passage's
 * wrong words, missing sentences and wrong names become its fail reasons, and the chapter's counts
 * pick the one summary line. Transcripts are plain strings and word times are made up, so expected
 * rates and places can be worked out by counting words. The summary rule and the word stream over
 * several texts are also checked on their own.
 */
#include "faithfulness/report.hpp"

#include <gtest/gtest.h>

namespace qlm::faithfulness {
namespace {

using Texts = std::vector<std::string>;
using Times = std::vector<std::optional<double>>;

// Word i lasts from i to i + 1 seconds with no gaps, so an expected time can be read off as a
// word's index: the fifth heard word starts at 4.0 and ends at 5.0.
std::vector<TimePair> one_second_each(size_t n) {
  std::vector<TimePair> t;
  for (size_t i = 0; i < n; ++i) t.emplace_back(static_cast<double>(i), static_cast<double>(i + 1));
  return t;
}

// ASSERT_EQ needs a function that returns void, so the count is checked with EXPECT_EQ. A wrong
// count still hands back a default SpanCheck, which keeps the caller from indexing an empty list.
SpanCheck only_span(const ChapterCheckReport& r) {
  EXPECT_EQ(r.spans.size(), 1u);
  return r.spans.empty() ? SpanCheck{} : r.spans[0];
}

// Wrong names outrank missing sentences, which outrank failing passages. The Ch. 5 case has 2, 4
// and 3 of them and reports just the names, and three missing sentences are reported even with no
// failing passage.
TEST(FaithfulnessSummaryLine, FirstRuleThatApplies) {
  struct Case {
    int32_t chapter;
    size_t names, missing, failing;
    std::string line;
  } cases[] = {
      {3, 1, 0, 1, "1 name wrong in Ch. 3"},          {5, 2, 4, 3, "2 names wrong in Ch. 5"},
      {2, 0, 1, 1, "1 sentence missing in Ch. 2"},    {2, 0, 3, 0, "3 sentences missing in Ch. 2"},
      {7, 0, 0, 1, "1 passage don't match in Ch. 7"}, {7, 0, 0, 2, "2 passages don't match in Ch. 7"},
      {9, 0, 0, 0, "Ch. 9 matches the manuscript"},
  };
  for (const auto& c : cases) EXPECT_EQ(faithfulness_summary_line(c.chapter, c.names, c.missing, c.failing), c.line);
}

TEST(ChapterFaithfulnessReport, PassageReasonsAndTheirTexts) {
  // With ten words each wrong one adds 10% to the rate, so the two cases sit on either side of the
  // limit: 0.2 passes and 0.3 fails. The eight-word passage has five wrong, 5 / 8 = 0.625.
  const std::string ten = "Alpha bravo charlie delta echo foxtrot golf hotel india juliet.";
  const std::string eight = "Alpha bravo charlie delta echo foxtrot golf hotel.";
  struct Case {
    const char* name;
    std::string passage, transcript;
    double wer;
    Texts reasons;
  } cases[] = {
      {"short passage heard as nothing", "The cat sat.", "", 1.0, {"passage was not heard", "1 sentence missing"}},
      {"short passage two words wrong passes", "The cat sat.", "the dog ran", 2.0 / 3.0, {}},
      {"ten words, three wrong",
       ten,
       "alpha bravo charlie delta echo foxtrot golf xray yankee zulu",
       0.3,
       {"passage does not match (WER 30%)"}},
      {"ten words, two wrong", ten, "alpha bravo charlie delta echo foxtrot golf hotel yankee zulu", 0.2, {}},
      // 62.5 rounds to the even 62.
      {"rate rounded half to even",
       eight,
       "alpha bravo charlie uno dos tres quatro cinco",
       0.625,
       {"passage does not match (WER 62%)"}},
  };
  for (const auto& c : cases) {
    // The lone passage carries index 4, so a result that used its position in the list would show
    // 0. No transcript here has 99 words, so the verdicts must hold without usable times.
    SpanCheck s = only_span(chapter_faithfulness_report(1, "", {{4, c.passage}}, c.transcript,
                                                        one_second_each(c.transcript.empty() ? 0 : 99), {}));
    EXPECT_DOUBLE_EQ(s.wer, c.wer) << c.name;
    EXPECT_EQ(s.fail_reasons, c.reasons) << c.name;
    EXPECT_EQ(s.passed, c.reasons.empty()) << c.name;
    EXPECT_EQ(s.span_index, 4) << c.name;
  }
}

// Figures and British spellings read correctly pass, as a passage and as the chapter; what
// truly differs still fails.
TEST(ChapterFaithfulnessReport, FiguresAndBritishSpellingsReadCorrectlyPass) {
  // Ten words, because a figure counts as one however many words it takes to say. That gives the
  // last case its rate: six more words left out of 10 + 6 is 6 / 16 = 37.5%, reported as 38%.
  const std::string figures = "In 1995 the harbour held 617 boats and 42 lighthouses.";
  const std::string british = "The grey harbour was the colour of the travelled road.";
  const std::string figures_heard =
      "in nineteen ninety five the harbor held six hundred seventeen boats and forty two lighthouses";
  const std::string british_heard = "the gray harbor was the color of the traveled road";
  struct Case {
    const char* name;
    std::string passage, transcript;
    double wer;
    Texts reasons;
  } cases[] = {
      {"figures", figures, figures_heard, 0.0, {}},
      {"a lone number", "617.", "six hundred seventeen", 0.0, {}},
      {"a lone number heard wrong", "617.", "six hundred seven", 1.0, {"passage was not heard"}},
      {"one ordinal", "The 3rd.", "the third", 0.0, {}},
      {"british spellings", british, british_heard, 0.0, {}},
      // "1,200 boats sailed" is three words as the rate counts them: short, so 2 of 3 wrong passes.
      {"a short passage is counted by its numbers",
       "1,200 boats sailed.",
       "twelve hundred goats failed",
       2.0 / 3.0,
       {}},
      {"figures with a sentence left out",
       figures + " Gulls cried over the black water.",
       figures_heard,
       6.0 / 16.0,
       {"passage does not match (WER 38%)", "1 sentence missing"}},
  };
  for (const auto& c : cases) {
    SpanCheck s = only_span(chapter_faithfulness_report(1, "", {{0, c.passage}}, c.transcript, {}, {}));
    EXPECT_DOUBLE_EQ(s.wer, c.wer) << c.name;
    EXPECT_EQ(s.fail_reasons, c.reasons) << c.name;
  }

  // The lone "617." sits between two longer passages, so its three spoken words must go to it and
  // not to a neighbour. One misplaced word, or a header word charged to a passage, would lift the
  // mean above zero.
  const ChapterCheckReport r = chapter_faithfulness_report(
      3, "Chapter Three", {{0, figures}, {1, "617."}, {2, british}},
      "chapter three " + figures_heard + " six hundred seventeen " + british_heard, {}, {});
  EXPECT_EQ(r.mean_wer, 0.0);
  EXPECT_EQ(r.failing_span_count, 0u);
  EXPECT_EQ(r.summary, "Ch. 3 matches the manuscript");
}

TEST(ChapterFaithfulnessReport, MissingSentencesNeedFewerThanHalfTheirWordsPaired) {
  // Sentences of four words and two words. Two of four paired is exactly half and stays, one of
  // four is missing, and the two-word sentence is not reported even when none of it is heard.
  // Three words are enough, as "The cat sat." shows above.
  const std::string passage = "Alpha bravo charlie delta. Echo foxtrot.";
  struct Case {
    const char* name;
    std::string transcript;
    Texts missing;
  } cases[] = {
      {"half paired is not missing", "alpha bravo echo foxtrot", {}},
      {"one of four paired is missing", "alpha echo foxtrot", {"Alpha bravo charlie delta."}},
      {"a two-word sentence is never missing", "alpha bravo charlie delta", {}},
  };
  for (const auto& c : cases) {
    SpanCheck s = only_span(chapter_faithfulness_report(1, "", {{0, passage}}, c.transcript, {}, {}));
    EXPECT_EQ(s.missing_sentences, c.missing) << c.name;
    // Without times every place is unknown.
    EXPECT_EQ(s.missing_sentence_at, Times(c.missing.size())) << c.name;
    // The place lists run parallel to missing_sentences, so they need one entry per missing
    // sentence even when nothing is known. Times(n) builds n empty optionals.
    EXPECT_EQ(s.missing_sentence_prev_end, Times(c.missing.size())) << c.name;
  }
}

TEST(ChapterFaithfulnessReport, MissingSentencesArePlacedOnTheRecording) {
  const std::vector<Passage> passages = {{0, "Echo foxtrot golf. Alpha bravo charlie delta. Hotel india."}};
  // "alpha" is one of four words paired, so its sentence still counts as missing. Neither place
  // may come from that stray word: the sentence is placed at "hotel", word 4, and the word before
  // it is "golf", word 2, which ends at 3.0.
  const std::string heard = "echo foxtrot golf alpha hotel india";
  SpanCheck s = only_span(chapter_faithfulness_report(2, "", passages, heard, one_second_each(6), {}));
  EXPECT_EQ(s.missing_sentences, Texts{"Alpha bravo charlie delta."});
  EXPECT_EQ(s.missing_sentence_at, Times{4.0});        // "hotel" starts at 4 s
  EXPECT_EQ(s.missing_sentence_prev_end, Times{3.0});  // "golf" ends at 3 s

  // Times that do not match the transcript's words are not used.
  s = only_span(chapter_faithfulness_report(2, "", passages, heard, one_second_each(5), {}));
  EXPECT_EQ(s.missing_sentence_at, Times{std::nullopt});

  // Nothing heard after it: the end of the last heard word before it.
  s = only_span(chapter_faithfulness_report(2, "", {{0, "Echo foxtrot golf. Alpha bravo charlie delta."}},
                                            "echo foxtrot golf", one_second_each(3), {}));
  EXPECT_EQ(s.missing_sentence_at, Times{3.0});
}

TEST(ChapterFaithfulnessReport, SpokenHeaderCountsAgainstNoPassage) {
  // Seven words, of which the first four are not heard: 4 / 7 is 57%. The header takes heard words
  // 0 and 1, so "echo" is word 2 and the missing sentence is placed at 2.0.
  const std::vector<Passage> passages = {{0, "Alpha bravo charlie delta. Echo foxtrot golf."}};
  const std::string heard = "chapter seven echo foxtrot golf";
  ChapterCheckReport r = chapter_faithfulness_report(7, "Chapter Seven", passages, heard, one_second_each(5), {});
  SpanCheck s = only_span(r);
  EXPECT_DOUBLE_EQ(s.wer, 4.0 / 7.0);  // the header's words are not extra words of the passage
  EXPECT_EQ(s.missing_sentences, Texts{"Alpha bravo charlie delta."});
  EXPECT_EQ(s.missing_sentence_at, Times{2.0});
  // Directly after the spoken header there is no earlier word of the passage to end.
  EXPECT_EQ(s.missing_sentence_prev_end, Times{std::nullopt});
  EXPECT_EQ(s.fail_reasons, (Texts{"passage does not match (WER 57%)", "1 sentence missing"}));
  EXPECT_EQ(r.summary, "1 sentence missing in Ch. 7");

  // Without a header the same sentence starts the chapter: 0.0.
  s = only_span(chapter_faithfulness_report(7, "", passages, "echo foxtrot golf", one_second_each(3), {}));
  EXPECT_EQ(s.missing_sentence_prev_end, Times{0.0});
}

TEST(ChapterFaithfulnessReport, NamesWrongComeFirstInTheSummary) {
  const LexiconPairs lexicon = {{"Kiera", "KEER-uh"}, {"Annabelle", "AN-uh-bel"}, {"Quill", "KWIL"}};
  // Both passages have ten words. Two wrong names make 0.2, which passes as a rate, so passage 0
  // fails for its names alone. In passage 1 "kwil" is the lexicon's spoken form of Quill and costs
  // nothing.
  const std::vector<Passage> passages = {{0, "Kiera met Annabelle at the old mill by the river."},
                                         {1, "Quill waited there for the two of them all day."}};
  const std::string heard = "bob met carol at the old mill by the river kwil waited there for the two of them all day";
  ChapterCheckReport r = chapter_faithfulness_report(5, "", passages, heard, {}, lexicon);
  ASSERT_EQ(r.spans.size(), 2u);
  EXPECT_EQ(r.spans[0].fail_reasons, Texts{"2 names wrong (Kiera, Annabelle)"});
  EXPECT_EQ(r.spans[0].lexicon_hits,
            (std::vector<LexiconHit>{{"Kiera", "KEER-uh", false}, {"Annabelle", "AN-uh-bel", false}}));
  EXPECT_TRUE(r.spans[1].passed);
  // A name heard correctly is still recorded as a hit, marked true. Just the hits marked false add
  // to names_wrong.
  EXPECT_EQ(r.spans[1].lexicon_hits, (std::vector<LexiconHit>{{"Quill", "KWIL", true}}));
  EXPECT_EQ(r.names_wrong, 2u);
  EXPECT_EQ(r.failing_span_count, 1u);
  EXPECT_EQ(r.missing_sentence_count, 0u);
  EXPECT_DOUBLE_EQ(r.mean_wer, (0.2 + 0.0) / 2.0);
  EXPECT_EQ(r.summary, "2 names wrong in Ch. 5");
}

TEST(ChapterFaithfulnessReport, ChapterWithoutPassages) {
  ChapterCheckReport r = chapter_faithfulness_report(4, "Chapter Four", {}, "chapter four", one_second_each(2), {});
  EXPECT_TRUE(r.spans.empty());
  // The mean over no passages has to be a plain zero. A division of zero by zero would give NaN,
  // which is equal to nothing and would fail here.
  EXPECT_EQ(r.mean_wer, 0.0);
  EXPECT_EQ(r.failing_span_count + r.names_wrong + r.missing_sentence_count, 0u);
  EXPECT_EQ(r.summary, "Ch. 4 matches the manuscript");
}

TEST(FlatNormalizedWords, TextsOneAfterTheOther) {
  // The empty text and the one with only punctuation yield no words, and neither may end the
  // stream before the last text. Asking again after the end must give nothing again.
  const Texts texts = {"Hello, world", "", "--", "it's 5%"};
  FlatNormalizedWords words(texts);
  Texts got;
  while (auto w = words.next()) got.push_back(*w);
  EXPECT_EQ(got, (Texts{"hello", "world", "it's", "5", "percent"}));
  EXPECT_FALSE(words.next());
}

}  // namespace
}  // namespace qlm::faithfulness

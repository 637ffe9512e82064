// The second listen at missing sentences: which sentences are heard again, where the rest
// are placed, and what the passages and totals say afterwards. Windows are heard by a
// stand-in here; the real recogniser hears them in check_test.
#include <gtest/gtest.h>

#include "faithfulness/confirm.hpp"

#include <optional>

#include "comma_locale.hpp"

namespace qlm::faithfulness {
namespace {

namespace fs = std::filesystem;

// A pause counts only when silence_end comes on the very line after silence_start, so the size
// line in the second case loses it. The window start w is added to both times: with w = 2, a
// silence from 4 to 5 becomes 6 to 7. An end without a start is ignored, an unreadable end drops
// the pause, and a start on the last line stays open.
TEST(SilenceLines, APauseNeedsItsEndOnTheNextLine) {
  struct Case {
    const char* output;
    double w;
    std::vector<std::pair<double, std::optional<double>>> pauses;
  };
  const Case cases[] = {
      {"[silencedetect @ 0x1] silence_start: 1.5\n[silencedetect @ 0x1] silence_end: 2.25 | silence_duration: 0.75\n",
       0.0, {{1.5, 2.25}}},
      {"silence_start: 1\r\nsize=N/A\r\nsilence_end: 2 | silence_duration: 1\r\n", 0.0, {}},
      {"silence_start: 0.01\nsilence_end: 0.9 |\n", 0.0, {}},  // leading silence of a window at 0
      {"silence_start: 0.01\nsilence_end: 0.9 |\n", 10.0, {{10.01, 10.9}}},
      {"silence_end: 3 |\nsilence_start: 4\nsilence_end: 5\nsilence_start: 7.5", 2.0, {{6.0, 7.0}, {9.5, std::nullopt}}},
      {"silence_start: 4\nsilence_end: x\n", 0.0, {}},
  };
  auto read_all = [&] {
    for (const auto& c : cases) {
      std::vector<std::pair<double, std::optional<double>>> got;
      for (const auto& p : parse_silences(c.output, c.w)) got.emplace_back(p.start, p.end);
      EXPECT_EQ(got, c.pauses) << c.output;
    }
  };
  // This pass runs before the locale changes, so a machine that cannot make the comma locale has
  // still checked every case when the test skips.
  read_all();
  // The same under a desktop language that writes decimals with a comma.
  test::CommaDecimals comma;
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale could be made (localedef)";
  read_all();
}

// With an earlier time of 40 and t = 42, the pause from 40.5 to 41.2 gives its end, 41.2; one from
// 30 to 31 is out of bounds, so t stands. With no earlier time the first long enough pause wins:
// 3.0 to 3.4 lasts only 0.4 s, so 5.0 to 5.7 is taken, although 40 to 41 lies nearer to t.
TEST(Placement, APauseNearTheSentenceElseTheTimeAsFound) {
  struct Case {
    std::vector<Pause> pauses;
    std::optional<double> earlier;
    double t, placed;
  };
  const Case cases[] = {
      {{{40.5, 41.2}}, 40.0, 42.0, 41.2},
      {{{38.0, 39.0}, {40.5, 41.2}, {44.0, 45.0}}, 40.0, 42.0, 41.2},  // the last end within bounds
      {{{30.0, 31.0}}, 40.0, 42.0, 42.0},
      {{{41.0, std::nullopt}}, 40.0, 42.0, 41.0},  // an open pause gives its start
      {{{3.0, 3.4}, {5.0, 5.7}, {40.0, 41.0}}, std::nullopt, 42.0, 5.7},  // first pause of 0.6 s, far before t
      {{{3.0, 3.4}}, std::nullopt, 42.0, 42.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(choose_placement(c.pauses, c.earlier, c.t), c.placed);
}

TEST(RecordingLength, ReadFromTheBanner) {
  // The comma locale is set up only on the second round. The banner gives 3600 + 120 + 3.5 =
  // 3723.5 s; a parser that followed the locale would stop at the point and lose the half second.
  for (bool comma_decimals : {false, true}) {
    std::optional<test::CommaDecimals> comma;
    if (comma_decimals && !comma.emplace().active()) GTEST_SKIP() << "no comma-decimal locale could be made (localedef)";
    EXPECT_EQ(parse_ffmpeg_duration("  Duration: 01:02:03.50, start: 0.000000, bitrate: 705 kb/s"), 3723.5);
    EXPECT_EQ(parse_ffmpeg_duration("Duration: N/A, bitrate: N/A"), std::nullopt);
    EXPECT_EQ(parse_ffmpeg_duration("no banner"), std::nullopt);
  }
}

// A chapter of two passages; the report says sentences are missing at given times.
class Confirmation : public ::testing::Test {
 protected:
  // Both sentences of the first passage occur once in the chapter, while the bakery sentence
  // occurs twice in the second. Tests rely on that: a repeated sentence gets no window.
  std::vector<Passage> passages = {
      {0, "The boat left the harbour at dawn. Gulls followed it far out over the grey water."},
      {1, "Martha opened the bakery at six. The smell of bread drifted down the street. Martha opened the bakery at "
          "six."}};
  // The outer list has one entry per passage, holding pairs of sentence and time, with nullopt for
  // a sentence that has no time. Every span is made to fail, even one with nothing missing, and
  // the totals and summary are left unset so that the confirmation has to fill them in.
  ChapterCheckReport report_with(std::vector<std::vector<std::pair<std::string, std::optional<double>>>> missing) {
    ChapterCheckReport r;
    for (size_t p = 0; p < missing.size(); ++p) {
      SpanCheck s;
      s.span_index = static_cast<int32_t>(p);
      s.wer = 0.4;
      for (const auto& [text, at] : missing[p]) {
        // These three lists run in parallel: the same index must mean the same sentence in each,
        // so they grow together.
        s.missing_sentences.push_back(text);
        s.missing_sentence_at.push_back(at);
        s.missing_sentence_prev_end.push_back(std::nullopt);
      }
      // This wording is one the confirmation must replace with a fresh count, or remove once
      // nothing is missing.
      if (!s.missing_sentences.empty()) s.fail_reasons.push_back("old sentences missing text");
      s.fail_reasons.insert(s.fail_reasons.begin(), "passage does not match (WER 40%)");
      s.passed = false;
      r.spans.push_back(s);
    }
    return r;
  }
  // Hears every window as `text`, recording where it was cut.
  ClipHearing hearing(std::string text) {
    // The text is captured by copy because the returned function outlives this call; the windows
    // go into the fixture, so they pile up over several confirmations in one test.
    return [this, text](const fs::path& clip, double start, double length) -> std::optional<ClipTranscript> {
      windows.push_back({clip.filename().string(), start, length});
      return ClipTranscript{{}, {}, text};
    };
  }
  struct Window {
    std::string name;
    double start, length;
  };
  std::vector<Window> windows;
  const fs::path nowhere = "/nonexistent/recording.wav";
};

TEST_F(Confirmation, ASentenceHeardInItsWindowIsDropped) {
  const auto r = report_with({{{"Gulls followed it far out over the grey water.", 10.0}}, {}});
  const auto out = confirm_missing_sentences(
      r, nowhere, hearing("the boat left the harbour at dawn gulls followed it far out over the grey water martha"),
      3, "Chapter three.", passages);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].name, "w1.wav");
  EXPECT_DOUBLE_EQ(windows[0].start, 0.0);
  // The start would be 10 - 25 = -15 s and is held at 0, yet the length is not cut for it: 50 s
  // plus half a second for each of the sentence's 9 words, 54.5 s.
  EXPECT_DOUBLE_EQ(windows[0].length, 50.0 + 0.5 * 9);
  EXPECT_TRUE(out.spans[0].missing_sentences.empty());
  EXPECT_EQ(out.spans[0].fail_reasons, std::vector<std::string>{"passage does not match (WER 40%)"});
  EXPECT_EQ(out.missing_sentence_count, 0u);
  // Finding the sentence does not make its passage pass, since the mismatch reason remains; with
  // no sentences missing, the summary counts passages instead.
  EXPECT_EQ(out.failing_span_count, 2u);
  EXPECT_EQ(out.summary, "2 passages don't match in Ch. 3");
}

TEST_F(Confirmation, UnheardUntimedAndRepeatedSentencesStay) {
  const auto r = report_with({{{"The boat left the harbour at dawn.", 100.0},
                               {"Gulls followed it far out over the grey water.", std::nullopt}},
                              {{"Martha opened the bakery at six.", 20.0}}});
  const auto out = confirm_missing_sentences(r, nowhere, hearing("something else entirely was said here"), 1, "",
                                             passages);
  // Only the timed sentence the chapter says once got a window, 25 s before its time.
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_DOUBLE_EQ(windows[0].start, 75.0);
  EXPECT_EQ(out.spans[0].missing_sentences.size(), 2u);
  EXPECT_EQ(out.spans[0].missing_sentence_at[1], std::nullopt);
  EXPECT_EQ(out.spans[0].fail_reasons,
            (std::vector<std::string>{"passage does not match (WER 40%)", "2 sentences missing"}));
  EXPECT_EQ(out.spans[1].missing_sentences, std::vector<std::string>{"Martha opened the bakery at six."});
  EXPECT_EQ(out.missing_sentence_count, 3u);
  // Missing sentences take precedence in the summary: 2 + 1 = 3 are named, and the two failing
  // passages are not mentioned.
  EXPECT_EQ(out.summary, "3 sentences missing in Ch. 1");
}

TEST_F(Confirmation, OneOfTwoFoundLeavesTheSingular) {
  const auto r = report_with({{{"The boat left the harbour at dawn.", 5.0},
                               {"Gulls followed it far out over the grey water.", 9.0}},
                              {}});
  const auto out = confirm_missing_sentences(r, nowhere, hearing("chapter one the boat left the harbour at dawn"), 1,
                                             "Chapter one.", passages);
  EXPECT_EQ(out.spans[0].missing_sentences, std::vector<std::string>{"Gulls followed it far out over the grey water."});
  EXPECT_EQ(out.spans[0].fail_reasons.back(), "1 sentence missing");
}

TEST_F(Confirmation, NothingMissingRunsNothingAndRecomputesTotals) {
  auto r = report_with({{}, {}});
  // Reasons and flag are changed together so that the first span is a consistent pass. Its error
  // rate stays at 0.4, which keeps the mean at 0.4 over both spans.
  r.spans[0].fail_reasons.clear();
  r.spans[0].passed = true;
  r.summary = "stale";
  const auto out = confirm_missing_sentences(r, nowhere, hearing("x"), 2, "", passages);
  EXPECT_TRUE(windows.empty());
  EXPECT_EQ(out.failing_span_count, 1u);
  EXPECT_DOUBLE_EQ(out.mean_wer, 0.4);
  EXPECT_EQ(out.summary, "1 passage don't match in Ch. 2");
}

TEST_F(Confirmation, ConfirmingIsAStageOfItsOwnThatRisesToTheEnd) {
  std::vector<WorkProgress> told;
  const ProgressSink sink = [&](const WorkProgress& p) { told.push_back(p); };
  // Two windows to hear, the third sentence only to place (the chapter says it twice).
  const auto r = report_with({{{"The boat left the harbour at dawn.", 5.0},
                               {"Gulls followed it far out over the grey water.", 9.0}},
                              {{"Martha opened the bakery at six.", 20.0}}});
  (void)confirm_missing_sentences(r, nowhere, hearing("nothing of the sort"), 1, "", passages, sink);
  ASSERT_EQ(windows.size(), 2u);
  // This is a lower bound, not an exact count, so steps may be reported more finely. Fractions may
  // repeat but must not fall.
  ASSERT_GE(told.size(), 5u);  // the start, each window, each placement, the end
  EXPECT_EQ(told.front().fraction, 0.0);
  EXPECT_EQ(told.back().fraction, 1.0);
  for (size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i].stage, kConfirmingStage);
    if (i > 0) {
      EXPECT_GE(told[i].fraction, told[i - 1].fraction) << i;
    }
  }
  // A sentence heard on the second listen needs no placing: the fraction still ends at 1.
  told.clear();
  (void)confirm_missing_sentences(r, nowhere, hearing("chapter one the boat left the harbour at dawn"), 1,
                                  "Chapter one.", passages, sink);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().fraction, 1.0);
  for (size_t i = 1; i < told.size(); ++i) EXPECT_GE(told[i].fraction, told[i - 1].fraction) << i;

  // Nothing missing: no such stage at all.
  told.clear();
  (void)confirm_missing_sentences(report_with({{}, {}}), nowhere, hearing("x"), 1, "", passages, sink);
  EXPECT_TRUE(told.empty());
}

TEST(WindowJudging, SentencesOutsideTheirPassageAreMatchedInOrder) {
  const std::vector<std::string> sentences = {"", "A short one."};
  // Not found among its passage's sentences: the in-order word chains decide.
  EXPECT_TRUE(sentence_heard_in_window("Lanterns swung above the quay tonight.", sentences, 1, 1,
                                       "and the lanterns swung above a quay tonight"));
  // The same six words reversed are refused, so order matters and not just presence. The accepted
  // hearing above has extra words and "a" for "the", which shows that a small slip is tolerated.
  EXPECT_FALSE(sentence_heard_in_window("Lanterns swung above the quay tonight.", sentences, 1, 1,
                                        "tonight quay the above swung lanterns"));
  EXPECT_TRUE(sentence_heard_in_window("A short one.", sentences, 1, 1, "a short one"));
  EXPECT_FALSE(sentence_heard_in_window("Nothing like this.", sentences, 1, 1, ""));
}

}  // namespace
}  // namespace qlm::faithfulness

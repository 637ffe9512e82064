#pragma once
// The chapter faithfulness report: every recognised word handed to the manuscript passage
// it belongs to, each passage's word error rate, its sentences not spoken and its lexicon
// names not heard, the reasons it fails, the chapter's totals and one-line summary.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "faithfulness/alignment.hpp"
#include "faithfulness/words.hpp"

namespace qlm::faithfulness {

struct SpanCheck {
  std::vector<std::string> missing_sentences;                    // as split_sentences cut them
  std::vector<std::optional<double>> missing_sentence_at;        // where each would be in the recording
  std::vector<std::optional<double>> missing_sentence_prev_end;  // end of the last heard word before it
  std::vector<LexiconHit> lexicon_hits;
  std::vector<std::string> fail_reasons;  // error rate, then sentences, then names
  double wer = 0.0;
  int32_t span_index = 0;
  bool passed = true;  // exactly when fail_reasons is empty
  bool operator==(const SpanCheck&) const = default;
};

struct ChapterCheckReport {
  std::vector<SpanCheck> spans;  // one per passage, in input order
  std::string summary;
  double mean_wer = 0.0;
  size_t failing_span_count = 0;
  size_t names_wrong = 0;
  size_t missing_sentence_count = 0;
  bool operator==(const ChapterCheckReport&) const = default;
};

// A passage: its span index and text.
using Passage = std::pair<int32_t, std::string>;

// The report of one chapter from the spoken header (read before the first passage; its
// words count against no passage), the passages in order, the transcript and its time
// pairs (used only when there is one per transcript word) and the lexicon. A passage of
// 4+ words fails at a word error rate of 0.3 or more, a shorter one at 1.0; a sentence of
// 3+ words is missing when fewer than half its words were paired.
ChapterCheckReport chapter_faithfulness_report(int32_t chapter_number, std::string_view spoken_header,
                                               const std::vector<Passage>& passages, std::string_view transcript,
                                               const std::vector<TimePair>& times, const LexiconPairs& lexicon);

// "N name(s) wrong in Ch. C", else "N sentence(s) missing in Ch. C", else "N passage(s)
// don't match in Ch. C", else "Ch. C matches the manuscript": the first that applies.
std::string faithfulness_summary_line(int32_t chapter_number, size_t names_wrong, size_t missing_sentences,
                                      size_t failing_spans);

// The line of a chapter whose recording was made before its text last changed: "Ch. C
// was narrated before its text was last edited: narrate it again".
std::string out_of_date_summary_line(int32_t chapter_number);

// The comparison words of several texts, one text after the other, read one at a time.
class FlatNormalizedWords {
 public:
  explicit FlatNormalizedWords(std::span<const std::string> texts) : texts_(texts) {}
  // The next word, or nothing after the last word of the last text.
  std::optional<std::string> next();

 private:
  std::span<const std::string> texts_;
  size_t text_ = 0;
  std::vector<std::string> words_;
  size_t word_ = 0;
};

}  // namespace qlm::faithfulness

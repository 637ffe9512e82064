/*
 * Aligns a chapter's manuscript words with the recognised transcript once, then judges every
 * passage from that one alignment. Header and passage words are laid end to end in a single token
 * list, so running offsets into it locate each passage and sentence. Transcript words matched to a
 * passage are joined back into text, which the error-rate and lexicon helpers compare with the
 * manuscript. The verdicts then add up to the chapter totals that choose the summary line. The
 * word reader below stands apart from this and holds one text's words at a time.
 */
#include "faithfulness/report.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace qlm::faithfulness {
namespace {

const char* plural(size_t n) { return n == 1 ? "" : "s"; }

// Looser than being heard: a Paired entry counts even when its two words differ, while the time
// line below also asks for a near match.
bool is_paired(const ReferenceEntry& e) { return e.kind != EntryKind::Missing; }

}  // namespace

std::string faithfulness_summary_line(int32_t n, size_t names, size_t missing, size_t failing) {
  if (names > 0) return fmt::format("{} name{} wrong in Ch. {}", names, plural(names), n);
  if (missing > 0) return fmt::format("{} sentence{} missing in Ch. {}", missing, plural(missing), n);
  if (failing > 0) return fmt::format("{} passage{} don't match in Ch. {}", failing, plural(failing), n);
  return fmt::format("Ch. {} matches the manuscript", n);
}

std::string out_of_date_summary_line(int32_t n) {
  return fmt::format("Ch. {} was narrated before its text was last edited: narrate it again", n);
}

std::optional<std::string> FlatNormalizedWords::next() {
  // A loop and not a single test, because a text may yield no words at all and the next one must
  // then be tried.
  while (word_ >= words_.size()) {
    if (text_ >= texts_.size()) return std::nullopt;
    words_ = normalize_words(texts_[text_++]);
    word_ = 0;
  }
  // Moving the word out is fine because word_ has already stepped past it and never goes back
  // within a text.
  return std::move(words_[word_++]);
}

ChapterCheckReport chapter_faithfulness_report(int32_t chapter_number, std::string_view spoken_header,
                                               const std::vector<Passage>& passages, std::string_view transcript,
                                               const std::vector<TimePair>& times, const LexiconPairs& lexicon) {
  // The chapter's manuscript tokens: the header's, then each passage's, each remembering
  // its passage (none for the header).
  const std::vector<std::string> header = normalize_words(spoken_header);
  std::vector<std::string> tokens = header;
  // Header tokens start with an empty owner, which later keeps words matched to the header out of
  // every passage. owner must grow in step with tokens.
  std::vector<std::optional<size_t>> owner(header.size());
  std::vector<size_t> first_token(passages.size());
  std::vector<std::vector<std::string>> passage_words(passages.size());
  for (size_t k = 0; k < passages.size(); ++k) {
    passage_words[k] = normalize_words(passages[k].second);
    // Taken before the insert, so it is the passage's offset: a header of 2 words and passages of
    // 5 and 4 give 2 and 7.
    first_token[k] = tokens.size();
    tokens.insert(tokens.end(), passage_words[k].begin(), passage_words[k].end());
    owner.insert(owner.end(), passage_words[k].size(), k);
  }
  const std::vector<std::string> heard = normalize_words(transcript);
  // Times are looked up by transcript word position, so one count that differs would shift them;
  // in that case no times are used at all.
  const bool timed = times.size() == heard.size();
  const TranscriptAlignment alignment = align_transcript(tokens, heard);

  std::vector<std::string> passage_transcript(passages.size());
  for (size_t t = 0; t < heard.size(); ++t) {
    const auto& m = alignment.transcript[t];
    // A transcript word with no manuscript partner joins no passage, so it does not enter that
    // passage's error rate.
    if (!m || !owner[*m]) continue;
    std::string& text = passage_transcript[*owner[*m]];
    if (!text.empty()) text += ' ';
    text += heard[t];
  }

  // Heard manuscript tokens (Exact, or Paired with a near word) and their transcript
  // times, for placing missing sentences on the recording's time line.
  std::vector<std::optional<size_t>> heard_at(tokens.size());
  if (timed) {
    for (size_t i = 0; i < tokens.size(); ++i) {
      const ReferenceEntry& e = alignment.reference[i];
      if (e.kind == EntryKind::Exact || (e.kind == EntryKind::Paired && near_word_match(tokens[i], heard[e.position])))
        heard_at[i] = e.position;
    }
  }
  // Nearest heard token at or after i, and before i, for every i: a long chapter with
  // many missing sentences must not rescan the chapter for each.
  std::vector<size_t> next_heard(tokens.size() + 1, SIZE_MAX), prev_heard(tokens.size() + 1, SIZE_MAX);
  // The extra last slot stays SIZE_MAX, so a sentence that ends the chapter can still ask for what
  // follows it. With words heard at 1 and 4 of 6, next_heard[2] is 4 and prev_heard[4] is 1, since
  // prev_heard looks strictly before its index.
  for (size_t i = tokens.size(); i-- > 0;) next_heard[i] = heard_at[i] ? i : next_heard[i + 1];
  for (size_t i = 1; i <= tokens.size(); ++i) prev_heard[i] = heard_at[i - 1] ? i - 1 : prev_heard[i - 1];
  auto start_after = [&](size_t end) -> std::optional<double> {
    if (next_heard[end] == SIZE_MAX) return std::nullopt;
    return times[*heard_at[next_heard[end]]].first;
  };
  auto end_before = [&](size_t begin) -> std::optional<double> {
    if (prev_heard[begin] == SIZE_MAX) return std::nullopt;
    return times[*heard_at[prev_heard[begin]]].second;
  };

  ChapterCheckReport report;
  double wer_sum = 0.0;
  for (size_t k = 0; k < passages.size(); ++k) {
    const auto& [span_index, text] = passages[k];
    SpanCheck check;
    check.span_index = span_index;
    const std::vector<std::string> sentences = split_sentences(text);
    std::vector<std::vector<std::string>> sentence_words;
    size_t counted = 0;
    for (const auto& s : sentences) {
      sentence_words.push_back(normalize_words(s));
      counted += sentence_words.back().size();
    }
    const std::vector<std::string>& pk = passage_words[k];
    // Sentences are normalized one by one, and their words can be located in the alignment by
    // counting only if together they number the same as the whole passage's.
    if (counted == pk.size()) {
      size_t begin = first_token[k];
      for (size_t s = 0; s < sentences.size(); ++s) {
        const size_t count = sentence_words[s].size(), end = begin + count;
        size_t paired = 0;
        for (size_t i = begin; i < end; ++i) paired += is_paired(alignment.reference[i]) ? 1 : 0;
        // With 5 words and 2 paired, 4 < 5 makes the sentence missing; with 4 words and 2 paired,
        // exactly half, it is kept.
        if (count >= 3 && paired * 2 < count) {
          check.missing_sentences.push_back(sentences[s]);
          if (timed) {
            // The place is the start of the next heard word, else the end of the last one before,
            // else 0.0 when nothing was heard.
            std::optional<double> at = start_after(end);
            if (!at) at = end_before(begin);
            check.missing_sentence_at.push_back(at.value_or(0.0));
            // No passage word comes before the first sentence after a header, so its previous end
            // stays empty even if the header was heard. Without a header the same sentence gets
            // 0.0.
            if (!header.empty() && begin == header.size()) check.missing_sentence_prev_end.push_back(std::nullopt);
            else check.missing_sentence_prev_end.push_back(end_before(begin).value_or(0.0));
          } else {
            // The three missing_sentence vectors are read by the same index, so an entry is pushed
            // even when no time is known.
            check.missing_sentence_at.push_back(std::nullopt);
            check.missing_sentence_prev_end.push_back(std::nullopt);
          }
        }
        begin = end;
      }
    } else {
      // The sentence cut does not line up with the passage's words: judge each sentence by
      // how many of its words the passage's transcript holds.
      const std::vector<std::string> pool_words = normalize_words(passage_transcript[k]);
      for (size_t s = 0; s < sentences.size(); ++s) {
        const auto& words = sentence_words[s];
        if (words.size() < 3) continue;
        // Each sentence starts from a fresh copy, and a found word is taken out of it, so repeats
        // must be heard as often as written: "no no no" against one "no" finds 1 of 3 and is
        // missing.
        std::vector<std::string> pool = pool_words;
        size_t found = 0;
        for (const auto& w : words) {
          auto it = std::find(pool.begin(), pool.end(), w);
          if (it == pool.end()) continue;
          pool.erase(it);
          ++found;
        }
        if (found * 2 < words.size()) {
          check.missing_sentences.push_back(sentences[s]);
          check.missing_sentence_at.push_back(std::nullopt);
          check.missing_sentence_prev_end.push_back(std::nullopt);
        }
      }
    }

    check.wer = word_error_rate(text, passage_transcript[k], lexicon);
    check.lexicon_hits = find_lexicon_hits(text, passage_transcript[k], lexicon);
    // The passage's length as the rate counts it: "1,200" or "617" is one word.
    const size_t n = comparison_tokens(pk).tokens.size();
    // In a three-word passage one wrong word is already a rate of about 0.33, so below four words
    // only 1.0 fails.
    if (n >= 4 && check.wer >= 0.3)
      check.fail_reasons.push_back(
          fmt::format("passage does not match (WER {:.0f}%)", std::nearbyint(100.0 * check.wer)));
    else if (n < 4 && check.wer >= 1.0) check.fail_reasons.emplace_back("passage was not heard");
    if (const size_t missing = check.missing_sentences.size(); missing > 0)
      check.fail_reasons.push_back(fmt::format("{} sentence{} missing", missing, plural(missing)));
    size_t wrong = 0;
    std::string names;
    for (const auto& hit : check.lexicon_hits) {
      if (hit.heard) continue;
      names += (wrong++ == 0 ? "" : ", ") + hit.word;
    }
    if (wrong > 0) check.fail_reasons.push_back(fmt::format("{} name{} wrong ({})", wrong, plural(wrong), names));
    check.passed = check.fail_reasons.empty();

    // The totals are read from check before it is moved into the report.
    report.failing_span_count += check.passed ? 0 : 1;
    report.names_wrong += wrong;
    report.missing_sentence_count += check.missing_sentences.size();
    wer_sum += check.wer;
    report.spans.push_back(std::move(check));
  }
  // A plain mean in which a short passage weighs as much as a long one; the divisor of at least 1
  // gives 0 for a chapter without passages.
  report.mean_wer = wer_sum / static_cast<double>(std::max<size_t>(passages.size(), 1));
  report.summary = faithfulness_summary_line(chapter_number, report.names_wrong, report.missing_sentence_count,
                                             report.failing_span_count);
  return report;
}

}  // namespace qlm::faithfulness

/*
 * Gives sentences reported missing a second hearing and rewrites the report from the result. A
 * window of audio around each reported time is cut and transcribed, and the transcript is compared
 * with the sentence and its neighbours; a sentence found there leaves its span. A second pass then
 * runs silence detection around the times that remain and moves them to pauses, so it has to
 * follow the first, which shortens the lists it walks. A span's sentences, times and earlier
 * bounds are parallel by index and are replaced together. Totals are recomputed after the spans
 * settle, since they derive from them.
 */
#include "faithfulness/confirm.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "faithfulness/alignment.hpp"
#include "faithfulness/words.hpp"
#include "tts/asr.hpp"
#include "util/files.hpp"
#include "util/number_text.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm::faithfulness {
namespace {

// A window opens 25 s before the reported time and lasts 50 s plus half a second per word: a
// 20-word sentence at 100 s is heard from 75 s to 135 s.
constexpr double kWindowLead = 25.0;
constexpr double kWindowBase = 50.0;
constexpr double kWindowPerWord = 0.5;
constexpr size_t kContextWords = 100;
constexpr size_t kShortSentenceWords = 3;
// Reports pauses from 0.3 s, shorter than kMinPause: choose_placement takes any length when it has
// an earlier bound and applies the 0.6 s minimum itself otherwise.
constexpr const char* kSilenceFilter = "silencedetect=noise=-45dB:d=0.3";
constexpr double kPlacementLead = 3.0;
constexpr double kPlacementTail = 6.0;
constexpr double kTolerance = 0.5;
constexpr double kLeadingSilence = 0.05;
constexpr double kMinPause = 0.6;

// Sentences whose normalised words agree in order share a key, whatever else differs in their
// text; repeats in a chapter are counted by it.
std::string key_of(std::string_view sentence) {
  std::string out;
  for (const auto& w : normalize_words(sentence)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (!out.empty()) out += ' ';
    out += parts[i];
  }
  return out;
}

// `pos` may equal line.size() but not pass it, or substr throws; callers give 0 or the end of a
// marker just found.
std::optional<double> number_at(std::string_view line, size_t pos) {
  const auto n = leading_float(line.substr(pos));
  if (!n) return std::nullopt;
  return n->value;
}

// Method B: the sentence's words found in order, allowing small skips, in the window.
bool heard_by_chains(const std::string& sentence, std::string_view window_text) {
  const std::vector<std::string> s = normalize_words(sentence), w = normalize_words(window_text);
  const size_t m = s.size();
  // A sentence without comparison words has nothing that could be missing, so it counts as heard.
  if (m == 0) return true;
  // Sentence word i matched to window word j, with the best chain ending there: how many words it
  // spans and how many of them truly match.
  struct Pair {
    size_t i, j, covered, matched;
  };
  std::vector<Pair> pairs;
  // Near matches need at least 4 bytes on both sides, as short words resemble each other too
  // easily.
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < w.size(); ++j)
      if (s[i] == w[j] || (s[i].size() >= 4 && w[j].size() >= 4 && near_word_match(s[i], w[j])))
        pairs.push_back({i, j, 1, 1});
  if (pairs.empty()) return false;
  // Pairs were added by rising i, so every possible predecessor of b stands before it with its own
  // best chain already final; one forward pass is enough.
  for (size_t b = 0; b < pairs.size(); ++b) {
    for (size_t a = 0; a < b; ++a) {
      if (pairs[a].i >= pairs[b].i || pairs[a].j >= pairs[b].j) continue;
      const size_t di = pairs[b].i - pairs[a].i, dj = pairs[b].j - pairs[a].j;
      // The two gaps may differ by at most 2: moving 3 words in the sentence and 1 in the window
      // is accepted, 1 and 4 is not.
      if ((di > dj ? di - dj : dj - di) > 2) continue;
      // The smaller gap is credited, so skipped words count as covered but not as matched: from
      // (0, 10) to (3, 12) adds 2 covered and 1 matched.
      const size_t covered = pairs[a].covered + std::min(di, dj), matched = pairs[a].matched + 1;
      if (std::pair{covered, matched} > std::pair{pairs[b].covered, pairs[b].matched}) {
        pairs[b].covered = covered;
        pairs[b].matched = matched;
      }
    }
  }
  // One chain must cover half the sentence and match a third of it: 9 words need 5 covered and 3
  // matched. The second test stops a few scattered hits from passing on coverage alone.
  return std::any_of(pairs.begin(), pairs.end(), [&](const Pair& p) {
    return 2 * std::min(p.covered, m) >= m && 3 * p.matched >= m;
  });
}

double window_seconds(const std::string& sentence) {
  return kWindowBase + kWindowPerWord * static_cast<double>(normalize_words(sentence).size());
}

// The stretch searched for the pause where a sentence at `t` belongs (before the time is
// cut to the recording's length).
double placement_seconds(double t, std::optional<double> earlier) {
  // The search starts 3 s before the earlier of the two times, not below 0: t = 100 with an
  // earlier bound of 90 gives 87 and a stretch of 19 s. Without a bound it starts at 0, giving 106
  // s.
  const double w = std::max(std::min(earlier.value_or(0.0), t) - kPlacementLead, 0.0);
  return t + kPlacementTail - w;
}

// Runs ffmpeg and answers its standard error as text; none when it cannot be started.
std::optional<std::string> ffmpeg_stderr(std::vector<std::string> args) {
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto ran = run_process(spec);
  if (!ran) return std::nullopt;
  // The exit status is not looked at: ffmpeg given an input but no output exits non-zero and still
  // prints the banner the duration is read from.
  return utf8_lossy(ran->err);
}

}  // namespace

std::optional<ClipTranscript> cut_asr_clip(const fs::path& recording, const fs::path& models_dir,
                                           VoiceEngineHandle* engine, const fs::path& clip, double start,
                                           double length, std::string_view expected_text) {
  ProcessSpec cut;
  // "-ss" and "-t" stand before "-i", so they seek and limit the input itself; "-y" overwrites an
  // existing clip instead of asking.
  cut.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-ss", fmt::format("{:.2f}", start),
              "-t", fmt::format("{:.2f}", length), "-i", recording.string(), "-ac", "1", "-ar", "16000",
              clip.string()};
  auto ran = run_process(cut);
  if (!ran || !ran->success()) return std::nullopt;
  auto heard = transcribe(clip, models_dir, engine, {}, expected_text);
  if (!heard) return std::nullopt;
  ClipTranscript out;
  TimedTokens tokens = tokens_with_times(heard->words);
  out.words = normalize_words(tokens.text);
  // Times count from the clip's beginning until shifted: 2.5 s in a clip cut at 75 s becomes 77.5
  // s.
  for (auto [a, b] : tokens.times) out.times.emplace_back(a + start, b + start);
  out.text = heard->text;
  return out;
}

bool sentence_heard_in_window(const std::string& sentence, const std::vector<std::string>& sentences,
                              size_t own_first, size_t own_count, std::string_view window_text) {
  // Looks for the exact text within the sentence's own passage, taking the first match. Without a
  // position there is no context to build, so the chain method decides alone.
  std::optional<size_t> k;
  for (size_t i = own_first; i < own_first + own_count && i < sentences.size(); ++i)
    if (sentences[i] == sentence) {
      k = i;
      break;
    }
  if (!k) return heard_by_chains(sentence, window_text);

  // Method A: the sentence between about 100 words of context on each side, judged as the
  // middle passage of a three-passage report against the window.
  size_t before_from = *k, words = 0;
  while (before_from > 0 && words < kContextWords) words += normalize_words(sentences[--before_from]).size();
  // Whole sentences are added on either side until 100 words are reached or the chapter ends, so
  // the context can run somewhat over.
  size_t after_to = *k + 1;
  words = 0;
  while (after_to < sentences.size() && words < kContextWords) words += normalize_words(sentences[after_to++]).size();
  const std::string before = join(sentences, before_from, *k), after = join(sentences, *k + 1, after_to);
  const std::vector<Passage> three = {{0, before}, {1, sentence}, {2, after}};
  const ChapterCheckReport r = chapter_faithfulness_report(0, "", three, window_text, {}, {});
  // Span 1 is the sentence under test, so anything missing there settles it as not heard.
  if (r.spans.size() >= 2 && !r.spans[1].missing_sentences.empty()) return false;
  const std::vector<std::string> own = normalize_words(sentence);
  // The sentence may also be listed under a context span, so all spans are searched, comparing
  // normalised words instead of raw text.
  for (const auto& span : r.spans)
    for (const auto& missing : span.missing_sentences)
      if (normalize_words(missing) == own) return false;
  // One or two words are too few for the share test below, so the report's verdict stands.
  if (own.size() < kShortSentenceWords) return true;

  // Builds context, sentence, context as one word list, so the sentence's words sit at [first,
  // first + own.size()) and the surrounding words can pair with their own counterparts in the
  // window.
  std::vector<std::string> reference = normalize_words(before);
  const size_t first = reference.size();
  reference.insert(reference.end(), own.begin(), own.end());
  for (auto& w : normalize_words(after)) reference.push_back(std::move(w));
  const std::vector<std::string> heard = normalize_words(window_text);
  const TranscriptAlignment a = align_transcript(reference, heard);
  size_t paired = 0;
  for (size_t i = first; i < first + own.size(); ++i) {
    const ReferenceEntry& e = a.reference[i];
    // A paired entry only says which heard word stands opposite; it counts when the two words also
    // nearly match.
    if (e.kind == EntryKind::Exact || (e.kind == EntryKind::Paired && near_word_match(reference[i], heard[e.position])))
      ++paired;
  }
  // At least a third must be found: 7 words need 3, as 3 * 2 = 6 falls short.
  return 3 * paired >= own.size();
}

std::vector<Pause> parse_silences(std::string_view output, double w) {
  std::vector<Pause> out;
  bool is_open = false;
  double open_at = 0.0;
  auto keep = [&](double start, std::optional<double> end) {
    // Only a window starting at 0 can hold the recording's leading silence; in a later window a
    // pause at the very start lies inside the narration and is kept.
    if (w == 0.0 && start <= kLeadingSilence) return;
    Pause p;
    p.start = start + w;
    if (end) p.end = *end + w;
    out.push_back(p);
  };
  for (std::string_view line : text_lines(output)) {
    if (size_t at = line.find("silence_start: "); at != std::string_view::npos) {
      const std::optional<double> start = number_at(line, at + 15);
      // An unreadable start leaves no pause open, so the end line after it is ignored.
      is_open = start.has_value();
      open_at = start.value_or(0.0);
      continue;
    }
    if (size_t at = line.find("silence_end: "); at != std::string_view::npos && is_open) {
      // The end line goes on with the silence's duration after the number, so only its first word
      // is read.
      auto words = split_whitespace(line.substr(at + 13));
      if (!words.empty())
        if (auto end = number_at(words[0], 0)) keep(open_at, end);
    }
    // End lines and unrelated lines both come here: a line between start and end drops that pause.
    is_open = false;
  }
  // A pause opened by the very last line stays open.
  if (is_open) keep(open_at, std::nullopt);
  return out;
}

double choose_placement(const std::vector<Pause>& pauses, std::optional<double> earlier, double t) {
  if (earlier) {
    // The earlier bound can lie past t once t has been cut to the recording's length; the smaller
    // one keeps the range valid.
    const double f = std::min(*earlier, t);
    std::optional<double> best;
    // Later pauses overwrite earlier ones, so the last end in range wins: with bounds 90 and 100,
    // ends at 95 and 100.4 give 100.4.
    for (const auto& p : pauses)
      if (p.end && *p.end >= f - kTolerance && *p.end <= t + kTolerance) best = *p.end;
    if (best) return *best;
    // An open pause has no end to use, so its start serves, and only when no closed pause fitted.
    for (const auto& p : pauses)
      if (!p.end && p.start >= f - kPlacementLead && p.start <= t + kTolerance) return p.start;
    return t;
  }
  // Without an earlier bound the first long enough pause is taken wherever it lies; t is only the
  // fallback.
  for (const auto& p : pauses)
    if (p.end && *p.end - p.start >= kMinPause) return *p.end;
  return t;
}

std::optional<double> parse_ffmpeg_duration(std::string_view output) {
  const size_t at = output.find("Duration: ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = output.substr(at + 10);
  // Without a comma, find gives npos and the whole rest is kept.
  rest = rest.substr(0, rest.find(','));
  rest = unicode_trim(rest);
  std::vector<double> parts;
  size_t pos = 0;
  while (true) {
    const size_t colon = rest.find(':', pos);
    const std::string piece(rest.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos));
    // A duration that is not numeric, such as "N/A", ends here with none.
    const auto v = parse_float(piece);
    if (!v) return std::nullopt;
    parts.push_back(*v);
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  // "01:02:03.50" becomes (1 * 60 + 2) * 60 + 3.5 = 3723.5 s.
  return (parts[0] * 60.0 + parts[1]) * 60.0 + parts[2];
}

void recompute_totals(ChapterCheckReport& report, int32_t chapter_number) {
  double sum = 0.0;
  report.failing_span_count = report.names_wrong = report.missing_sentence_count = 0;
  for (const auto& s : report.spans) {
    sum += s.wer;
    report.failing_span_count += s.passed ? 0 : 1;
    report.names_wrong += static_cast<size_t>(std::count_if(s.lexicon_hits.begin(), s.lexicon_hits.end(),
                                                            [](const LexiconHit& h) { return !h.heard; }));
    report.missing_sentence_count += s.missing_sentences.size();
  }
  // Each span weighs the same whatever its length; the minimum of 1 makes an empty report average
  // 0 instead of dividing by zero.
  report.mean_wer = sum / static_cast<double>(std::max<size_t>(report.spans.size(), 1));
  report.summary = faithfulness_summary_line(chapter_number, report.names_wrong, report.missing_sentence_count,
                                             report.failing_span_count);
}

ChapterCheckReport confirm_missing_sentences(const ChapterCheckReport& input, const fs::path& recording,
                                             const ClipHearing& hear, int32_t chapter_number,
                                             std::string_view spoken_header, const std::vector<Passage>& passages,
                                             const ProgressSink& progress) {
  ChapterCheckReport report = input;
  const bool any_missing = std::any_of(report.spans.begin(), report.spans.end(),
                                       [](const SpanCheck& s) { return !s.missing_sentences.empty(); });
  if (!any_missing) {
    recompute_totals(report, chapter_number);
    return report;
  }

  // The chapter's sentences: header first, then each passage's; and their keys, to leave
  // alone a sentence the chapter says twice (a window cannot tell the two apart).
  std::vector<std::string> sentences = {std::string(spoken_header)};
  std::vector<size_t> first_of(passages.size()), count_of(passages.size());
  // The header gets no key, so a sentence that repeats only the header is still judged.
  std::vector<std::string> keys;
  for (size_t p = 0; p < passages.size(); ++p) {
    // The header holds index 0, so the first passage starts at 1; a passage without sentences
    // keeps a count of 0.
    first_of[p] = sentences.size();
    for (auto& s : split_sentences(passages[p].second)) {
      keys.push_back(key_of(s));
      sentences.push_back(std::move(s));
    }
    count_of[p] = sentences.size() - first_of[p];
  }

  // The audio to go through: every window to hear, then every stretch to search for a
  // pause (a sentence found on the second listen needs none, and leaves the total).
  auto at_of = [](const SpanCheck& span, size_t i) {
    return i < span.missing_sentence_at.size() ? span.missing_sentence_at[i] : std::nullopt;
  };
  auto from_of = [](const SpanCheck& span, size_t i) {
    return i < span.missing_sentence_prev_end.size() ? span.missing_sentence_prev_end[i] : std::nullopt;
  };
  auto judged = [&](const std::string& sentence) {
    return std::count(keys.begin(), keys.end(), key_of(sentence)) < 2;
  };
  // A 20-word sentence at 100 s with an earlier bound of 90 adds 19 s of placement and 60 s of
  // window.
  double to_do = 0.0, done = 0.0;
  for (const auto& span : report.spans)
    for (size_t i = 0; i < span.missing_sentences.size(); ++i)
      if (const auto at = at_of(span, i)) {
        to_do += placement_seconds(*at, from_of(span, i));
        if (judged(span.missing_sentences[i])) to_do += window_seconds(span.missing_sentences[i]);
      }
  auto advance = [&](double seconds) {
    done += seconds;
    if (to_do > 0.0) report_progress(progress, kConfirmingStage, std::min(done / to_do, 1.0));
  };
  report_progress(progress, kConfirmingStage, 0.0);

  {
    // The folder lives for this block only, as the placement pass writes no clips. If it cannot be
    // made, nothing is heard and every sentence is kept.
    auto folder = TempFolder::make("qlm-confirm-");
    // Counts across all spans, so no two clips share a name.
    size_t n = 0;
    for (size_t p = 0; p < report.spans.size(); ++p) {
      SpanCheck& span = report.spans[p];
      std::vector<std::string> kept;
      std::vector<std::optional<double>> kept_at, kept_from;
      for (size_t i = 0; i < span.missing_sentences.size(); ++i) {
        const std::string& sentence = span.missing_sentences[i];
        const std::optional<double> at =
            i < span.missing_sentence_at.size() ? span.missing_sentence_at[i] : std::nullopt;
        const std::optional<double> from =
            i < span.missing_sentence_prev_end.size() ? span.missing_sentence_prev_end[i] : std::nullopt;
        bool heard = false;
        if (at) {
          if (judged(sentence)) {
            ++n;
            const double start = std::max(*at - kWindowLead, 0.0);
            const double length = window_seconds(sentence);
            const fs::path clip = folder ? folder->path() / fmt::format("w{}.wav", n) : fs::path();
            std::optional<ClipTranscript> window;
            if (folder) window = hear(clip, start, length);
            if (window) {
              const size_t own_first = p < passages.size() ? first_of[p] : sentences.size();
              const size_t own_count = p < passages.size() ? count_of[p] : 0;
              heard = sentence_heard_in_window(sentence, sentences, own_first, own_count, window->text);
            }
            // The placement share leaves the total before advance reports, so the fraction is
            // already measured against the reduced work.
            if (heard) to_do -= placement_seconds(*at, from);
            advance(length);
          }
        }
        if (heard) continue;
        kept.push_back(sentence);
        kept_at.push_back(at);
        kept_from.push_back(from);
      }
      span.missing_sentences = std::move(kept);
      span.missing_sentence_at = std::move(kept_at);
      span.missing_sentence_prev_end = std::move(kept_from);
      // Old reasons mentioning "missing" give way to one fresh count; other reasons survive, so a
      // span can still fail with no sentence missing.
      std::erase_if(span.fail_reasons, [](const std::string& r) { return r.find("missing") != std::string::npos; });
      if (const size_t left = span.missing_sentences.size(); left > 0)
        span.fail_reasons.push_back(fmt::format("{} sentence{} missing", left, left == 1 ? "" : "s"));
      span.passed = span.fail_reasons.empty();
    }
  }

  // Phase B: each sentence still missing is placed at the pause where it belongs.
  bool probed = false;
  double length = -1.0;  // below 0: unknown
  for (auto& span : report.spans) {
    for (size_t i = 0; i < span.missing_sentence_at.size(); ++i) {
      if (!span.missing_sentence_at[i]) continue;
      // The length is probed once, when first needed; a failed probe is not repeated and leaves
      // times unclamped.
      if (!probed) {
        probed = true;
        if (auto banner = ffmpeg_stderr({"-hide_banner", "-i", recording.string()}))
          length = parse_ffmpeg_duration(*banner).value_or(-1.0);
      }
      // The unclamped time is kept for progress, because the total was summed with it.
      const double t_as_found = *span.missing_sentence_at[i];
      double t = t_as_found;
      if (length >= 0.0) t = std::min(t, length);
      const std::optional<double> earlier =
          i < span.missing_sentence_prev_end.size() ? span.missing_sentence_prev_end[i] : std::nullopt;
      // Same start as in placement_seconds, but from the clamped time.
      const double w = std::max(std::min(earlier.value_or(0.0), t) - kPlacementLead, 0.0);
      auto out = ffmpeg_stderr({"-hide_banner", "-nostats", "-ss", fmt::format("{:.2f}", w), "-t",
                                fmt::format("{:.2f}", t + kPlacementTail - w), "-i", recording.string(), "-af",
                                kSilenceFilter, "-f", "null", "-"});
      // When ffmpeg cannot be started the time stays at the clamped t.
      span.missing_sentence_at[i] = out ? choose_placement(parse_silences(*out, w), earlier, t) : t;
      advance(placement_seconds(t_as_found, earlier));
    }
  }
  recompute_totals(report, chapter_number);
  report_progress(progress, kConfirmingStage, 1.0);
  return report;
}

ChapterCheckReport confirm_missing_sentences(const ChapterCheckReport& report, const fs::path& recording,
                                             const fs::path& models_dir, VoiceEngineHandle* engine,
                                             int32_t chapter_number, std::string_view spoken_header,
                                             const std::vector<Passage>& passages, const ProgressSink& progress) {
  // No expected text is passed on, so the recogniser is not prompted with the sentence being
  // checked. The captured references hold because every call happens before this function returns.
  ClipHearing hear = [&](const fs::path& clip, double start, double length) {
    return cut_asr_clip(recording, models_dir, engine, clip, start, length);
  };
  return confirm_missing_sentences(report, recording, hear, chapter_number, spoken_header, passages, progress);
}

}  // namespace qlm::faithfulness

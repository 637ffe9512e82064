/*
 * Checks a narrated recording against its manuscript by transcribing it, hearing missed stretches
 * again and scoring the result. verify_chapter loads the chapter for run_faithfulness_check, which
 * reads its inputs under a short database lock, transcribes without holding it, repairs the word
 * list with relisten_missed_runs, builds the report and saves it. The heard words and their times
 * are two parallel lists, so a word put into one needs its time at the same index in the other.
 * The recording and the text's change time are noted before listening and compared again before
 * saving, so a result for replaced audio or edited text is refused.
 */
#include "faithfulness/check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "db/row.hpp"
#include "db/span.hpp"
#include "faithfulness/alignment.hpp"
#include "faithfulness/fingerprint.hpp"
#include "faithfulness/section_flags.hpp"
#include "faithfulness/words.hpp"
#include "tts/asr.hpp"
#include "tts/engine_process.hpp"
#include "tts/engine_protocol.hpp"
#include "tts/text_prep.hpp"
#include "tts/voice_lookup.hpp"
#include "util/files.hpp"

namespace qlm::faithfulness {
namespace {

constexpr size_t kRunJoinGap = 8;        // misses closer than this join one run
constexpr size_t kMaxRunsExamined = 60;  // runs heard again, from the end of the chapter
// A run over this limit or the next one stays missed, yet still uses up one of the
// kMaxRunsExamined places.
constexpr size_t kMaxRunWords = 40;
constexpr double kMaxRunSeconds = 40.0;
// Seconds of audio added on both sides of a run's anchors, so that the words next to the run are
// inside the clip for relisten_missed_runs to recognise.
constexpr double kClipMargin = 3.0;

// What identifies the recording a check heard: the chapter row's path and the file itself.
// A narration renames a new file into place and a restore swaps files, so the path alone
// would not tell.
struct RecordingMark {
  std::optional<std::string> row_path;
  // When false, the file fields below stay zero, so two marks of an absent file compare equal if
  // the row's path is the same.
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const RecordingMark&) const = default;
};

// A missing file is a valid mark, while a missing chapter row is a not-found error. read_inputs
// tolerates that error; the comparison before saving does not, which stops records being written
// for a deleted chapter.
Result<RecordingMark> mark_recording(db::Connection& c, const std::string& chapter_id, const fs::path& recording)
    REQUIRES(c) {
  RecordingMark m;
  m.row_path = QLM_TRY(c.query_row("SELECT audio_raw_path FROM chapters WHERE id=?1", {chapter_id},
                                   [](db::Row r) { return r.converted_opt_text("audio_raw_path"); }));
  struct stat st{};
  if (!recording.empty() && ::stat(recording.c_str(), &st) == 0) {
    m.exists = true;
    m.dev = st.st_dev;
    m.ino = st.st_ino;
    m.size = st.st_size;
    // Whole seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005. The fine
    // resolution tells apart two files of equal size written within the same second.
    m.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  return m;
}

// Everything the check needs from the store, read under one short hold of its lock.
struct CheckInputs {
  LexiconPairs lexicon;
  std::string header;
  RecordingMark mark;
  // Used twice: to refuse a recording older than the text, and to notice an edit made while the
  // recording was being heard.
  std::optional<int64_t> text_changed;
  std::optional<std::string> voice_id, voice_name, consent;
};

Result<CheckInputs> read_inputs(db::Connection& c, const Chapter& chapter, const fs::path& recording) REQUIRES(c) {
  CheckInputs in;
  // The voice that narrated this recording, by id: a voice that only shares its name
  // must not lend its consent.
  std::optional<std::string> id = chapter.audio_voice_id;
  // A recording without a stored voice id falls back to the voice the chapter resolves to now.
  // Failures in this lookup and the next are not passed on; they leave the voice fields absent,
  // and an absent id or consent keeps what the chapter's check row already holds.
  if (!id) {
    if (auto resolved = resolve_narrator_voice(c, chapter)) id = *resolved;
  }
  if (id) {
    auto row = c.query_row("SELECT id, name, consent_confirmed_at FROM voices WHERE id=?1", {*id},
                           [](db::Row r) -> Result<std::tuple<std::string, std::string, std::optional<std::string>>> {
                             return std::tuple{QLM_TRY(r.converted_text("id")), QLM_TRY(r.converted_text("name")),
                                               QLM_TRY(r.converted_opt_text("consent_confirmed_at"))};
                           });
    if (row) std::tie(in.voice_id, in.voice_name, in.consent) = *row;
  }
  in.lexicon = QLM_TRY(load_lexicon(c, chapter.project_id));
  auto header = c.query_row("SELECT spoken_header FROM chapters WHERE id=?1", {chapter.id},
                            [](db::Row r) { return r.converted_opt_text("spoken_header"); });
  // A NULL header and a missing chapter row both leave the header empty; other database errors end
  // the check.
  if (header) in.header = header->value_or("");
  else if (!header.error().is_not_found()) return fail(std::move(header.error()));
  auto mark = mark_recording(c, chapter.id, recording);
  if (mark) in.mark = std::move(*mark);
  else if (!mark.error().is_not_found()) return fail(std::move(mark.error()));
  auto changed = text_changed_at(c, chapter.id);
  if (changed) in.text_changed = *changed;
  else if (!changed.error().is_not_found()) return fail(std::move(changed.error()));
  return in;
}

// Prefers the files of the narration model chosen in the settings, then those of the recogniser;
// absent when neither gives a fingerprint.
std::optional<std::string> model_fingerprint(AppState& state) {
  const std::string model = state.settings_copy().tts_model;
  const fs::path models = state.data_dir / "models";
  if (auto hash = fingerprint_files(models / "tts" / fmt::format("chatterbox-{}", model))) return hash;
  if (auto asr = asr_models_dir(models)) return fingerprint_files(*asr);
  return std::nullopt;
}

// A window word matches a clip word: equal, or (for a word over 3 bytes) near.
bool window_word_matches(const std::string& ref, const std::string& clip) {
  if (ref == clip) return true;
  // The length is that of the manuscript word in bytes, punctuation included. Manuscript "it's" (4
  // bytes) therefore accepts a heard "its", while manuscript "its" (3 bytes) does not accept
  // "it's".
  if (ref.size() <= 3) return false;
  return near_word_match(ref, clip);
}

// Single spaces, as in TimedTokens::text, so the report gets the same form of text whether or not
// the words went through the repair.
std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Every clip heard, on as many threads as there are cores (the engine bounds its own
// decoders); the answers in the order of the requests.
std::vector<std::optional<ClipTranscript>> hear_at_once(
    const std::vector<ClipRequest>& requests,
    const std::function<std::optional<ClipTranscript>(const ClipRequest&)>& hear) {
  // Sized in full before any thread starts: the threads write to different elements and the vector
  // never reallocates, so no lock is needed.
  std::vector<std::optional<ClipTranscript>> heard(requests.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The shared counter hands out an index once, and a thread that finishes early takes the next.
    // It ends above requests.size(), because every thread has to draw one index too many to learn
    // that the work is done.
    for (size_t i = next++; i < requests.size(); i = next++) heard[i] = hear(requests[i]);
  };
  // hardware_concurrency may return 0, hence the floor of one. Three requests on eight cores give
  // three threads, the caller and two helpers; no requests give no helpers, and the caller's own
  // work() returns at once.
  const size_t threads = std::min<size_t>(requests.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  // The helpers use this function's local variables by reference, so they must end before it
  // returns.
  for (auto& h : helpers) h.join();
  return heard;
}

FaithfulnessOutcome outcome_from(const Chapter& chapter, const ChapterCheckReport& report,
                                 const std::vector<Span>& spans) {
  FaithfulnessOutcome o;
  o.chapter_id = chapter.id;
  o.chapter_number = chapter.chapter_number;
  o.summary = report.summary;
  o.mean_wer = report.mean_wer;
  o.failing_span_count = static_cast<int32_t>(report.failing_span_count);
  o.names_wrong = static_cast<int32_t>(report.names_wrong);
  o.missing_sentence_count = static_cast<int32_t>(report.missing_sentence_count);
  // The failing passages alone decide; wrong names and missing sentences are reported as counts
  // beside the verdict.
  o.passed = report.failing_span_count == 0;
  // Paired by position exactly as save_chapter_qc does it, so the answer and the stored rows cover
  // the same passages. The passage transcript is left absent.
  for (size_t i = 0; i < std::min(spans.size(), report.spans.size()); ++i) {
    const SpanCheck& s = report.spans[i];
    SpanQc q;
    q.span_id = spans[i].id;
    q.span_index = s.span_index;
    q.wer = s.wer;
    q.passed = s.passed;
    q.fail_reasons = s.fail_reasons;
    q.missing_sentences = s.missing_sentences;
    q.missing_sentence_at = s.missing_sentence_at;
    q.lexicon_hits = s.lexicon_hits;
    o.spans.push_back(std::move(q));
  }
  return o;
}

}  // namespace

Json serialize_chapter_qc(const FaithfulnessOutcome& o) {
  Json j = Json::object();
  j["chapter_id"] = o.chapter_id;
  j["chapter_number"] = o.chapter_number;
  j["title"] = o.title;
  j["summary"] = o.summary;
  j["mean_wer"] = json_float(o.mean_wer);
  j["failing_span_count"] = o.failing_span_count;
  j["names_wrong"] = o.names_wrong;
  j["missing_sentence_count"] = o.missing_sentence_count;
  j["passed"] = o.passed;
  // A member is present when its fact is known: a recognised chapter carries asr_engine, a failed
  // recognition asr_error.
  if (o.asr_engine) j["asr_engine"] = *o.asr_engine;
  if (o.asr_error) j["asr_error"] = *o.asr_error;
  if (o.tts_engine) j["tts_engine"] = *o.tts_engine;
  serialize_span_qc_row(j, o.spans);
  return j;
}

namespace {

struct MissedRun {
  // Half-open range of reference words.
  size_t begin, end;
  // Positions in the heard words of the nearest exact matches on either side; absent when there is
  // none up to that end of the chapter.
  std::optional<size_t> before, after;
};

// Stretches of missed reference words with their exactly matched anchors in `heard`.
std::vector<MissedRun> missed_runs(const std::vector<std::string>& reference, const std::vector<std::string>& heard) {
  const TranscriptAlignment a = align_transcript(reference, heard);
  std::vector<MissedRun> runs;
  for (size_t i = 0; i < reference.size(); ++i) {
    if (a.reference[i].kind != EntryKind::Missing) continue;
    // The gap is counted from the end of the run. After a miss at 3 (end 4), a miss at 10 is 6
    // away and extends the run to [3, 11), taking in the matched words between; a miss at 12 would
    // be 8 away and start a new run.
    if (!runs.empty() && i - runs.back().end < kRunJoinGap) runs.back().end = i + 1;
    else runs.push_back({i, i + 1, std::nullopt, std::nullopt});
  }
  for (auto& run : runs) {
    // Counts down from begin - 1 to 0 inclusive without wrapping the unsigned index. Paired words
    // are passed over, since a substitution may be a different word and its time would place the
    // run badly.
    for (size_t i = run.begin; i-- > 0;)
      if (a.reference[i].kind == EntryKind::Exact) {
        run.before = a.reference[i].position;
        break;
      }
    for (size_t i = run.end; i < reference.size(); ++i)
      if (a.reference[i].kind == EntryKind::Exact) {
        run.after = a.reference[i].position;
        break;
      }
  }
  return runs;
}

// The clip heard for a run, none when the run is too long to be heard again.
std::optional<ClipRequest> clip_for(const MissedRun& run, size_t k, const std::vector<TimePair>& times,
                                    double last_end) {
  // The stretch runs from the start of the left anchor to the end of the right one, so both anchor
  // words lie inside the clip.
  const double start = run.before ? times[*run.before].first : 0.0;
  const double end = run.after ? times[*run.after].second : last_end;
  // Both limits apply before the margins: a stretch of exactly 40 s passes and can become a clip
  // of 46 s.
  if (end - start > kMaxRunSeconds || run.end - run.begin > kMaxRunWords) return std::nullopt;
  // Anchors spanning 10.0 to 14.0 give a clip from 7.0 lasting 10.0. With a start of 1.0 the clip
  // begins at 0 and lasts 17.0: its end stays put, because the length is taken from the clamped
  // start.
  const double from = std::max(start - kClipMargin, 0.0);
  return ClipRequest{k, from, (end + kClipMargin) - from};
}

}  // namespace

std::vector<ClipRequest> planned_relistening(const std::vector<std::string>& reference,
                                             const std::vector<std::string>& heard,
                                             const std::vector<TimePair>& times) {
  const std::vector<MissedRun> runs = missed_runs(reference, heard);
  const double last_end = times.empty() ? 0.0 : times.back().second;
  std::vector<ClipRequest> plan;
  size_t k = 0;
  // Must walk the runs as relisten_missed_runs does, last to first, with k also counting the runs
  // clip_for rejects; a different numbering would make the prepared clips unfindable. Of 70 runs,
  // those at index 69 down to 10 are examined.
  for (size_t r = runs.size(); r-- > 0 && k < kMaxRunsExamined; ++k)
    if (auto c = clip_for(runs[r], k, times, last_end)) plan.push_back(*c);
  return plan;
}

std::optional<double> header_seconds_heard(size_t header_words, const std::vector<std::string>& reference,
                                           const std::vector<std::string>& heard, const std::vector<TimePair>& times) {
  // The last header word is read at header_words - 1 and its time at the matched position, so the
  // header must have words and the heard list must be as long as its times.
  if (header_words == 0 || header_words > reference.size() || heard.empty() || heard.size() != times.size())
    return std::nullopt;
  // The opening is enough: the header and the words after it against the first words heard.
  constexpr size_t kSlack = 40;
  // A header of 6 words compares the first 46 reference words with the first 86 heard. This avoids
  // aligning the whole chapter again and still gives the alignment some context beyond the header.
  const std::vector<std::string> ref(reference.begin(),
                                     reference.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(reference.size(), header_words + kSlack)));
  const std::vector<std::string> opening(
      heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(std::min(heard.size(), ref.size() + kSlack)));
  const ReferenceEntry last = align_transcript(ref, opening).reference[header_words - 1];
  // Only a last word really heard marks the header's end (a substitution may be another word).
  if (last.kind == EntryKind::Missing) return std::nullopt;
  if (last.kind == EntryKind::Paired && !near_word_match(ref[header_words - 1], opening[last.position]))
    return std::nullopt;
  // Measured from the first word heard, so silence before it does not count: a first word at 0.8
  // and a last header word ending at 3.3 give 2.5.
  return std::max(times[last.position].second - times.front().first, 0.0);
}

void relisten_missed_runs(const std::vector<std::string>& reference, std::vector<std::string>& heard,
                          std::vector<TimePair>& times, const RunHearing& hear) {
  const std::vector<MissedRun> runs = missed_runs(reference, heard);
  const double last_end = times.empty() ? 0.0 : times.back().second;
  size_t k = 0;
  // The runs are found once, before any insertion. Going from last to first keeps the earlier
  // runs' `before` positions valid, and two runs that share this anchor still end up in reading
  // order. An `after` position may come to point at an inserted word, which changes the clip asked
  // for.
  for (size_t r = runs.size(); r-- > 0 && k < kMaxRunsExamined; ++k) {
    const MissedRun& run = runs[r];
    const std::optional<ClipRequest> request = clip_for(run, k, times, last_end);
    if (!request) continue;
    auto clip = hear(k, request->start, request->length);
    // Words without matching times would break the parallel lists, so such a clip is dropped and
    // the run stays missed.
    if (!clip || clip->words.size() != clip->times.size()) continue;

    // The run is looked for together with one neighbour on each side where there is one, as
    // evidence that the clip holds this passage. A run [5, 7) in ten words gives the window [4,
    // 8), four words long.
    const size_t w_begin = run.begin == 0 ? 0 : run.begin - 1;
    const size_t w_end = std::min(run.end + 1, reference.size());
    const size_t w_len = w_end - w_begin;
    std::optional<size_t> found;
    if (w_len == 0) found = 0;
    // The sum in the condition avoids an unsigned underflow when the clip has fewer words than the
    // window. The first place that fits is taken.
    for (size_t q = 0; !found && q + w_len <= clip->words.size(); ++q) {
      bool all = true;
      for (size_t x = 0; x < w_len && all; ++x) all = window_word_matches(reference[w_begin + x], clip->words[q + x]);
      if (all) found = q;
    }
    if (!found) continue;
    // The neighbours already have counterparts in `heard`, so only the run itself is inserted.
    // With the window [4, 8) found at clip word 2, words 3 and 4 are taken.
    const size_t first = *found + (run.begin - w_begin), count = run.end - run.begin;
    // Straight after the left anchor, or at the very front when no exact match precedes the run.
    const size_t at = run.before ? std::min(*run.before + 1, heard.size()) : 0;
    // The words go in as the clip heard them, not as the manuscript spells them, so a near miss is
    // still visible to the report.
    heard.insert(heard.begin() + static_cast<std::ptrdiff_t>(at), clip->words.begin() + static_cast<std::ptrdiff_t>(first),
                 clip->words.begin() + static_cast<std::ptrdiff_t>(first + count));
    times.insert(times.begin() + static_cast<std::ptrdiff_t>(std::min(at, times.size())),
                 clip->times.begin() + static_cast<std::ptrdiff_t>(first),
                 clip->times.begin() + static_cast<std::ptrdiff_t>(first + count));
  }
}

Result<FaithfulnessOutcome> run_faithfulness_check(AppState& state, const Chapter& chapter, const fs::path& recording,
                                                   const std::optional<std::string>& engine_label,
                                                   const ProgressSink& progress) {
  VoiceEngineHandle& engine = *state.engine;
  const fs::path script = voice_engine_script_path();
  {
    MutexLock lock(engine.lock);
    (void)ensure_voice_engine(engine, script);  // without it the local recogniser hears
  }

  const std::vector<Span> spans = QLM_TRY(list_chapter_spans(state, chapter.id));
  // Kept in the order of `spans`, because the report's passages are later matched to the spans by
  // position.
  std::vector<Passage> passages;
  for (const auto& s : spans) passages.emplace_back(s.span_index, s.text_content);
  std::string narrator = "unknown";
  if (auto v = narrator_voice_for_chapter(state, chapter)) narrator = v->name;

  // The lambda limits the lock to this one read; a lock in the function's own scope would be held
  // through the whole recognition.
  CheckInputs in = QLM_TRY([&]() -> Result<CheckInputs> {
    DbLock lock(state);
    return read_inputs(state.db, chapter, recording);
  }());
  if (recording_predates_text(recording.string(), in.text_changed)) {
    // Audio of an earlier text is never scored against the text as it stands.
    FaithfulnessOutcome o;
    // Returns before anything is written, so the records of an earlier check stay as they are.
    o.chapter_id = chapter.id;
    o.chapter_number = chapter.chapter_number;
    o.summary = out_of_date_summary_line(chapter.chapter_number);
    return o;
  }
  CheckMetadata meta;
  meta.tts_engine = engine_label;
  meta.voice_id = in.voice_id;
  // The voice row's name first, then the narrator found for the chapter, and "unknown" when
  // neither lookup gave one.
  meta.voice_name = in.voice_name.value_or(narrator);
  meta.consent_confirmed_at = in.consent;
  {
    MutexLock lock(engine.lock);
    // An engine that does not answer leaves the device absent, and saving then keeps the stored
    // one.
    if (auto status = engine_status(engine.link())) meta.tts_device = status->device;
  }
  meta.model_hash = model_fingerprint(state);

  const fs::path models = state.data_dir / "models";
  // The words the narration was asked to say, prepared as chapter narration prepares them:
  // the recogniser is told to expect them.
  std::string chapter_text;
  for (const auto& p : passages) chapter_text += (chapter_text.empty() ? "" : "\n\n") + p.second;
  const std::string expected = normalize_text(state, chapter.project_id, in.header + "\n\n" + chapter_text);
  ChapterCheckReport report;
  std::optional<std::string> transcript, asr_engine, asr_error;
  {
    // Recognition holds neither the database nor the engine's lock: every other command
    // keeps working, and the engine speaks the next chapter while this one is heard.
    report_progress(progress, kCheckingStage, 0.0);
    auto heard = transcribe(recording, models, &engine, [&](double done, double total) {
      // The total may be zero, which would make the fraction meaningless; such calls report
      // nothing.
      if (total > 0.0) report_progress(progress, kCheckingStage, std::clamp(done / total, 0.0, 1.0));
    }, expected);
    report_progress(progress, kCheckingStage, 1.0);
    if (!heard) {
      // A failed recognition does not end the function: the reason is saved with the chapter's row
      // and returned in a normal outcome.
      asr_error = heard.error().what();
      report.summary = fmt::format("Faithfulness check unavailable for Ch. {}: {}", chapter.chapter_number, *asr_error);
    } else {
      asr_engine = heard->engine;
      TimedTokens tokens = tokens_with_times(heard->words);
      std::string text;
      std::vector<TimePair> times;
      if (!tokens.times.empty()) {
        // The header's words must come first: header_seconds_heard takes the first entries of this
        // list to be the header.
        std::vector<std::string> reference = normalize_words(in.header);
        for (const auto& p : passages)
          for (auto& w : normalize_words(p.second)) reference.push_back(std::move(w));
        std::vector<std::string> words = normalize_words(tokens.text);
        // Normalising the joined tokens again can change their number. The times would then no
        // longer belong to the words by index, so the second hearing is skipped and the tokens go
        // to the report as they are.
        if (words.size() == tokens.times.size()) {
          times = std::move(tokens.times);
          auto folder = TempFolder::make("qlm-fill-");
          auto cut = [&](size_t k, double start, double length) -> std::optional<ClipTranscript> {
            // Without a temporary folder no clip can be written; the missed runs then stay missed
            // and the check goes on.
            if (!folder) return std::nullopt;
            // The file name carries k, so clips cut at the same time do not overwrite each other.
            // A clip cut again later may reuse the name, since the parallel hearing has finished
            // by then.
            return cut_asr_clip(recording, models, &engine, folder->path() / fmt::format("f{}.wav", k), start,
                                length, expected);
          };
          // The clips are heard ahead, all at once; one the insertions moved is heard when asked.
          const std::vector<ClipRequest> plan = planned_relistening(reference, words, times);
          // A stage of its own: the fraction of the clips' audio heard so far.
          double to_hear = 0.0;
          for (const auto& c : plan) to_hear += c.length;
          std::atomic<double> heard_seconds{0.0};
          if (to_hear > 0.0) report_progress(progress, kRelisteningStage, 0.0);
          const std::vector<std::optional<ClipTranscript>> ahead = hear_at_once(plan, [&](const ClipRequest& c) {
            auto clip = cut(c.k, c.start, c.length);
            // fetch_add returns the sum before this clip, so its own length is added once more.
            // With clips of 10 s and 30 s, the shorter finishing first reports 0.25. A clip that
            // gave nothing counts too, so the stage still reaches its end.
            const double done = heard_seconds.fetch_add(c.length) + c.length;
            report_progress(progress, kRelisteningStage, std::min(done / to_hear, 1.0));
            return clip;
          });
          RunHearing hear = [&](size_t k, double start, double length) -> std::optional<ClipTranscript> {
            // All three values must agree, not just k: an insertion can move a run's right edge,
            // and the prepared clip would then cover another stretch. Comparing the doubles
            // exactly works because both sides come from clip_for, which gives identical results
            // for unchanged input.
            for (size_t i = 0; i < plan.size(); ++i)
              if (plan[i] == ClipRequest{k, start, length}) return ahead[i];
            return cut(k, start, length);
          };
          relisten_missed_runs(reference, words, times, hear);
          // Measured after the repair, because the header's last word may be among the words just
          // filled in.
          meta.header_seconds = header_seconds_heard(normalize_words(in.header).size(), reference, words, times);
          text = join_words(words);
        } else {
          text = std::move(tokens.text);
          times = std::move(tokens.times);
        }
      } else {
        // Without timed words there is nothing to hear again or measure, so the plain transcript
        // is scored with an empty list of times.
        text = heard->text;
      }
      report = chapter_faithfulness_report(chapter.chapter_number, in.header, passages, text, times, in.lexicon);
      ClipHearing hear_window = [&](const fs::path& clip, double start, double length) {
        return cut_asr_clip(recording, models, &engine, clip, start, length, expected);
      };
      report = confirm_missing_sentences(report, recording, hear_window, chapter.chapter_number, in.header, passages,
                                         progress);
      transcript = std::move(text);
    }
  }

  {
    // The comparison and the saving share one hold of the lock, so no other holder can change the
    // chapter between them.
    DbLock lock(state);
    // A chapter narrated again, restored or deleted while it was heard keeps its records.
    const RecordingMark now = QLM_TRY(mark_recording(state.db, chapter.id, recording));
    if (!(now == in.mark)) return fail(kRecordingChangedDuringCheck);
    if (QLM_TRY(text_changed_at(state.db, chapter.id)) != in.text_changed) return fail(kTextChangedDuringCheck);
    QLM_TRY(save_chapter_qc(state.db, chapter.project_id, chapter.id, spans, report, transcript, asr_engine, asr_error,
                            meta));
    // Comes after save_chapter_qc, which deletes the chapter's passage rows and would take merged
    // flags with them. A failure is just logged, since the check itself is already stored.
    if (auto merged = merge_generate_time_flags(state.db, chapter.project_id, chapter.id, spans,
                                                section_qc_json_path(recording));
        !merged)
      spdlog::warn("section flags of chapter {} not merged: {}", chapter.id, merged.error().what());
  }

  // The caller gets the reason as an outcome with no passages, not as an error.
  if (asr_error) {
    FaithfulnessOutcome o;
    o.chapter_id = chapter.id;
    o.chapter_number = chapter.chapter_number;
    o.summary = report.summary;
    o.asr_error = asr_error;
    return o;
  }
  FaithfulnessOutcome o = outcome_from(chapter, report, spans);
  o.asr_engine = asr_engine;
  return o;
}

Result<FaithfulnessOutcome> verify_chapter(AppState& state, const std::string& chapter_id,
                                           const ProgressSink& progress) {
  Chapter chapter;
  {
    // Released at the end of this block, because run_faithfulness_check takes the same lock
    // itself.
    DbLock lock(state);
    chapter = QLM_TRY(get_chapter(state.db, chapter_id));
  }
  if (!chapter.audio_raw_path) return fail(kGenerateBeforeCheck);
  // The engine that narrated the recording is not known here; the absent label keeps the one
  // stored with an earlier check.
  return run_faithfulness_check(state, chapter, fs::path(*chapter.audio_raw_path), std::nullopt, progress);
}

}  // namespace qlm::faithfulness

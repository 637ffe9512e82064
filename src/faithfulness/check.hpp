#pragma once
// The manuscript check of one narrated chapter: recognise the recording (the recogniser
// told to expect the header and passages as chapter narration prepares them), line the
// words up with the spoken header and the passages, re-listen to stretches where
// manuscript words were missed, confirm missing sentences, store the chapter's, passages'
// and studio rows, fold in the engine's section flags, and answer the chapter's result.
//
// Locks: the database lock is never held while speech is recognised (a check lasts
// minutes): rows are read under one short hold before recognition and written under
// another after it. Nor is the voice-engine lock: the engine hears a recording beside its
// other work (the next chapter's narration among it), its recogniser bounding itself. A
// recording that changed in between (narrated again, restored, deleted) is not given the
// stale verdict.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/chapter.hpp"
#include "db/state.hpp"
#include "faithfulness/chapter_qc.hpp"
#include "faithfulness/confirm.hpp"
#include "util/json.hpp"
#include "util/progress.hpp"

namespace qlm::faithfulness {

namespace fs = std::filesystem;

inline constexpr const char* kRecordingChangedDuringCheck =
    "The chapter's recording changed while it was being checked, so this check was not saved. Check the chapter "
    "again.";

inline constexpr const char* kTextChangedDuringCheck =
    "The chapter's text changed while it was being checked, so this check was not saved. Check the chapter again.";

// The stages of a check as its progress names them.
inline constexpr const char* kCheckingStage = "checking";        // the recording heard
inline constexpr const char* kRelisteningStage = "relistening";  // missed stretches heard again
// kConfirmingStage (confirm.hpp): missing sentences confirmed and placed

// One checked chapter: the check's answer and an entry of the faithfulness report.
struct FaithfulnessOutcome {
  std::string chapter_id;
  int32_t chapter_number = 0;
  std::string title;  // empty in a check's answer; the report fills it from the chapter row
  std::string summary;
  std::optional<double> mean_wer;  // absent when recognition failed
  int32_t failing_span_count = 0, names_wrong = 0, missing_sentence_count = 0;
  bool passed = false;
  std::optional<std::string> asr_engine, asr_error;
  // The engine that read the recording, as the stored check names it (the report's; a
  // fallback shows as "system voice" or "test tone").
  std::optional<std::string> tts_engine;
  std::vector<SpanQc> spans;
};

// The chapter object the page gets: chapter_id, chapter_number, title, summary, mean_wer
// (number or null), failing_span_count, names_wrong, missing_sentence_count, passed,
// asr_engine, asr_error and tts_engine (left out when absent), spans.
Json serialize_chapter_qc(const FaithfulnessOutcome& o);

// Checks the chapter's recording at `recording` and stores the result. `engine_label`
// names the engine that narrated it (absent: the stored one stays). A recognition failure
// is a stored, answered result with asr_error set, not an error. A recording written
// before the chapter's text last changed is not heard: the answer is out of date
// (out_of_date_summary_line, not passed, no mean) and nothing is stored. Fails when the
// passages, lexicon or header cannot be read, when storing fails, with
// kRecordingChangedDuringCheck when the chapter's recording changed during the check, or
// with kTextChangedDuringCheck when its text did.
// Takes the engine lock (briefly, never while speech is heard) and the database lock
// itself; must be called holding neither. `progress` hears the stages as they run:
// kCheckingStage once the engine's lock is needed no more (fraction 0), then the fraction
// of the recording heard as its pieces are heard, and 1 when it is; kRelisteningStage,
// when missed stretches are heard again, the fraction of their audio heard; and
// kConfirmingStage, when sentences are missing, the fraction of the confirmation done.
Result<FaithfulnessOutcome> run_faithfulness_check(AppState& state, const Chapter& chapter, const fs::path& recording,
                                                   const std::optional<std::string>& engine_label,
                                                   const ProgressSink& progress = {}) EXCLUDES(state.db_lock);

inline constexpr const char* kGenerateBeforeCheck = "Generate chapter audio before checking it against the manuscript";

// The check on request: loads the chapter (the store's error when it has no row), refuses
// a chapter without a recording with kGenerateBeforeCheck, else runs the check on its
// recording without an engine label. Must be called holding no lock.
// `progress` hears the check's stages.
Result<FaithfulnessOutcome> verify_chapter(AppState& state, const std::string& chapter_id,
                                           const ProgressSink& progress = {}) EXCLUDES(state.db_lock);

// ---- The re-listening step, for tests.

// Recognises one clip of the recording; `k` counts the runs examined (for the clip name).
using RunHearing = std::function<std::optional<ClipTranscript>(size_t k, double start, double length)>;

// Stretches of missed manuscript words (runs joining misses up to 7 words apart, taken
// from the last, at most 60, each at most 40 words and 40 s between its anchors) heard
// again: where a clip holds the run's window, its words and times are inserted into
// `heard` and `times` after the run's last exactly matched word before it.
void relisten_missed_runs(const std::vector<std::string>& reference, std::vector<std::string>& heard,
                          std::vector<TimePair>& times, const RunHearing& hear);

// How long the spoken header (the first `header_words` of `reference`) lasted as heard:
// from the start of the first heard word to the end of the header's last word. None when
// that word was not heard (missing, or paired with a word not near it), or the times do
// not pair with the heard words.
std::optional<double> header_seconds_heard(size_t header_words, const std::vector<std::string>& reference,
                                           const std::vector<std::string>& heard, const std::vector<TimePair>& times);

// One clip relisten_missed_runs asks for: the examined run's number and the stretch.
struct ClipRequest {
  size_t k = 0;
  double start = 0.0, length = 0.0;
  bool operator==(const ClipRequest&) const = default;
};
// The clips relisten_missed_runs asks for on these words and times before it inserts any
// word, in the order it asks. Words found in a later clip never move an earlier run's
// anchors unless no exactly matched word lies between the two runs; the caller hears
// these clips ahead, all at once, and a clip asked for otherwise is heard when asked.
std::vector<ClipRequest> planned_relistening(const std::vector<std::string>& reference,
                                             const std::vector<std::string>& heard, const std::vector<TimePair>& times);

}  // namespace qlm::faithfulness

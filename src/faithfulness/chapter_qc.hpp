#pragma once
// The records of the manuscript check: per chapter (chapter_qc), per passage (span_qc)
// and studio-wide (studio_qc, which outlives its chapter and project), their writers, the
// readers that map rows back, and their JSON forms. Every function taking a Connection
// runs under the caller's hold of the database lock; writers use no transaction, so a
// failing statement ends the work and keeps what was written before it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/chapter.hpp"
#include "db/record_fields.hpp"
#include "db/row.hpp"
#include "db/span.hpp"
#include "db/sqlite.hpp"
#include "db/state.hpp"
#include "faithfulness/report.hpp"
#include "faithfulness/words.hpp"
#include "util/json.hpp"

namespace qlm::faithfulness {

// How the checked recording was made, kept with the chapter's row. On a later check an
// absent fact keeps the stored one, except `header_seconds`, which is the checked
// recording's own.
struct CheckMetadata {
  std::optional<std::string> tts_engine, tts_device, voice_id;
  std::string voice_name;
  std::optional<std::string> consent_confirmed_at, model_hash;
  // How long the spoken header lasted as heard, from the first word heard (absent when the
  // header's end was not heard).
  std::optional<double> header_seconds;
};

// One passage of a check, as answered and as read back from span_qc.
struct SpanQc {
  std::string span_id;
  int32_t span_index = 0;
  std::optional<std::string> transcript;  // absent in a fresh check's answer and when stored ''
  std::optional<double> wer;              // absent for a row made only by a section flag
  bool passed = false;
  std::vector<std::string> fail_reasons, missing_sentences;
  std::vector<std::optional<double>> missing_sentence_at;
  std::vector<LexiconHit> lexicon_hits;
  bool operator==(const SpanQc&) const = default;
};

// The passage's one field list, in answer order (db/record_fields.hpp); "transcript" comes
// last and only when present.
inline constexpr auto kSpanQcFields = std::tuple{
    fields::field("span_id", &SpanQc::span_id),
    fields::field("span_index", &SpanQc::span_index),
    fields::field("wer", &SpanQc::wer),
    fields::field("passed", &SpanQc::passed),
    fields::field("fail_reasons", &SpanQc::fail_reasons),
    fields::field("missing_sentences", &SpanQc::missing_sentences),
    fields::field("missing_sentence_at", &SpanQc::missing_sentence_at),
    fields::list("lexicon_hits", &SpanQc::lexicon_hits, kLexiconHitFields),
    fields::field("transcript", &SpanQc::transcript, fields::Rule::OmittedWhenAbsent),
};

// Lexicon hits as the span_qc column keeps them: objects "word", "expected_respell",
// "heard". Reading needs all three with the right types, else the whole list is empty.
Json serialize_lexicon_hit(const std::vector<LexiconHit>& hits);
std::vector<LexiconHit> deserialize_lexicon_hit(std::string_view text);

// One passage entry as the page gets it: "span_id", "span_index", "wer" (number or null),
// "passed", "fail_reasons", "missing_sentences", "missing_sentence_at", "lexicon_hits",
// and "transcript" only when present.
Json span_qc_to_json(const SpanQc& s);
// Writes the member "spans" of a chapter object: one entry per passage, in order.
void serialize_span_qc_row(Json& chapter, const std::vector<SpanQc>& spans);

// The columns read_span_qc_row reads, by name (select them from span_qc).
inline constexpr const char* kSpanQcColumns =
    "span_id, span_index, transcript, wer, missing_sentences_json, lexicon_hits_json, passed, fail_reasons_json, "
    "missing_at_json";
// A passage row to SpanQc: '' transcript reads as absent, passed only when stored 1, JSON
// columns that cannot be read as empty lists. Db error for a mistyped id or index.
Result<SpanQc> read_span_qc_row(const db::Row& row);

// Stores one check: the chapter row (narration facts absent now keep the stored ones),
// the chapter's passage rows replaced (paired with `spans` by position, the shorter list
// deciding), then the studio row. `asr_error` given: mean_wer is stored NULL.
Status save_chapter_qc(db::Connection& c, const std::string& project_id, const std::string& chapter_id,
                       const std::vector<Span>& spans, const ChapterCheckReport& report,
                       const std::optional<std::string>& transcript, const std::optional<std::string>& asr_engine,
                       const std::optional<std::string>& asr_error, const CheckMetadata& meta) REQUIRES(c);

// How long the chapter's spoken header lasted in its last checked recording, as the check
// heard it (CheckMetadata::header_seconds); none without a check that heard it.
Result<std::optional<double>> heard_header_seconds(db::Connection& c, const std::string& chapter_id) REQUIRES(c);

// What a writer hands the studio history for one chapter.
struct StudioQcEntry {
  std::string chapter_id, project_id;
  std::optional<double> mean_wer, keep_best_wer;
  std::optional<int32_t> keep_best_take;
  int32_t failing_span_count = 0, names_wrong = 0;
  std::vector<std::string> flags, failed_names;
  std::string summary;
};

// Writes the chapter's studio row with the project's title ("Untitled" when gone) and the
// chapter's number and title (0 and "Chapter" when gone) as they are now; absent
// keep-best values keep the stored ones. Db error otherwise.
Status upsert_studio_qc(db::Connection& c, const StudioQcEntry& e) REQUIRES(c);

// Records a keep-best winner in the chapter's studio row; a chapter with a check row but
// no studio row gets one (the winner's rate as both rates, the check's summary); without
// either nothing is written. Takes the database lock itself (must not be held).
Status record_keep_best_history(AppState& state, const Chapter& chapter, double wer, int32_t take)
    EXCLUDES(state.db_lock);

}  // namespace qlm::faithfulness

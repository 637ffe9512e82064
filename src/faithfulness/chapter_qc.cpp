/*
 * Stores a finished check in three tables and maps passage rows back into structs. save_chapter_qc
 * upserts the chapter row, clears and refills that chapter's passage rows, then condenses the
 * report into one studio entry for upsert_studio_qc. A keep-best winner reaches the same studio
 * row by a plain UPDATE, or through upsert_studio_qc when there was no row to update. List columns
 * travel as JSON text, and text of the wrong shape reads as an empty list, so one damaged column
 * does not lose the whole row.
 */
#include "faithfulness/chapter_qc.hpp"

#include <algorithm>

#include "db/row.hpp"
#include "util/time.hpp"
#include "util/unicode_text.hpp"

namespace qlm::faithfulness {
namespace {

int64_t count(size_t n) { return static_cast<int64_t>(n); }

// An absent time keeps its place in the array instead of being skipped, so {1.5, absent} is stored
// as two entries and positions survive the way back through read_missing_at.
std::string missing_at_text(const std::vector<std::optional<double>>& times) {
  Json a = Json::array();
  for (const auto& t : times) a.push_back(json_float(t));
  return json_dump(a);
}

// The reverse of missing_at_text: null becomes an absent time. One item of another type empties
// the whole list, because dropping just that item would shift the later times: [1.5, null] gives
// two entries, [1.5, "x"] gives none.
std::vector<std::optional<double>> read_missing_at(const std::optional<std::string>& text) {
  std::vector<std::optional<double>> out;
  if (!text) return out;
  // With exceptions off, malformed text yields a discarded value, which is not an array, so the
  // test below covers bad syntax and a wrong type alike.
  auto v = nlohmann::json::parse(*text, nullptr, false);
  if (!v.is_array()) return {};
  for (const auto& item : v) {
    if (item.is_null()) out.emplace_back(std::nullopt);
    else if (item.is_number()) out.emplace_back(item.get<double>());
    else return {};
  }
  return out;
}

// A difference in length settles the answer before either word is lowered.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace

Json serialize_lexicon_hit(const std::vector<LexiconHit>& hits) {
  return fields::to_json_array(hits, kLexiconHitFields);
}

std::vector<LexiconHit> deserialize_lexicon_hit(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (!v.is_array()) return {};
  std::vector<LexiconHit> out;
  for (const auto& item : v) {
    if (!item.is_object()) return {};
    // A missing key gives end(), which must not be dereferenced, so the three end() tests stand
    // before the type tests in the condition below.
    auto w = item.find("word"), r = item.find("expected_respell"), h = item.find("heard");
    if (w == item.end() || r == item.end() || h == item.end() || !w->is_string() || !r->is_string() ||
        !h->is_boolean())
      return {};
    out.push_back({w->get<std::string>(), r->get<std::string>(), h->get<bool>()});
  }
  return out;
}

Json span_qc_to_json(const SpanQc& s) { return fields::to_json(s, kSpanQcFields); }

// Replaces a member "spans" that is already there; a chapter without passages gets an empty array,
// not a missing member.
void serialize_span_qc_row(Json& chapter, const std::vector<SpanQc>& spans) {
  Json a = Json::array();
  for (const auto& s : spans) a.push_back(span_qc_to_json(s));
  chapter["spans"] = std::move(a);
}

Result<SpanQc> read_span_qc_row(const db::Row& r) {
  SpanQc s;
  s.span_id = QLM_TRY(r.text("span_id"));
  s.span_index = QLM_TRY(r.i32("span_index"));
  auto transcript = QLM_TRY(r.converted_opt_text("transcript"));
  // save_chapter_qc writes an empty passage transcript, so blank is treated as absent here and
  // span_qc_to_json then leaves the member out.
  if (transcript && !transcript->empty()) s.transcript = std::move(transcript);
  s.wer = QLM_TRY(r.opt_f64("wer"));
  s.missing_sentences = read_json_string_array(QLM_TRY(r.converted_opt_text("missing_sentences_json")));
  s.lexicon_hits = deserialize_lexicon_hit(QLM_TRY(r.converted_opt_text("lexicon_hits_json")).value_or(""));
  s.passed = QLM_TRY(r.flag("passed"));
  s.fail_reasons = read_json_string_array(QLM_TRY(r.converted_opt_text("fail_reasons_json")));
  s.missing_sentence_at = read_missing_at(QLM_TRY(r.converted_opt_text("missing_at_json")));
  return s;
}

Result<std::optional<double>> heard_header_seconds(db::Connection& c, const std::string& chapter_id) REQUIRES(c) {
  auto seconds = c.query_row("SELECT header_seconds FROM chapter_qc WHERE chapter_id=?1", {chapter_id},
                             [](db::Row r) { return r.opt_f64("header_seconds"); });
  // A chapter never checked and a check that did not hear the header's end give the same answer,
  // an absent value; other database errors are passed on.
  if (!seconds && seconds.error().is_not_found()) return std::optional<double>{};
  return seconds;
}

// A failed recognition arrives with a report that holds just a summary. The old passage rows are
// then deleted with none put in their place, and the studio row's counts and flags are reset, so
// nothing from an earlier recording remains as if it described this one.
Status save_chapter_qc(db::Connection& c, const std::string& project_id, const std::string& chapter_id,
                       const std::vector<Span>& spans, const ChapterCheckReport& report,
                       const std::optional<std::string>& transcript, const std::optional<std::string>& asr_engine,
                       const std::optional<std::string>& asr_error, const CheckMetadata& meta) REQUIRES(c) {
  const std::string now = now_rfc3339();
  // Without a transcript no rate was measured. NULL keeps the report's unset mean from reading as
  // a score, and the same absent value later clears the rate in the studio row.
  const std::optional<double> mean = asr_error ? std::nullopt : std::optional<double>(report.mean_wer);
  // COALESCE(excluded.x, chapter_qc.x) takes the new value unless it is NULL. A check started by
  // verify_chapter has no engine label, for example, so the tts_engine stored earlier stays.
  // header_seconds is overwritten even with NULL, since a length heard in an older recording says
  // nothing about this one.
  QLM_TRY(c.execute(
      "INSERT INTO chapter_qc (chapter_id, project_id, transcript, mean_wer, failing_span_count, names_wrong, "
      "missing_sentence_count, summary, asr_engine, asr_error, tts_engine, tts_device, voice_id, voice_name, "
      "consent_confirmed_at, model_hash, created_at, header_seconds) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) "
      "ON CONFLICT(chapter_id) DO UPDATE SET transcript=excluded.transcript, mean_wer=excluded.mean_wer, "
      "failing_span_count=excluded.failing_span_count, names_wrong=excluded.names_wrong, "
      "missing_sentence_count=excluded.missing_sentence_count, summary=excluded.summary, "
      "asr_engine=excluded.asr_engine, asr_error=excluded.asr_error, "
      "tts_engine=COALESCE(excluded.tts_engine, chapter_qc.tts_engine), "
      "tts_device=COALESCE(excluded.tts_device, chapter_qc.tts_device), "
      "voice_id=COALESCE(excluded.voice_id, chapter_qc.voice_id), "
      "voice_name=COALESCE(excluded.voice_name, chapter_qc.voice_name), "
      "consent_confirmed_at=COALESCE(excluded.consent_confirmed_at, chapter_qc.consent_confirmed_at), "
      "model_hash=COALESCE(excluded.model_hash, chapter_qc.model_hash), created_at=excluded.created_at, "
      "header_seconds=excluded.header_seconds",
      {chapter_id, project_id, transcript.value_or(""), db::opt_real(mean), count(report.failing_span_count),
       count(report.names_wrong), count(report.missing_sentence_count), report.summary, db::opt_text(asr_engine),
       db::opt_text(asr_error), db::opt_text(meta.tts_engine), db::opt_text(meta.tts_device),
       db::opt_text(meta.voice_id), meta.voice_name, db::opt_text(meta.consent_confirmed_at),
       db::opt_text(meta.model_hash), now, db::opt_real(meta.header_seconds)}));
  // The upsert below is keyed on span_id, so without this delete a passage that has left the
  // chapter would keep its row. Rows made from section flags go as well, which is why those flags
  // have to be merged after this function, not before it.
  QLM_TRY(c.execute("DELETE FROM span_qc WHERE chapter_id=?1", {chapter_id}));
  // Pairing is by position: five passages with four checks store four rows, and a report without
  // passages stores none.
  const size_t paired = std::min(spans.size(), report.spans.size());
  for (size_t i = 0; i < paired; ++i) {
    const Span& span = spans[i];
    const SpanCheck& check = report.spans[i];
    // The chapter's own rows are gone by now, so a conflict means that the id is stored under
    // another chapter or occurs twice in `spans`.
    QLM_TRY(c.execute(
        "INSERT INTO span_qc (span_id, chapter_id, project_id, span_index, transcript, wer, missing_sentences_json, "
        "lexicon_hits_json, passed, fail_reasons_json, created_at, missing_at_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
        "ON CONFLICT(span_id) DO UPDATE SET transcript=excluded.transcript, wer=excluded.wer, "
        "missing_sentences_json=excluded.missing_sentences_json, missing_at_json=excluded.missing_at_json, "
        "lexicon_hits_json=excluded.lexicon_hits_json, passed=excluded.passed, "
        "fail_reasons_json=excluded.fail_reasons_json, created_at=excluded.created_at",
        {span.id, chapter_id, project_id, int64_t{span.span_index}, std::string(), check.wer,
         write_json_string_array(check.missing_sentences), json_dump(serialize_lexicon_hit(check.lexicon_hits)),
         int64_t{check.passed ? 1 : 0}, write_json_string_array(check.fail_reasons), now_rfc3339(),
         missing_at_text(check.missing_sentence_at)}));
  }

  // The keep-best fields stay absent, which makes upsert_studio_qc preserve a winner recorded
  // earlier.
  StudioQcEntry entry;
  entry.chapter_id = chapter_id;
  entry.project_id = project_id;
  entry.mean_wer = mean;
  entry.failing_span_count = static_cast<int32_t>(report.failing_span_count);
  entry.names_wrong = static_cast<int32_t>(report.names_wrong);
  entry.summary = report.summary;
  for (const auto& check : report.spans) {
    // The flags are the union of the passages' reasons in first-seen order: three passages failing
    // for one reason add a single flag.
    for (const auto& reason : check.fail_reasons)
      if (std::find(entry.flags.begin(), entry.flags.end(), reason) == entry.flags.end()) entry.flags.push_back(reason);
    for (const auto& hit : check.lexicon_hits) {
      if (hit.heard) continue;
      // Names are compared without ASCII case and the first spelling is kept, so "Anna" followed
      // by "ANNA" lists "Anna" once.
      const bool seen = std::any_of(entry.failed_names.begin(), entry.failed_names.end(),
                                    [&](const std::string& w) { return equal_ignoring_ascii_case(w, hit.word); });
      if (!seen) entry.failed_names.push_back(hit.word);
    }
  }
  return upsert_studio_qc(c, entry);
}

// The titles are copied into the row, not looked up on reading, so the history stays readable
// after the project or chapter is deleted.
Status upsert_studio_qc(db::Connection& c, const StudioQcEntry& e) REQUIRES(c) {
  std::string project_title = "Untitled";
  auto title = c.query_row("SELECT title FROM projects WHERE id=?1", {e.project_id},
                           [](db::Row r) { return r.converted_opt_text("title"); });
  if (title) {
    // A project whose title is NULL keeps the default, as a deleted project does.
    if (*title) project_title = **title;
  } else if (!title.error().is_not_found()) {
    return fail(std::move(title.error()));
  }
  int64_t chapter_number = 0;
  std::string chapter_title = "Chapter";
  auto chapter = c.query_row(
      "SELECT chapter_number, title FROM chapters WHERE id=?1", {e.chapter_id},
      [](db::Row r) -> Result<std::pair<int64_t, std::string>> {
        return std::pair{QLM_TRY(r.converted_int64("chapter_number")), QLM_TRY(r.converted_text("title"))};
      });
  if (chapter) {
    std::tie(chapter_number, chapter_title) = *chapter;
  } else if (!chapter.error().is_not_found()) {
    return fail(std::move(chapter.error()));
  }
  // A check that brings no keep-best values leaves a stored winner in place, which also means that
  // this statement cannot clear one. mean_wer has no such protection: an absent rate replaces the
  // stored one.
  QLM_TRY(c.execute(
      "INSERT INTO studio_qc (chapter_id, project_id, project_title, chapter_number, chapter_title, mean_wer, "
      "keep_best_wer, keep_best_take, failing_span_count, names_wrong, flags_json, failed_names_json, summary, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
      "ON CONFLICT(chapter_id) DO UPDATE SET project_id=excluded.project_id, project_title=excluded.project_title, "
      "chapter_number=excluded.chapter_number, chapter_title=excluded.chapter_title, mean_wer=excluded.mean_wer, "
      "keep_best_wer=COALESCE(excluded.keep_best_wer, studio_qc.keep_best_wer), "
      "keep_best_take=COALESCE(excluded.keep_best_take, studio_qc.keep_best_take), "
      "failing_span_count=excluded.failing_span_count, names_wrong=excluded.names_wrong, "
      "flags_json=excluded.flags_json, failed_names_json=excluded.failed_names_json, summary=excluded.summary, "
      "created_at=excluded.created_at",
      {e.chapter_id, e.project_id, project_title, chapter_number, chapter_title, db::opt_real(e.mean_wer),
       db::opt_real(e.keep_best_wer),
       e.keep_best_take ? db::Value(int64_t{*e.keep_best_take}) : db::Value(nullptr), int64_t{e.failing_span_count},
       int64_t{e.names_wrong}, write_json_string_array(e.flags), write_json_string_array(e.failed_names), e.summary,
       now_rfc3339()}));
  return {};
}

namespace {

Status record_keep_best_history_in(db::Connection& c, const Chapter& chapter, double wer, int32_t take) REQUIRES(c) {
  // Updating two columns leaves the flags, names and summary of the last check alone; going
  // straight to the upsert would overwrite them with an empty entry. SQLite counts matched rows
  // even when the values stay the same, so zero means that the chapter has no studio row.
  const int64_t changed = QLM_TRY(c.execute("UPDATE studio_qc SET keep_best_wer=?1, keep_best_take=?2 WHERE chapter_id=?3",
                                            {wer, int64_t{take}, chapter.id}));
  if (changed > 0) return {};
  auto row = c.query_row(
      "SELECT project_id, COALESCE(summary, '') AS summary FROM chapter_qc WHERE chapter_id=?1", {chapter.id},
      [](db::Row r) -> Result<std::pair<std::string, std::string>> {
        return std::pair{QLM_TRY(r.converted_text("project_id")), QLM_TRY(r.converted_text("summary"))};
      });
  if (!row) {
    // A chapter that was never checked has no project id or summary to build a row from, and this
    // counts as success.
    if (row.error().is_not_found()) return {};
    return fail(std::move(row.error()));
  }
  // Reached when no studio row exists, so the zero counts and empty lists of this entry overwrite
  // nothing.
  StudioQcEntry e;
  e.chapter_id = chapter.id;
  e.project_id = row->first;
  e.mean_wer = wer;
  e.keep_best_wer = wer;
  e.keep_best_take = take;
  e.summary = row->second;
  return upsert_studio_qc(c, e);
}

}  // namespace

// One hold of the lock covers the UPDATE and the fallback insert, so no other holder can add the
// studio row between them.
Status record_keep_best_history(AppState& state, const Chapter& chapter, double wer, int32_t take) {
  DbLock lock(state);
  return record_keep_best_history_in(state.db, chapter, wer, take);
}

}  // namespace qlm::faithfulness

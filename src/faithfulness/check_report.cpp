/*
 * Builds a project's report from the check results already stored, without listening to any
 * recording. One joined query gives a row per chapter, from which an outcome is made or the
 * chapter is skipped; a second query per kept chapter adds its passages, and a last pass over the
 * outcomes picks the book's single summary line. The panel's entry point runs that load under the
 * database lock, then overrides the availability flag with the recogniser's present state.
 * Serialising works on the finished report alone and needs no lock.
 */
#include "faithfulness/check_report.hpp"

#include "db/chapter.hpp"
#include "db/row.hpp"
#include "faithfulness/report.hpp"
#include "tts/asr.hpp"
#include "tts/engine_process.hpp"
#include "util/mutex.hpp"

namespace qlm::faithfulness {
namespace {

// A count of the chapter's check: 0 for a chapter never checked (NULL), else an INTEGER
// within 32 bits.
Result<int32_t> count_or_zero(const db::Row& r, std::string_view name) {
  const int col = QLM_TRY(r.column(name));
  // The LEFT JOIN yields NULL in the check's columns for a chapter without a chapter_qc row, so
  // NULL has to be caught before the integer read.
  if (r.statement().is_null(col)) return 0;
  return r.i32(col);
}

}  // namespace

Result<FaithfulnessReport> load_faithfulness_report(db::Connection& c, const std::string& project_id) REQUIRES(c) {
  FaithfulnessReport report;
  report.project_id = project_id;
  QLM_TRY(
      c.query("SELECT c.id, c.chapter_number, c.title, q.mean_wer, q.failing_span_count, q.names_wrong, "
              "q.missing_sentence_count, q.summary, q.asr_engine, q.asr_error, q.tts_engine, c.audio_raw_path, "
              "c.text_changed_ns "
              "FROM chapters c "
              "LEFT JOIN chapter_qc q ON q.chapter_id = c.id WHERE c.project_id=?1 ORDER BY c.chapter_number",
              {project_id}, [&](db::Row r) -> Status {
                FaithfulnessOutcome o;
                o.chapter_id = QLM_TRY(r.text("id"));
                o.chapter_number = QLM_TRY(r.i32("chapter_number"));
                o.title = QLM_TRY(r.text("title"));
                o.mean_wer = QLM_TRY(r.opt_f64("mean_wer"));
                o.failing_span_count = QLM_TRY(count_or_zero(r, "failing_span_count"));
                o.names_wrong = QLM_TRY(count_or_zero(r, "names_wrong"));
                o.missing_sentence_count = QLM_TRY(count_or_zero(r, "missing_sentence_count"));
                const std::optional<std::string> summary = QLM_TRY(r.opt_text("summary"));
                o.asr_engine = QLM_TRY(r.opt_text("asr_engine"));
                o.asr_error = QLM_TRY(r.opt_text("asr_error"));
                o.tts_engine = QLM_TRY(r.opt_text("tts_engine"));
                // Returning here skips only this chapter and the query goes on. A check whose
                // recognition failed still has its asr_error, so it stays listed.
                if (!summary && !o.asr_error && !o.mean_wer) return {};  // never checked
                o.summary = summary.value_or("");
                // The mean is tested for presence, not value, so a perfect 0.0 can pass. Wrong
                // names and missing sentences do not enter here by themselves.
                o.passed = o.mean_wer && !o.asr_error && o.failing_span_count == 0;
                // A check of a recording made before the text last changed says nothing of
                // the text as it stands.
                const std::optional<std::string> recording = QLM_TRY(r.opt_text("audio_raw_path"));
                const int changed_col = QLM_TRY(r.column("text_changed_ns"));
                // This must follow the assignments above, since it overrides them. The counts and
                // any asr_error stay as stored; the replaced summary makes the chapter appear in
                // the book's line below.
                if (recording && recording_predates_text(*recording, r.statement().opt_int64(changed_col))) {
                  o.summary = out_of_date_summary_line(o.chapter_number);
                  o.passed = false;
                  o.mean_wer.reset();
                }
                report.chapters.push_back(std::move(o));
                return {};
              }));
  for (auto& o : report.chapters) {
    QLM_TRY(c.query(std::string("SELECT ") + kSpanQcColumns + " FROM span_qc WHERE chapter_id=?1 ORDER BY span_index",
                    {o.chapter_id}, [&](db::Row r) -> Status {
                      o.spans.push_back(QLM_TRY(read_span_qc_row(r)));
                      return {};
                    }));
  }

  std::string failing;
  for (const auto& o : report.chapters) {
    if (o.asr_error && !report.asr_error) report.asr_error = o.asr_error;
    // With chapters 2 and 5 not passed, the line becomes chapter 2's summary, " · ", then chapter
    // 5's; the separator is left out before the first.
    if (!o.passed && !o.summary.empty()) failing += (failing.empty() ? "" : " · ") + o.summary;
  }
  // The first match wins: a recognition error hides the failing chapters' summaries, and these
  // hide the all-match line.
  if (report.asr_error) report.summary = *report.asr_error;
  else if (!failing.empty()) report.summary = failing;
  else if (!report.chapters.empty()) report.summary = kAllChaptersMatch;
  else report.summary = kNoCheckYet;
  report.asr_available = !report.chapters.empty() && !report.asr_error;
  return report;
}

Json serialize_faithfulness_report(const FaithfulnessReport& r) {
  Json j = Json::object();
  j["project_id"] = r.project_id;
  j["summary"] = r.summary;
  j["asr_available"] = r.asr_available;
  if (r.asr_error) j["asr_error"] = *r.asr_error;
  Json chapters = Json::array();
  for (const auto& o : r.chapters) chapters.push_back(serialize_chapter_qc(o));
  j["chapters"] = std::move(chapters);
  return j;
}

Result<FaithfulnessReport> faithfulness_report_for_project(AppState& state, const std::string& project_id) {
  FaithfulnessReport report;
  {
    // The inner block ends the lock's hold before the recogniser's status is asked for.
    DbLock lock(state);
    report = QLM_TRY(load_faithfulness_report(state.db, project_id));
  }
  const AsrStatus asr = asr_engine_status(state.data_dir / "models");
  // Recognition goes to the voice engine first; its stock form carries a recogniser of its
  // own, so it counts as available as the readiness report counts it.
  report.asr_available = asr.ready || stock_engine_interpreter().has_value();
  // When recognition is available now, an asr_error from a stored check is kept, so the report can
  // carry both.
  if (!report.asr_available) {
    const std::string message = asr.message.value_or(kAsrNotInstalled);
    report.asr_error = message;
    // With chapters listed, the summary drawn from their stored checks still stands.
    if (report.chapters.empty()) report.summary = message;
  }
  return report;
}

}  // namespace qlm::faithfulness

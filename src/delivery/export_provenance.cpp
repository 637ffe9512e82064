/*
 * Gathers what is known about how a book was made into one Provenance record, from the masters on
 * disk and from the database. build_export_provenance analyses the audio first, then reads the
 * tables in two holds of the lock, and last derives the checks and notes from what it found. A
 * source that cannot be read leaves its part empty or "unknown" instead of stopping the export,
 * and the closing notes say which evidence is absent. add_chapter_engine builds up EngineFacts
 * chapter by chapter, so the chapter order affects the result.
 */
#include "delivery/export_provenance.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <system_error>

#include "audio/audio_lab.hpp"
#include "audio/book_master.hpp"
#include "db/row.hpp"
#include "db/studio_library.hpp"
#include "faithfulness/check_report.hpp"
#include "pronunciation/pronunciations.hpp"
#include "db/project.hpp"
#include "util/time.hpp"
#include "util/utf8_text.hpp"

namespace qlm::delivery {

namespace {

namespace fs = std::filesystem;

constexpr const char* kWideNote =
    "Wide-distribution pack. Standard ACX requires human narration; this is not an ACX or Audible listing.";

// Ten masters of which one has no report and two fail give 9 analyzed and 7 passed. When the
// masters cannot be listed the counts stay zero, which later leaves the audio_lab check unset.
QcSummary audio_lab_summary(AppState& state, const std::string& project_id) {
  QcSummary qc;
  // A master that cannot be analysed is left out rather than stopping the export: the
  // counts then show fewer files checked.
  auto checks = check_each_master(state.data_dir, project_id);
  if (!checks) return qc;
  for (const auto& c : *checks) {
    if (!c.report) continue;
    ++qc.files_analyzed;
    if (c.report->passed) ++qc.files_passed;
    qc.issues.insert(qc.issues.end(), c.report->issues.begin(), c.report->issues.end());
  }
  return qc;
}

// The caller must hold the connection's lock. The sort by chapter number also sets the order in
// which flags and keep-best entries reach the record.
std::vector<StudioQcRow> studio_rows(db::Connection& c, const std::string& project_id) REQUIRES(c) {
  std::vector<StudioQcRow> rows;
  auto read = c.query(
      "SELECT project_id, project_title, chapter_id, chapter_number, chapter_title, mean_wer, keep_best_wer, "
      "keep_best_take, failing_span_count, names_wrong, flags_json, failed_names_json, summary, created_at "
      "FROM studio_qc WHERE project_id=?1 ORDER BY chapter_number",
      {project_id}, [&](db::Row r) -> Status {
        rows.push_back(QLM_TRY(read_studio_qc_row(r)));
        return {};
      });
  // One unreadable row makes the whole history untrustworthy: none of it is claimed.
  if (!read) return {};
  return rows;
}

// The running result of add_chapter_engine. The engine is the last one recorded, while device and
// model hash keep the first one found. Voices holds one entry per voice id, and chapters_spoken
// one per chapter whose master is on disk.
struct EngineFacts {
  std::string engine = "unknown";
  std::optional<std::string> device, model_hash;
  std::vector<VoiceProvenance> voices;
  std::vector<SpokenFile> chapters_spoken;
};

constexpr const char* kUnknown = "unknown";

// The master's file name of a chapter whose master is on disk.
std::optional<std::string> master_file_of(const Chapter& ch) {
  if (!ch.audio_master_path) return std::nullopt;
  const fs::path master(*ch.audio_master_path);
  std::error_code ec;
  // The overload with ec does not throw; a path that cannot be examined counts as no master.
  if (!fs::is_regular_file(master, ec)) return std::nullopt;
  return utf8_lossy(master.filename().native());
}

// The credit's master with who spoke it, when the master is in the folder.
std::optional<SpokenFile> credit_spoken(const fs::path& masters, const std::string& name) {
  std::error_code ec;
  if (!fs::is_regular_file(masters / (name + ".mp3"), ec)) return std::nullopt;
  // Both start as unknown, so a credit without a readable speech record is still listed.
  SpokenFile f{name + ".mp3", kUnknown, kUnknown};
  if (auto who = read_credit_speech(masters, name)) {
    f.engine = std::move(who->engine);
    f.voice = std::move(who->voice);
  }
  return f;
}

// Reads the chapter's chapter_qc row and merges it into facts. The master is listed first,
// whatever the row holds; engine, device and hash follow, and the voice comes last because it
// takes over the engine just settled. The caller must hold the connection's lock.
void add_chapter_engine(db::Connection& c, const Chapter& chapter, const std::vector<ConsentedVoice>& consented,
                        EngineFacts& facts) REQUIRES(c) {
  const std::string& chapter_id = chapter.id;
  struct Cols {
    std::optional<std::string> engine, device, voice_id, voice_name, consent, hash;
  };
  // Empty means no row was found, which differs from a row whose columns are all NULL.
  std::optional<Cols> cols;
  auto read = c.query(
      "SELECT tts_engine, tts_device, voice_id, voice_name, consent_confirmed_at, model_hash FROM chapter_qc "
      "WHERE chapter_id=?1",
      {chapter_id}, [&](db::Row r) -> Status {
        cols = Cols{QLM_TRY(r.converted_opt_text("tts_engine")),
                    QLM_TRY(r.converted_opt_text("tts_device")),
                    QLM_TRY(r.converted_opt_text("voice_id")),
                    QLM_TRY(r.converted_opt_text("voice_name")),
                    QLM_TRY(r.converted_opt_text("consent_confirmed_at")),
                    QLM_TRY(r.converted_opt_text("model_hash"))};
        return {};
      });
  // Comes before the early return below, so a master with no readable row still appears, as spoken
  // by "unknown".
  if (auto file = master_file_of(chapter)) {
    const bool known = read && cols;
    facts.chapters_spoken.push_back({*file, known && cols->engine ? *cols->engine : kUnknown,
                                     known && cols->voice_name ? *cols->voice_name : kUnknown});
  }
  if (!read || !cols) return;
  // With engines A, NULL, B over three chapters the book's engine ends as B, and a voice first met
  // in the second chapter is recorded with A.
  if (cols->engine) facts.engine = *cols->engine;
  if (cols->device && !facts.device) facts.device = cols->device;
  if (cols->hash && !facts.model_hash) facts.model_hash = cols->hash;
  // A voice is recorded only with both its id and its name.
  if (!cols->voice_id || !cols->voice_name) return;
  // Ten chapters read by one voice give one entry, made from the first.
  for (const auto& v : facts.voices)
    if (v.voice_id == *cols->voice_id) return;
  VoiceProvenance v{*cols->voice_id, *cols->voice_name, facts.engine, cols->consent};
  // A time stored with the chapter wins; the voice list is asked only when the chapter has none.
  if (!v.consent_confirmed_at)
    for (const auto& cv : consented)
      if (cv.voice_id == v.voice_id) {
        v.consent_confirmed_at = cv.consent_confirmed_at;
        break;
      }
  facts.voices.push_back(std::move(v));
}

}  // namespace

Result<std::vector<ChapterCheckRow>> load_chapter_check_rows(db::Connection& c, const std::string& project_id)
    REQUIRES(c) {
  // The check's own report reader, so "checked" means the same here as on the check panel.
  const faithfulness::FaithfulnessReport report = QLM_TRY(faithfulness::load_faithfulness_report(c, project_id));
  std::vector<ChapterCheckRow> rows;
  rows.reserve(report.chapters.size());
  for (const auto& o : report.chapters) {
    rows.push_back({o.chapter_id, o.chapter_number, o.title, o.mean_wer, o.failing_span_count, o.names_wrong,
                    o.summary, o.asr_engine, o.asr_error});
  }
  return rows;
}

// Sums the rows into one account. The mean is taken over the chapters that have a value, each with
// equal weight: 0.02, none and 0.04 give 0.03. Of the ASR engine and error, the first one found is
// kept.
WerSummary wer_summary_of(const std::vector<ChapterCheckRow>& rows) {
  WerSummary w;
  w.chapters_scored = rows.size();
  double sum = 0;
  size_t scored = 0;
  for (const auto& r : rows) {
    if (r.mean_wer) {
      sum += *r.mean_wer;
      ++scored;
    }
    // Negative counts are raised to zero before the cast; -1 turned into uint64_t would become an
    // enormous total.
    w.failing_spans += static_cast<uint64_t>(std::max<int64_t>(r.failing_span_count, 0));
    w.names_wrong += static_cast<uint64_t>(std::max<int64_t>(r.names_wrong, 0));
    if (!w.asr_engine && r.asr_engine) w.asr_engine = r.asr_engine;
    if (!w.asr_error && r.asr_error) w.asr_error = r.asr_error;
    if (!r.summary.empty()) w.chapter_summaries.push_back(r.summary);
  }
  // With no value at all the mean stays unset, which also avoids dividing by zero.
  if (scored) w.mean_wer = sum / static_cast<double>(scored);
  return w;
}

// Always answers a record. Its own locks are taken inside, so the caller must not hold the
// database lock.
Provenance build_export_provenance(AppState& state, const Project& project, const std::vector<Chapter>& chapters) {
  Provenance p;
  // Done before the first lock, so the database is not held while audio files are analysed.
  p.qc_summary = audio_lab_summary(state, project.id);

  std::vector<ChapterCheckRow> report;
  {
    DbLock lk(state);
    // When the rows cannot be loaded the report stays empty, and the summary then counts no
    // chapters.
    if (auto rows = load_chapter_check_rows(state.db, project.id)) report = std::move(*rows);
  }

  EngineFacts facts;
  {
    // Lexicon, studio rows, consents and chapter rows are read in one hold, so no other holder of
    // the lock can change them in between.
    DbLock lk(state);
    if (auto lexicon = load_pronunciations(state.db, project.id))
      for (auto& e : *lexicon) p.lexicon.push_back({e.word, e.ipa_or_respell, e.source});
    for (auto& row : studio_rows(state.db, project.id)) {
      // A flag raised by several chapters is kept once, at the place where it first came up.
      for (auto& flag : row.flags)
        if (std::find(p.flags.begin(), p.flags.end(), flag) == p.flags.end()) p.flags.push_back(flag);
      // Either value is enough to record that a take was chosen.
      if (row.keep_best_wer || row.keep_best_take)
        p.keep_best.push_back({row.chapter_number, row.chapter_title, row.keep_best_wer, row.keep_best_take,
                               row.flags, row.failed_names});
    }
    // If this list fails, voices keep only the consent times stored with their chapters.
    auto consented = list_consented_voices(state.db).value_or(std::vector<ConsentedVoice>{});
    for (const auto& ch : chapters) add_chapter_engine(state.db, ch, consented, facts);
  }

  p.wer_summary = wer_summary_of(report);
  p.generated_at = now_rfc3339();
  p.title = project.title;
  p.author = project.author;
  p.engine = std::move(facts.engine);
  p.device = std::move(facts.device);
  p.model_hash = std::move(facts.model_hash);
  p.voices = std::move(facts.voices);
  // Listed in listening order: opening credits, chapters, closing credits. Without a project
  // folder the whole list stays empty, chapters included.
  if (auto dir = project_dir(state, project.id)) {
    const fs::path masters = *dir / "masters";
    if (auto f = credit_spoken(masters, kOpeningCreditsName)) p.spoken_by.push_back(std::move(*f));
    for (auto& f : facts.chapters_spoken) p.spoken_by.push_back(std::move(f));
    if (auto f = credit_spoken(masters, kClosingCreditsName)) p.spoken_by.push_back(std::move(*f));
  }

  // Each check is derived from evidence gathered above, so an empty source leaves its check false.
  auto& ck = p.checks;
  ck.audio_lab = p.qc_summary.files_analyzed > 0;
  // An ASR error rules the check out even when chapter rows exist.
  ck.manuscript_wer = p.wer_summary.chapters_scored > 0 && !p.wer_summary.asr_error;
  ck.lexicon_used = !p.lexicon.empty();
  ck.keep_best = !p.keep_best.empty();
  // One voice with a non-empty time is enough; an empty string does not count as consent.
  for (const auto& v : p.voices) ck.consent = ck.consent || (v.consent_confirmed_at && !v.consent_confirmed_at->empty());

  // The only note that is added every time, and the first.
  ck.notes.push_back(kWideNote);
  // At most one of these two notes is written: a recorded error explains the absence better than
  // "was not run".
  if (p.wer_summary.asr_error)
    ck.notes.push_back("Manuscript WER was not invented. Local ASR error: " + *p.wer_summary.asr_error);
  else if (!ck.manuscript_wer)
    ck.notes.push_back("Manuscript WER was not run for this export.");
  if (!ck.lexicon_used) ck.notes.push_back("No lexicon rows were attached to this book.");
  // Depends only on the count, so it can appear beside a completed check.
  if (p.wer_summary.names_wrong > 0)
    ck.notes.push_back(fmt::format("{} lexicon name(s) were not heard. The product names bar is not claimed passed.",
                                   p.wer_summary.names_wrong));
  if (!ck.keep_best) ck.notes.push_back("Keep-best was not recorded for this export.");
  if (!ck.consent) ck.notes.push_back("No clone consent timestamp was recorded on the voices in this pack.");
  if (!ck.audio_lab) ck.notes.push_back("Audio Lab did not analyze mastered MP3s for this export.");
  return p;
}

}  // namespace qlm::delivery

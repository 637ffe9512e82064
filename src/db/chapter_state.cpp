/*
 * Writes a chapter's state and the columns that must change with it, as a lone UPDATE or in one
 * transaction with the caller's own work. A narration starts in begin_narration, which hands back
 * the earlier state, and ends in record_narration or in abandon_narration, which restores that
 * state. Mastering results pass through state_for_master, which turns the verdict into a state.
 * The caller holds the database lock throughout, and the functions that open a transaction must
 * not be called inside another.
 */
#include "db/chapter_state.hpp"

#include <utility>

#include "db/project_status.hpp"
#include "db/row.hpp"

namespace qlm {
namespace {

std::string text_of(ChapterState state) { return std::string(chapter_state_text(state)); }

// Runs `write` and then `alongside` in one transaction. A lone statement is a transaction of
// its own and runs as it is (its failure then carries the statement's own text).
// Like db::transaction, the analysis cannot follow `write` through the template: each
// caller's hold of `c` is checked where it calls with_alongside instead.
template <typename F>
Status with_alongside(db::Connection& c, const AlongsideWork& alongside, F&& write) REQUIRES(c)
    NO_THREAD_SAFETY_ANALYSIS {
  // An empty AlongsideWork tests false, so the write runs directly on the connection. Otherwise a
  // failure of either half undoes both.
  if (!alongside) return write(c);
  return db::transaction(c, [&](db::Connection& db) NO_THREAD_SAFETY_ANALYSIS -> Status {
    QLM_TRY(write(db));
    if (alongside) QLM_TRY(alongside(db));
    return {};
  });
}

}  // namespace

ChapterState state_for_master(MasterVerdict verdict) {
  switch (verdict) {
    case MasterVerdict::Passed: return ChapterState::MasterCheckPassed;
    case MasterVerdict::Failed: return ChapterState::MasterCheckFailed;
    case MasterVerdict::Unjudged: return ChapterState::Mastered;
  }
  // Reached by a value outside the three enumerators, which a cast can produce; it counts as not
  // judged.
  return ChapterState::Mastered;
}

Result<NarrationBegun> begin_narration(db::Connection& db, const std::string& chapter_id) REQUIRES(db) {
  // The read and the one write run under the caller's hold of the lock; the chapter's claim
  // (db/chapter_claim) keeps other audio work of other processes away in between.
  NarrationBegun begun{chapter_id, {}};
  // Read before the UPDATE below overwrites it. An unknown id fails here, so the UPDATE is not
  // reached.
  begun.earlier_state = QLM_TRY(
      db.query_row("SELECT state FROM chapters WHERE id=?1", {chapter_id}, [](db::Row row) { return row.text(0); }));
  QLM_TRY(db.execute("UPDATE chapters SET state=?1 WHERE id=?2", {text_of(ChapterState::Generating), chapter_id}));
  return begun;
}

Status abandon_narration(db::Connection& db, const NarrationBegun& begun) REQUIRES(db) {
  // The state in the WHERE clause makes the check and the write one statement: if the chapter has
  // become Split since, no row matches, Split stays, and the answer is still success.
  QLM_TRY(db.execute("UPDATE chapters SET state=?1 WHERE id=?2 AND state=?3",
                     {begun.earlier_state, begun.chapter_id, text_of(ChapterState::Generating)}));
  return {};
}

Status record_narration(db::Connection& c, const NarrationRecord& rec, const AlongsideWork& alongside) REQUIRES(c) {
  return db::transaction(c, [&](db::Connection& db) REQUIRES(db) -> Status {
    // The master path goes to NULL because that master was made from the recording being replaced.
    QLM_TRY(
        db.execute("UPDATE chapters SET state=?1, audio_raw_path=?2, duration_seconds=?3, audio_voice_id=?4, "
                   "audio_master_path=NULL WHERE id=?5",
                   {text_of(ChapterState::Generated), rec.recording, rec.duration_seconds, db::opt_text(rec.voice_id),
                    rec.chapter_id}));
    // The four previous columns are written together, absent values as NULL, so they cannot mix
    // two older versions. Without a previous recording they keep what they had.
    if (rec.previous_recording) {
      QLM_TRY(db.execute(
          "UPDATE chapters SET previous_audio_raw_path=?1, previous_audio_master_path=?2, "
          "previous_duration_seconds=?3, previous_voice_id=?4 WHERE id=?5",
          {*rec.previous_recording, db::opt_text(rec.previous_master), db::opt_real(rec.previous_duration_seconds),
           db::opt_text(rec.previous_voice_id), rec.chapter_id}));
    }
    QLM_TRY(mark_project_generated(db, rec.project_id));
    // Last, so a failed statement above ends the transition before this work has renamed a file.
    if (alongside) QLM_TRY(alongside(db));
    return {};
  });
}

Status record_repaired_narration(db::Connection& db, const std::string& chapter_id, const std::string& recording,
                                 double duration_seconds) REQUIRES(db) {
  QLM_TRY(db.execute("UPDATE chapters SET state=?1, audio_raw_path=?2, duration_seconds=?3 WHERE id=?4",
                     {text_of(ChapterState::Generated), recording, duration_seconds, chapter_id}));
  return {};
}

Status record_master(db::Connection& c, const std::string& chapter_id, const std::string& master_path,
                     double duration_seconds, MasterVerdict verdict, const AlongsideWork& alongside) REQUIRES(c) {
  return with_alongside(c, alongside, [&](db::Connection& db) REQUIRES(db) -> Status {
    QLM_TRY(db.execute("UPDATE chapters SET audio_master_path=?1, duration_seconds=?2, state=?3 WHERE id=?4",
                       {master_path, duration_seconds, text_of(state_for_master(verdict)), chapter_id}));
    return {};
  });
}

Status record_master_verdict(db::Connection& c, const std::string& chapter_id, double duration_seconds,
                             MasterVerdict verdict, const AlongsideWork& alongside) REQUIRES(c) {
  return with_alongside(c, alongside, [&](db::Connection& db) REQUIRES(db) -> Status {
    QLM_TRY(db.execute("UPDATE chapters SET duration_seconds=?1, state=?2 WHERE id=?3",
                       {duration_seconds, text_of(state_for_master(verdict)), chapter_id}));
    return {};
  });
}

Status record_master_failed(db::Connection& db, const std::string& chapter_id) REQUIRES(db) {
  // A chapter in Mastered or Generated matches no row here, and the answer is still success.
  QLM_TRY(db.execute("UPDATE chapters SET state=?1 WHERE id=?2 AND state=?3",
                     {text_of(ChapterState::MasterCheckFailed), chapter_id, text_of(ChapterState::MasterCheckPassed)}));
  return {};
}

Result<std::optional<std::string>> chapter_with_master(db::Connection& db, const std::string& master_path) REQUIRES(db) {
  std::optional<std::string> id;
  // Looks across the chapters of all projects. No match leaves the id empty and is not an error.
  QLM_TRY(db.query("SELECT id FROM chapters WHERE audio_master_path=?1 ORDER BY chapter_number LIMIT 1", {master_path},
                   [&](db::Row row) -> Status {
                     id = QLM_TRY(row.text(0));
                     return {};
                   }));
  return id;
}

Status swap_to_previous_version(db::Connection& db, const std::string& chapter_id,
                                const std::optional<std::string>& master,
                                const std::optional<std::string>& previous_master, MasterVerdict master_verdict) REQUIRES(db) {
  const ChapterState state = master ? state_for_master(master_verdict) : ChapterState::Generated;
  // SQLite evaluates the right-hand sides against the row as it was, so the values change places
  // without a temporary: 120 seconds now and 95 before become 95 and 120. The master paths are
  // bound instead, since the file moves decide them.
  QLM_TRY(
      db.execute("UPDATE chapters SET state=?1, audio_master_path=?2, previous_audio_master_path=?3, "
                 "duration_seconds=previous_duration_seconds, previous_duration_seconds=duration_seconds, "
                 "audio_voice_id=previous_voice_id, previous_voice_id=audio_voice_id WHERE id=?4",
                 {text_of(state), db::opt_text(master), db::opt_text(previous_master), chapter_id}));
  return {};
}

}  // namespace qlm

#pragma once
// The one owner of a chapter's state (chapters.state) and of the row fields that change
// with it. Every change of state is one function here, and each runs in one transaction;
// nothing else writes the column (but the page's own chapter edit, db/chapter's
// update_chapter, which stores the state the page sends back). The stored texts are what
// the page reads; code names the states with ChapterState.
//
// Two checks must not be confused: the audio lab's check of a master (levels, noise,
// format: MasterVerdict, stored as "qc_pass"/"qc_fail") and the manuscript check of a
// recording (faithfulness/, its records in chapter_qc), which never changes the state.
//
// Every transition takes the connection: REQUIRES the db lock held, no transaction open.
// A transition of one statement runs it alone (a transaction of its own); one of several,
// or with work alongside, opens a transaction.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/chapter.hpp"
#include "db/sqlite.hpp"

namespace qlm {

// What the audio lab's check said of a master.
enum class MasterVerdict { Passed, Failed, Unjudged };
// MasterCheckPassed, MasterCheckFailed, or Mastered for a master that was not judged.
ChapterState state_for_master(MasterVerdict verdict);

// Work that stands or falls with a transition: run inside its transaction after the
// chapter's row is written (file renames, other rows of the same change); a failure rolls
// the row back and is the transition's error.
using AlongsideWork = std::function<Status(db::Connection&)>;

// What begin_narration found, for abandon_narration to put back.
struct NarrationBegun {
  std::string chapter_id;
  std::string earlier_state;  // the stored text as it was
};

// The chapter is Generating; answers the state it had. An unknown id is no_row_error().
// The caller holds the chapter's claim (db/chapter_claim).
Result<NarrationBegun> begin_narration(db::Connection& db, const std::string& chapter_id) REQUIRES(db);

// A narration that did not finish: the earlier state comes back, unless the chapter is no
// longer Generating (a state someone else wrote in the meantime is left alone).
Status abandon_narration(db::Connection& db, const NarrationBegun& begun) REQUIRES(db);

// A finished narration as the store records it.
struct NarrationRecord {
  std::string chapter_id;
  std::string project_id;
  std::string recording;  // audio_raw_path
  double duration_seconds = 0.0;
  std::optional<std::string> voice_id;  // the voice that read it (audio_voice_id)
  // The recording it replaced, kept as the one previous version; set only when that
  // recording was moved aside, and then with the replaced master, length and voice.
  std::optional<std::string> previous_recording;
  std::optional<std::string> previous_master;
  std::optional<double> previous_duration_seconds;
  std::optional<std::string> previous_voice_id;
};

// The chapter is Generated with the new recording, its length and voice, and no master;
// the previous version is written when `previous_recording` is set; the project is
// Generated (db/project_status). One transaction with `alongside`.
Status record_narration(db::Connection& db, const NarrationRecord& rec, const AlongsideWork& alongside = {}) REQUIRES(db);

// A keep-best repair installed its winner as the recording: Generated with that path and
// length; master, voice and previous version stay as they were.
Status record_repaired_narration(db::Connection& db, const std::string& chapter_id, const std::string& recording,
                                 double duration_seconds) REQUIRES(db);

// A new master and the audio lab's verdict on it: its path and length, and the state of
// the verdict. One transaction with `alongside`.
Status record_master(db::Connection& db, const std::string& chapter_id, const std::string& master_path,
                     double duration_seconds, MasterVerdict verdict, const AlongsideWork& alongside = {}) REQUIRES(db);

// The audio lab's verdict on a master it changed in place (a fix): the length and the
// state of the verdict; the path stays. One transaction with `alongside`.
Status record_master_verdict(db::Connection& db, const std::string& chapter_id, double duration_seconds,
                             MasterVerdict verdict, const AlongsideWork& alongside = {}) REQUIRES(db);

// A mastering that could not make or judge a new master: a chapter whose state says its
// master passed now says it failed (the master it has no longer stands for its recording);
// any other state stays as it is.
Status record_master_failed(db::Connection& db, const std::string& chapter_id) REQUIRES(db);

// The chapter whose master is the file at `master_path` (the lowest-numbered, should two
// name it), or none.
Result<std::optional<std::string>> chapter_with_master(db::Connection& db, const std::string& master_path) REQUIRES(db);

// The previous version becomes the current one and the current one the previous: length
// and recorded voice change places with their previous ones, the master paths are those
// the file moves left (`master`, `previous_master`). The state is Generated without a
// master, else the state of `master_verdict` (the check of the master now current).
Status swap_to_previous_version(db::Connection& db, const std::string& chapter_id,
                                const std::optional<std::string>& master,
                                const std::optional<std::string>& previous_master, MasterVerdict master_verdict) REQUIRES(db);

}  // namespace qlm

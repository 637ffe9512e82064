/*
 * Turns a chapter's recording into its master MP3 and stores the verdict of the ACX check on it.
 * master_chapter_file is the full road: it checks ffmpeg, reads and claims the chapter, runs
 * master_and_record, marks the chapter on failure and reloads it. master_chapter_audio runs the
 * same core for a caller that already has the paths. The encoding and the check run without the
 * database lock, which is taken only to store the rows and rename the file.
 */
#include "audio/chapter_master.hpp"

#include <cstdio>
#include <system_error>

#include <spdlog/spdlog.h>

#include "audio/acx_check.hpp"
#include "audio/master.hpp"
#include "db/chapter_claim.hpp"
#include "db/chapter_state.hpp"
#include "util/paths.hpp"
#include "util/tools.hpp"
#include "db/project.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"
#include "util/process.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// Masters into a run-private file, checks that file, and only then puts it in place of the
// master and records it, in one transaction with the rename: a failure anywhere leaves the
// old master and the chapter row as they were, so the row never vouches for a file it did
// not judge.
Status master_and_record(AppState& state, const std::string& chapter_id, const std::string& project_id,
                         const fs::path& recording, const fs::path& master_path) {
  MasteringSettings settings = mastering_settings(state.settings_copy());
  const WorkingFile working(working_file_path(master_path, "part"));
  const fs::path& candidate = working.path();
  if (auto m = master_to_mp3(recording, candidate, settings); !m) return m;
  auto report = analyze_mp3(candidate);
  if (!report) return fail(std::move(report.error()));
  // The check ran on the working file, but the stored rows must name the place the file will have
  // after the rename. The text is made valid UTF-8 because a path may hold arbitrary bytes.
  report->path = utf8_lossy(master_path.native());
  const std::string path_text = report->path;
  // Shared by both inserts below: it is the id of the audio-file row and the reference to it in
  // the check's row.
  const std::string audio_file_id = new_uuid();

  // Taken only now, after the slow encoding and analysis, so other users of the store are not held
  // up by them.
  DbLock lk(state);
  // Failing the ACX check is a verdict, not an error: such a master still replaces the old one and
  // is recorded as failed.
  const MasterVerdict verdict = report->passed ? MasterVerdict::Passed : MasterVerdict::Failed;
  // The master's audio-file and check rows and the rename stand or fall with the chapter's row.
  auto done = record_master(
      state.db, chapter_id, path_text, report->duration_seconds, verdict, [&](db::Connection& db) REQUIRES(db) -> Status {
        auto af = db.execute(
            "INSERT INTO audio_files (id, project_id, chapter_id, kind, path, duration_seconds) "
            "VALUES (?1,?2,?3,'chapter_master',?4,?5)",
            {audio_file_id, project_id, chapter_id, path_text, report->duration_seconds});
        if (!af) return fail(std::move(af.error()));
        const AudioQcReport& r = *report;
        auto qc = db.execute(
            "INSERT INTO qc_reports (id, audio_file_id, path, rms_db, peak_db, noise_floor_db, sample_rate, bitrate, "
            "is_cbr, channels, duration_seconds, file_size_bytes, head_silence_seconds, tail_silence_seconds, passed, "
            "issues_json, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)",
            {r.id, audio_file_id, path_text, r.rms_db, r.peak_db, r.noise_floor_db, int64_t{r.sample_rate},
             int64_t{r.bitrate}, int64_t{r.is_cbr ? 1 : 0}, int64_t{r.channels}, r.duration_seconds, r.file_size_bytes,
             r.head_silence_seconds, r.tail_silence_seconds, int64_t{r.passed ? 1 : 0}, json_dump(Json(r.issues)),
             now_rfc3339()});
        if (!qc) return fail(std::move(qc.error()));
        // Last on purpose: a failed insert returns before the old master is touched, and a failed
        // rename is returned as this callback's error.
        return rename_into_place(candidate, master_path);
      });
  return done;
}

}  // namespace

Status ffmpeg_version_check() {
  const fs::path& ffmpeg = init_ffmpeg_path();
  // Tested before starting anything, so a directory or a missing path gets the install advice.
  if (!is_regular_file_followed(ffmpeg)) return fail(kFfmpegMessage);
  ProcessSpec spec;
  spec.argv = {ffmpeg.string(), "-version"};
  spec.stdout_file = "/dev/null";
  spec.merge_stderr = true;
  spec.timeout = probe_timeout();
  auto out = run_process(spec);
  // Asked before the general failure test, because a stuck ffmpeg needs different advice from one
  // that is not installed.
  if (out && out->timed_out)
    return fail(ffmpeg.string() + " did not answer when asked its version and was stopped: it may be stuck. Check "
                "that it runs from a terminal (ffmpeg -version), or set QLM_FFMPEG to a working ffmpeg, then try again.");
  if (!out || !out->success()) return fail(kFfmpegMessage);
  return {};
}

bool ffmpeg_version_probe() { return ffmpeg_version_check().has_value(); }

std::string master_file_name(int32_t chapter_number, const std::string& title) {
  char num[16];
  // The width is a minimum: 7 gives "07" and 120 gives "120". The longest int32_t, "-2147483648",
  // takes 12 bytes with its terminator, so the buffer cannot overflow.
  std::snprintf(num, sizeof num, "%02d", chapter_number);
  return std::string(num) + "_" + file_slug(title) + ".mp3";
}

std::string recording_missing_text(const std::string& recording) {
  return "the recording " + recording + " is missing; narrate the chapter again";
}

Result<Chapter> require_chapter(std::optional<Chapter> chapter) {
  if (!chapter) return fail("missing");
  return std::move(*chapter);
}

Result<Chapter> master_chapter_file(AppState& state, const std::string& chapter_id, const ProgressSink& progress) {
  QLM_TRY(ffmpeg_version_check());
  // The lambda limits the lock to this read. The steps below take it again for themselves.
  Result<Chapter> chapter = [&] {
    DbLock lk(state);
    return get_chapter(state.db, chapter_id);
  }();
  if (!chapter) return fail(std::move(chapter.error()));
  // This and the other returns above the failed lambda leave the chapter's stored state alone,
  // since no mastering was attempted.
  if (!chapter->audio_raw_path) return fail(kGenerateBeforeMastering);
  // The claim is a local that lives until the function returns, so it spans the mastering, the
  // failure marking and the reload.
  auto claim = claim_chapter(state.data_dir, chapter->id, chapter->chapter_number, "mastered");
  if (!claim) return fail(std::move(claim.error()));
  auto dir = project_dir(state, chapter->project_id);
  if (!dir) return fail("invalid project id");
  fs::path master = *dir / "masters" / master_file_name(chapter->chapter_number, chapter->title);

  // A master that could not be made never leaves the chapter vouching for an older one.
  auto failed = [&](AppError why) -> Result<Chapter> {
    DbLock lk(state);
    // A store that cannot be written (a full disk) keeps the state; the mastering's own
    // error is the answer.
    if (auto r = record_master_failed(state.db, chapter->id); !r)
      spdlog::warn("chapter {}: the failed master's state could not be stored: {}", chapter->id, r.error().what());
    return fail(std::move(why));
  };
  // With an error code, exists answers false instead of throwing, so a path that cannot be
  // examined is reported as missing too.
  if (std::error_code ec; !fs::exists(*chapter->audio_raw_path, ec))
    return failed(AppError::message(recording_missing_text(*chapter->audio_raw_path)));
  report_progress(progress, "mastering", 0.0);
  // An error here means the old master file is still in place. The failed lambda then changes only
  // the stored state and passes the error on.
  if (auto r = master_and_record(state, chapter->id, chapter->project_id, *chapter->audio_raw_path, master); !r)
    return failed(std::move(r.error()));
  report_progress(progress, "mastering", 1.0);

  auto list = load_chapters(state, chapter->project_id);
  if (!list) return fail(std::move(list.error()));
  // Stays empty when the chapter was deleted while it was being mastered, and require_chapter
  // turns that into "missing".
  std::optional<Chapter> found;
  for (auto& c : *list)
    if (c.id == chapter_id) found = std::move(c);
  return require_chapter(std::move(found));
}

// Takes no claim and does not mark the chapter as failed on an error. Both are left to the caller,
// who gets the error as it is.
Status master_chapter_audio(AppState& state, const Chapter& chapter, const fs::path& recording,
                            const fs::path& master_path) {
  QLM_TRY(ffmpeg_version_check());
  return master_and_record(state, chapter.id, chapter.project_id, recording, master_path);
}

}  // namespace qlm

#include "audio/audio_lab.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "audio/master.hpp"
#include "audio/measure.hpp"
#include "db/chapter_state.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// The fix rewrites the file it is given, so only a file directly inside some project's
// masters folder under the data folder is accepted.
// Only an MP3 (the exact lower-case extension the lab scans) that is itself a regular file,
// not a link: renormalising a credit's WAV would put MP3 data under its name, and a link
// would let the fix rewrite a file outside the folder.
bool is_master_file_path(const fs::path& data_dir, const fs::path& path) {
  if (!path.is_absolute() || has_parent_step(path) || !path.has_filename()) return false;
  fs::path p = path.lexically_normal();
  if (p.extension() != ".mp3") return false;
  fs::path masters = p.parent_path();
  if (masters.filename() != "masters") return false;
  fs::path projects = masters.parent_path().parent_path();
  if (projects != (data_dir / "projects").lexically_normal()) return false;
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular && !ec;
}

// Writes the renormalised copy of `path` into `out` (removed again when ffmpeg fails).
Status renormalize_into(const fs::path& path, const fs::path& out, double target_rms_db) {
  QLM_TRY(require_regular_file(path));
  auto length = probe_duration(path);
  ProcessSpec spec;
  spec.timeout = audio_tool_timeout(length ? std::optional<double>(*length) : std::nullopt);
  spec.argv = {init_ffmpeg_path().string(), "-y", "-i", path.string(), "-af", renormalize_filter(target_rms_db),
               "-c:a", "libmp3lame", "-b:a", "192k", "-ar", "44100", "-f", "mp3", out.string()};
  spec.merge_stderr = true;
  auto run = run_process(spec);
  if (!run) return fail(std::move(run.error()));
  auto full = tool_write_error(run->out);
  if (!run->success() || full) {
    remove_quietly(out);
    if (full) return fail(std::move(*full));
    return fail("renormalize failed");
  }
  return {};
}

}  // namespace

std::string renormalize_filter(double target_rms_db) {
  return "loudnorm=I=" + plain_decimal(target_rms_db) + ":TP=-3:LRA=11";
}

namespace {

// The lab's walk: every "*.mp3" directly inside one folder of the project ("masters" unless
// told), checked one by one; a file that cannot be checked is kept with its error.
Result<std::vector<MasterCheck>> walk_masters(const fs::path& data_dir, const std::string& project_id,
                                              const char* folder = "masters") {
  auto project = child_path(data_dir / "projects", project_id);
  if (!project) return std::vector<MasterCheck>{};
  const fs::path masters = *project / folder;
  std::error_code ec;
  auto meta = fs::status(masters, ec);
  if (ec || !fs::exists(meta)) return std::vector<MasterCheck>{};

  std::vector<MasterCheck> checks;
  fs::directory_iterator it(masters, ec);
  auto walk_error = [&](const std::error_code& e) {
    return fail("IO error for operation on " + masters.string() + ": " + e.message());
  };
  if (ec) return walk_error(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return walk_error(ec);
    const fs::path& entry = it->path();
    // ".mp3" alone is a hidden name without an extension; "MP3" is not matched.
    if (entry.extension() != ".mp3") continue;
    MasterCheck check;
    check.path = utf8_lossy(entry.native());
    auto report = analyze_mp3(entry);
    if (!report) {
      check.error = report.error().what();
    } else {
      report->audio_file_id = utf8_lossy(entry.filename().native());
      check.report = std::move(*report);
    }
    checks.push_back(std::move(check));
  }
  if (ec) return walk_error(ec);
  // A report's path is the analysed path as text, so both kinds sort by the same key.
  std::stable_sort(checks.begin(), checks.end(),
                   [](const MasterCheck& a, const MasterCheck& b) { return a.path < b.path; });
  return checks;
}

}  // namespace

Result<std::vector<MasterCheck>> check_each_master(const fs::path& data_dir, const std::string& project_id) {
  return walk_masters(data_dir, project_id);
}

Result<std::vector<AudioQcReport>> run_audio_lab(const fs::path& data_dir, const std::string& project_id) {
  auto checks = QLM_TRY(check_each_master(data_dir, project_id));
  // A show's mastered episodes are measured beside the chapters' masters.
  auto episodes = QLM_TRY(walk_masters(data_dir, project_id, "episodes"));
  std::move(episodes.begin(), episodes.end(), std::back_inserter(checks));
  std::stable_sort(checks.begin(), checks.end(),
                   [](const MasterCheck& a, const MasterCheck& b) { return a.path < b.path; });
  std::vector<AudioQcReport> reports;
  reports.reserve(checks.size());
  for (auto& c : checks) {
    if (c.report) {
      reports.push_back(std::move(*c.report));
      continue;
    }
    AudioQcReport failed;
    failed.id = new_uuid();
    failed.path = c.path;
    failed.audio_file_id = utf8_lossy(fs::path(c.path).filename().native());
    failed.passed = false;
    failed.issues.push_back(kUnreadableMaster + c.error);
    reports.push_back(std::move(failed));
  }
  return reports;
}

bool fix_is_no_worse(const std::optional<AudioQcReport>& original, const AudioQcReport& fixed) {
  if (fixed.passed) return true;
  if (!original) return true;  // an original the check cannot read is no better than any file
  return !original->passed && failing_issues(fixed.issues).size() <= failing_issues(original->issues).size();
}

Status renormalize_mp3(const fs::path& path, double target_rms_db) {
  const WorkingFile tmp(working_file_path(path, "tmp"));
  if (auto r = renormalize_into(path, tmp.path(), target_rms_db); !r) return r;
  return rename_into_place(tmp.path(), path);
}

Result<AudioQcReport> fix_audio_issues(AppState& state, const std::string& path_text, const std::string& action) {
  AppSettings settings = state.settings_copy();
  if (action != "reencode" && action != "renormalize") return fail("Unknown fix action: " + action);
  const fs::path path(path_text);
  if (!is_master_file_path(state.data_dir, path)) return fail(kFixPathRefused);

  // The original's verdict, for the fixed copy to be measured against.
  std::optional<AudioQcReport> original;
  if (auto r = analyze_mp3(path)) original = std::move(*r);

  // The fixed copy is checked before it replaces the file: a fix whose result cannot be
  // judged, or that would check worse than the original, leaves the original in place.
  // Hidden per-run names, never ending in ".mp3": a stopped fix must not leave a file the
  // lab would list as a master, and the sweep before the next mastering removes it.
  const WorkingFile working(working_file_path(path, action == "reencode" ? "re" : "tmp"));
  const fs::path& candidate = working.path();
  if (action == "reencode") {
    if (auto r = master_to_mp3(path, candidate, mastering_settings(settings)); !r) return fail(std::move(r.error()));
  } else {
    if (auto r = renormalize_into(path, candidate, settings.target_rms_db); !r) return fail(std::move(r.error()));
  }
  auto report = analyze_mp3(candidate);
  if (!report) return fail(std::move(report.error()));
  report->path = utf8_lossy(path.native());
  if (!fix_is_no_worse(original, *report)) {
    std::string issues;
    for (const auto& f : failing_issues(report->issues)) issues += (issues.empty() ? "" : "; ") + f;
    return fail(utf8_lossy(path.filename().native()) + " was kept as it was: the " + action +
                " fix would have made it fail the check (" + issues + ")" +
                (original->passed ? ", and it passes now." : ", with more problems than it has now."));
  }

  // A chapter whose master this is must not keep a verdict about the file it replaced: the
  // new verdict and the rename go together.
  DbLock lk(state);
  auto rename = [&](db::Connection&) -> Status { return rename_into_place(candidate, path); };
  const MasterVerdict verdict = report->passed ? MasterVerdict::Passed : MasterVerdict::Failed;
  auto chapter_id = chapter_with_master(state.db, report->path);
  if (!chapter_id) return fail(std::move(chapter_id.error()));
  auto done = *chapter_id ? record_master_verdict(state.db, **chapter_id, report->duration_seconds, verdict, rename)
                          : rename(state.db);
  if (!done) return fail(std::move(done.error()));
  return std::move(*report);
}

}  // namespace qlm

#pragma once
// The audio lab: the ACX check over every MP3 in a project's masters folder, and the two
// in-place fixes of one master (renormalise its loudness, or master it again). A fix is
// made beside the file and checked before it replaces it: a failed fix leaves the file,
// and the chapter that points at it, as they were.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/acx_check.hpp"
#include "db/state.hpp"

namespace qlm {

inline constexpr const char* kFixPathRefused = "Choose an MP3 from a project's masters folder to fix.";

// One master of the folder as check_each_master saw it: its report, or why it could not be
// checked (`error`, with no report).
struct MasterCheck {
  std::string path;
  std::optional<AudioQcReport> report;
  std::string error;
};

// Checks every "*.mp3" (exact, lower-case extension) directly inside projects/<id>/masters,
// each `audio_file_id` the file name; a file that cannot be checked stays in the answer with
// its error, so a caller can show that file as failing. Sorted by path; only a missing
// folder (empty) or a walker error (its message) ends it.
Result<std::vector<MasterCheck>> check_each_master(const std::filesystem::path& data_dir,
                                                   const std::string& project_id);

// The first issue of a master the check could not read, followed by the check's error.
inline constexpr const char* kUnreadableMaster = "could not be read: ";

// The lab's answer: every master of the folder as check_each_master sees it, and a show's
// mastered episodes in projects/<id>/episodes the same way, a file that
// cannot be checked as a failing report of its own (its path, its file name as
// `audio_file_id`, the one issue kUnreadableMaster + the error), so one bad file is named
// and the others are still judged. Sorted by path; a missing folder is an empty list; only a
// walker error fails it.
Result<std::vector<AudioQcReport>> run_audio_lab(const std::filesystem::path& data_dir, const std::string& project_id);

// Whether a fix's result may replace the original: it passes, or the original cannot be
// read, or neither passes and the result has no more failing (non-"WARN:") issues.
bool fix_is_no_worse(const std::optional<AudioQcReport>& original, const AudioQcReport& fixed);

// Re-encodes `path` with loudnorm to `target_rms_db` (TP -3, LRA 11) as 192 kbps MP3 at
// 44.1 kHz into a hidden per-run sibling and moves it over the file. "renormalize failed" on a
// non-zero exit (the sibling is removed), Io for start and move failures.
Status renormalize_mp3(const std::filesystem::path& path, double target_rms_db);

// The loudnorm filter of the renormalising fix ("loudnorm=I=-20:TP=-3:LRA=11").
std::string renormalize_filter(double target_rms_db);

// Fixes the master at `path` with `action` ("renormalize" or "reencode", matched exactly):
// the result is written beside it, checked, and put in its place only when it checks at
// least as well (fix_is_no_worse); answers the result's report (path = the given path). A
// chapter whose master is this file takes the new verdict and duration. Fails with "Unknown
// fix action: <action>", kFixPathRefused for anything but a regular ".mp3" file directly
// inside a project's masters folder, the fix's or check's error, or "<file> was kept as it
// was: the <action> fix would have made it fail the check (<issues>)..." with the original
// untouched.
Result<AudioQcReport> fix_audio_issues(AppState& state, const std::string& path, const std::string& action);

}  // namespace qlm

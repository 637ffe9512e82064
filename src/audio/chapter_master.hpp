#pragma once
// Mastering one chapter: its recording becomes masters/NN_<slug>.mp3, the ACX check judges
// it, and the store records the master path, duration and verdict (db/chapter_state's
// record_master) with one audio-file row and one QC row. A mastering or check that fails leaves the
// previous master file and the chapter row exactly as they were.
#include <filesystem>
#include <optional>
#include <string>

#include "db/chapter.hpp"
#include "db/state.hpp"
#include "util/progress.hpp"

namespace qlm {

// What every ffmpeg-dependent command answers when the tool cannot run.
inline constexpr const char* kFfmpegMessage =
    "The audio engine (FFmpeg) could not be started. Install ffmpeg with your system's package manager (on Debian "
    "or Ubuntu: sudo apt install ffmpeg), or set QLM_FFMPEG to a working ffmpeg, then try again.";

inline constexpr const char* kGenerateBeforeMastering = "Generate chapter audio before mastering";

// True when the ffmpeg path is a regular file that runs "-version" with exit status 0
// within util/media_probe's probe_timeout().
bool ffmpeg_version_probe();

// The same as a refusal: kFfmpegMessage when ffmpeg cannot run, and a sentence naming the
// ffmpeg program when it did not answer "-version" in time.
Status ffmpeg_version_check();

// "<number, at least two digits>_<slug>.mp3" (3, "The Long Road" -> 03_The_Long_Road.mp3).
std::string master_file_name(int32_t chapter_number, const std::string& title);

// Why a chapter whose recording file is gone cannot be mastered.
std::string recording_missing_text(const std::string& recording);

// The chapter, or the Message "missing" when absent.
Result<Chapter> require_chapter(std::optional<Chapter> chapter);

// Masters the chapter with this id and answers it as load_chapters now reads it. Fails
// with ffmpeg_version_check's refusal (before anything is read), the store's error for an unknown id,
// kGenerateBeforeMastering, the refusal of a chapter another piece of audio work holds
// (db/chapter_claim.hpp), recording_missing_text when the recording file is gone, the
// mastering's or the check's error, a store error, or "missing" when the chapter vanished
// before the reload. When the recording is gone or mastering or the check fails, a chapter
// whose state said its master passed is set to failed (record_master_failed).
// Takes the locks itself. `progress` hears the stage "mastering" at 0 once the mastering
// starts and at 1 when done.
Result<Chapter> master_chapter_file(AppState& state, const std::string& chapter_id, const ProgressSink& progress = {});

// The same work for a caller that knows the recording and the master path (re-mastering
// after a new recording): the ids come from the record, nothing is reloaded.
Status master_chapter_audio(AppState& state, const Chapter& chapter, const std::filesystem::path& recording,
                            const std::filesystem::path& master_path);

}  // namespace qlm

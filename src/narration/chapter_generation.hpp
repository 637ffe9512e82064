#pragma once
// Narrating a chapter into its recording: one synthesis request for the whole chapter in
// the narrator's voice, the fallbacks a stock voice may take, the recording it replaces
// kept as the chapter's one previous version, the spans marked, a mastered chapter
// mastered again, and the manuscript check asked for. Also the pieces restore and
// keep-best repair share with it: file names, previous-version paths, the check seam.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/chapter.hpp"
#include "db/state.hpp"
#include "tts/synthesis.hpp"
#include "util/error.hpp"
#include "util/progress.hpp"

namespace qlm {

inline constexpr const char* kChapterMissing = "chapter missing";
inline constexpr const char* kTextChangedDuringNarration =
    "The chapter's text changed while it was being narrated, so the new recording was not kept. Narrate the chapter "
    "again.";

// "chapter_07.wav", "chapter_123.new.wav": the number with at least two digits and `suffix`.
std::string chapter_audio_name(int32_t chapter_number, const std::string& suffix);

// The path a file takes as a previous version: its folder, "previous", its name
// (audio/chapter_07.wav -> audio/previous/chapter_07.wav); a bare name gives previous/name.
std::filesystem::path previous_versions_dir(const std::filesystem::path& file);

// The chapter with this id out of a list; none is kChapterMissing.
Result<Chapter> find_chapter_by_id(std::vector<Chapter> chapters, const std::string& chapter_id);

// What the manuscript check said of a recording: its word error rate against the chapter
// text and how many lexicon words it did not hear.
struct RecordingScore {
  double wer = 0.0;
  uint64_t lexicon_misses = 0;
};
enum class RecordingCheck { AfterGeneration, AfterRestore, AfterRepair, KeepBestTake };

// The one road from narration to the manuscript check. After a generation, a restore or a
// repair it runs the stored check on the chapter's new recording (the chapter is read again
// first) and answers its mean word error rate and wrong names, nothing when recognition
// failed; for a keep-best take it scores the recording (speech recognition, word error rate
// and lexicon misses against the chapter's text) and stores nothing. Takes the engine and
// database locks itself; the caller holds neither. The stored check reports to `progress`.
Result<std::optional<RecordingScore>> check_new_recording(AppState& state, const Chapter& chapter,
                                                          const std::filesystem::path& recording, RecordingCheck why,
                                                          const std::optional<std::string>& engine_label,
                                                          const ProgressSink& progress = {});

// A narrated chapter as load_chapters reads it afterwards, and the sentence that says a
// fallback (the system voice, the test tone) read it instead of the voice engine, and why.
struct NarratedChapter {
  Chapter chapter;
  std::optional<std::string> speech_warning;
};

// The generate_chapter command's body: narrates the chapter and answers it as
// load_chapters reads it afterwards, with the fallback's sentence when one spoke. A failure
// after the chapter was marked "generating" puts its earlier state back, and leaves its
// recordings, masters and previous versions as they were: the file moves are undone in
// reverse and the store is written in one transaction after them. A chapter another piece
// of audio work holds is refused; a chapter whose text or spoken header changed during the
// narration keeps its earlier recording and is answered kTextChangedDuringNarration.
// Blocks for the whole narration; takes its locks itself. `progress` hears the stages
// "speaking" (0, then 1 once the recording is written), "mastering" (0 and 1, only for a
// chapter mastered before) and the check's "checking": once a chapter is being checked
// the engine is free for the next chapter's speech.
Result<NarratedChapter> generate_chapter(AppState& state, const std::string& chapter_id,
                                         const ProgressSink& progress = {});

}  // namespace qlm

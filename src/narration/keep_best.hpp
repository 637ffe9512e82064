#pragma once
// Keep-best repair of a chapter that failed the manuscript check: the whole chapter is
// narrated again several times in the narrator's cloned voice, each take is scored against
// the manuscript (through check_new_recording), and the best one, the current recording
// competing as take 0, becomes the chapter's recording. Passages are never spliced.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/chapter.hpp"
#include "db/span.hpp"
#include "db/state.hpp"

namespace qlm {

inline constexpr const char* kNoScoredMiss =
    "No scored miss to keep-best. Generate audio and run a manuscript check first.";
inline constexpr const char* kNoChapterWav =
    "Generate the chapter audio first. A repaired passage was not stitched into the chapter because there is no "
    "chapter WAV.";
inline constexpr const char* kNoScoredTakes = "keep-best had no scored takes";
inline constexpr const char* kWinnerMissing = "keep-best winner wav missing";

// Why keep-best cannot retake a chapter whose narrator is the stock voice `voice_name`:
// keep-best retakes only narration in a cloned voice; without an installed engine that can
// clone (`can_clone` false) it says that too.
std::string keep_best_stock_voice_refusal(const std::string& voice_name, bool can_clone);

struct KeepBestTake {
  uint64_t take_number = 0;  // 0: the chapter's current recording
  double wer = 0.0;
  uint64_t lexicon_misses = 0;
};

// The number of new takes from QLM_REPAIR_TAKES' value: an unsigned decimal with an
// optional leading "+" and nothing else, used when it lies in 1..8; anything else gives 5.
uint32_t repair_take_count(const char* value);
// The temperature of take t (1-based): 0.55, 0.70, 0.80, 0.90, 1.00, repeating.
double take_temperature(uint64_t take_number);
// "chapter_03_take_02.wav".
std::string take_file_name(int32_t chapter_number, uint64_t take_number);
// The best take: lowest wer (a wer that is not finite counts as the largest double), then
// fewest misses, then the lowest take number. The list must not be empty.
KeepBestTake choose_keep_best_winner(const std::vector<KeepBestTake>& takes);
// Whether a new take ends the run: it beats a scored take 0 on wer without more misses.
bool beats_current(const std::vector<KeepBestTake>& takes, const KeepBestTake& take);

// Deletes chapter_NN_span_NNN.wav for each index and chapter_NN_header.wav in `folder`;
// failures are ignored.
void remove_span_clip_files(const std::filesystem::path& folder, int32_t chapter_number,
                            const std::vector<int32_t>& span_indexes);

// Copies the take over the chapter recording through a working file beside it and a
// rename, so the recording is either the old one or the whole take. kWinnerMissing when the
// take is gone; "could not install keep-best take: {}" when the copy fails.
Status install_keep_best_take(const std::filesystem::path& take, const std::filesystem::path& chapter_wav);

// The repair itself (see the header's note); the caller has claimed the chapter.
Status repair_chapter_keep_best(AppState& state, const Chapter& chapter, const std::filesystem::path& chapter_wav,
                                const std::filesystem::path& folder);

// The regenerate_failing_spans command's body: answers the chapter's spans after the repair.
Result<std::vector<Span>> regenerate_failing_spans(AppState& state, const std::string& chapter_id);

}  // namespace qlm

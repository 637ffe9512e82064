#pragma once
// A second listen before a check is stored: every sentence reported missing that has a
// place in the recording is heard again in a window around that place and dropped when it
// was narrated after all; the rest are moved to the pause where they belong. Also the
// clip cutter the check uses for its own re-listening.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/state.hpp"
#include "faithfulness/report.hpp"
#include "util/progress.hpp"

namespace qlm::faithfulness {

namespace fs = std::filesystem;

// What recognition heard in one clip: comparison words, their times on the whole
// recording's time line, and the recogniser's text.
struct ClipTranscript {
  std::vector<std::string> words;
  std::vector<TimePair> times;
  std::string text;
};

// Cuts [start, start + length) of the recording into a mono 16 kHz `clip` with ffmpeg and
// recognises it (through `engine` when given; its lock is not needed), told to expect
// `expected_text` when that is not empty (see transcribe). Safe to call from several
// threads at once, each with its own clip.
// None when the cut exits non-zero or recognition fails. The clip file stays for the caller.
std::optional<ClipTranscript> cut_asr_clip(const fs::path& recording, const fs::path& models_dir,
                                           VoiceEngineHandle* engine, const fs::path& clip, double start,
                                           double length, std::string_view expected_text = {});

// How a window is heard: cut the recording into `clip` from `start` for `length` seconds
// and recognise it (cut_asr_clip, or a stand-in in tests).
using ClipHearing = std::function<std::optional<ClipTranscript>(const fs::path& clip, double start, double length)>;

// The stage a check's progress names while missing sentences are confirmed.
inline constexpr const char* kConfirmingStage = "confirming";

// The report with sentences heard on a second listen dropped, the remaining times moved to
// a pause (ffmpeg's silence detection), every passage's reasons and pass flag rebuilt and
// the totals and summary recomputed. `passages` pair with the report's passages by
// position. Works in a private temporary folder removed before it answers. Never fails:
// a window that cannot be cut or heard leaves its sentence as it was. When a sentence is
// missing, `progress` hears kConfirmingStage: 0 at the start, then the fraction of the
// audio to go through (the windows heard, then the stretches searched for a pause) done
// after each, 1 at the end.
ChapterCheckReport confirm_missing_sentences(const ChapterCheckReport& report, const fs::path& recording,
                                             const ClipHearing& hear, int32_t chapter_number,
                                             std::string_view spoken_header, const std::vector<Passage>& passages,
                                             const ProgressSink& progress = {});
// The same hearing windows through cut_asr_clip (the engine's lock not needed).
ChapterCheckReport confirm_missing_sentences(const ChapterCheckReport& report, const fs::path& recording,
                                             const fs::path& models_dir, VoiceEngineHandle* engine,
                                             int32_t chapter_number, std::string_view spoken_header,
                                             const std::vector<Passage>& passages, const ProgressSink& progress = {});

// ---- The steps, for tests.

// Whether a window's transcript holds the sentence. `sentences` is the chapter's list
// (header first, then every passage's sentences); `own` the sentences of the sentence's
// passage and `own_first` the list index of its first one.
bool sentence_heard_in_window(const std::string& sentence, const std::vector<std::string>& sentences,
                              size_t own_first, size_t own_count, std::string_view window_text);

// A pause found by silence detection, in recording time; `end` absent while still open.
struct Pause {
  double start = 0.0;
  std::optional<double> end;
};
// ffmpeg's silencedetect lines read into pauses, shifted by the window start `w`; a pause
// counts only when its end line directly follows its start line; one starting within
// 0.05 s of a window that starts at 0 is leading silence and left out.
std::vector<Pause> parse_silences(std::string_view output, double w);
// The time a missing sentence is placed at: a pause's end near the sentence (with an
// earlier bound), or the first pause of 0.6 s or more (without one); else `t`.
double choose_placement(const std::vector<Pause>& pauses, std::optional<double> earlier, double t);
// The "Duration: H:M:S.ss" of ffmpeg's banner, in seconds.
std::optional<double> parse_ffmpeg_duration(std::string_view output);

// mean_wer, the counts and the summary made anew from the passages.
void recompute_totals(ChapterCheckReport& report, int32_t chapter_number);

}  // namespace qlm::faithfulness

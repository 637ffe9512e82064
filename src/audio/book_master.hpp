#pragma once
// Mastering a whole book: every chapter with a recording, then the opening and closing
// credits spoken in the first chapter's narrator voice and mastered into
// masters/00_Opening_Credits.mp3 and masters/99_Closing_Credits.mp3 (sorting before and
// after the chapter masters).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/chapter.hpp"
#include "db/state.hpp"
#include "tts/speech.hpp"
#include "tts/voice_lookup.hpp"
#include "util/progress.hpp"

namespace qlm {

// Masters the project and answers its chapters as they now read. A chapter that fails to
// master loses a passing state (master_chapter_file) and the others go on. Fails with
// kFfmpegMessage, a load error, the credits query's error, or a voiced credit's mastering
// error. A credit that cannot be voiced has its old master removed (no master of an earlier
// text survives). After all other work is done, the run fails with a text naming each
// chapter that could not be mastered (Ch. N "Title": why) and each credit that could not be
// voiced. `progress` hears the stage "mastering" with the fraction of the chapters' audio
// (by their recorded durations) mastered so far.
Result<std::vector<Chapter>> master_project(AppState& state, const std::string& project_id,
                                            const ProgressSink& progress = {});

// How a credit is spoken: the engine is started as narration starts it, so the credits come
// in the voice (and at the sample rate) the chapters were read in; the test tone is never a
// credit, a cloned narrator only by the neural engine ("chatterbox"), and a stock one falls
// back to the system voice only when the engine cannot speak.
inline constexpr SpeechPolicy kCreditSpeechPolicy{
    .system_voice = true, .test_tone = TestTone::Never, .start_engine = true, .cloner = kChatterboxEngine};

// The credits' masters, by file name without extension, in the order they are made.
inline constexpr const char* kOpeningCreditsName = "00_Opening_Credits";
inline constexpr const char* kClosingCreditsName = "99_Closing_Credits";

// Who spoke a credit: the engine that answered ("flite", "chatterbox", "system voice") and
// the voice it was asked for. Kept beside the credit's master as "<name>.speech.json", made
// and removed with the master, so an export can say who spoke each file.
struct CreditSpeech {
  std::string engine;
  std::string voice;
};

// The record of the credit `name` (kOpeningCreditsName, kClosingCreditsName) in `masters`;
// nullopt when there is none or it cannot be read.
std::optional<CreditSpeech> read_credit_speech(const std::filesystem::path& masters, const std::string& name);

}  // namespace qlm

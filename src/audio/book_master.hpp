#pragma once
// Mastering a whole book: every chapter with a recording, then the opening and closing
// credits spoken in the first chapter's narrator voice and mastered into
// masters/00_Opening_Credits.mp3 and masters/99_Closing_Credits.mp3 (sorting before and
// after the chapter masters).
#include <string>
#include <vector>

#include "db/chapter.hpp"
#include "db/state.hpp"
#include "tts/speech.hpp"
#include "tts/voice_lookup.hpp"
#include "util/progress.hpp"

namespace qlm {

// Masters the project and answers its chapters as they now read. A chapter that fails to
// master keeps its state and the others go on. Fails with kFfmpegMessage, a load error,
// the credits query's error, or a voiced credit's mastering error. A credit that cannot be
// voiced has its old master removed (no master of an earlier text survives) and the whole
// run then fails with a text naming each such credit, after all other work is done.
// `progress` hears the stage "mastering" with the fraction of the chapters' audio (by
// their recorded durations) mastered so far.
Result<std::vector<Chapter>> master_project(AppState& state, const std::string& project_id,
                                            const ProgressSink& progress = {});

// How a credit is spoken: only a running engine is asked (narration or the page start it,
// never the credits), the test tone is never a credit, a cloned narrator only by the neural
// engine ("chatterbox"), a stock one falls back to the system voice.
inline constexpr SpeechPolicy kCreditSpeechPolicy{
    .system_voice = true, .test_tone = TestTone::Never, .start_engine = false, .cloner = kChatterboxEngine};

// Why the engine's part of a cloned narrator's credit was refused, in words for the user:
// the engine's own message when it failed (or the request's failure), else that it cannot
// clone (or runs in test mode), else the road's refusal text.
std::string credit_refusal_reason(const SpeechFailure& why);

}  // namespace qlm

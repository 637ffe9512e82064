#pragma once
// Mastering a whole book: every chapter with a recording, then the opening and closing
// credits spoken in the first chapter's narrator voice and mastered into
// masters/00_Opening_Credits.mp3 and masters/99_Closing_Credits.mp3 (sorting before and
// after the chapter masters).
#include <string>
#include <vector>

#include "db/chapter.hpp"
#include "db/state.hpp"
#include "tts/synthesis.hpp"
#include "tts/voice_lookup.hpp"

namespace qlm {

// Masters the project and answers its chapters as they now read. A chapter that fails to
// master keeps its state and the others go on. Fails with kFfmpegMessage, a load error,
// the credits query's error, or a voiced credit's mastering error. A credit that cannot be
// voiced has its old master removed (no master of an earlier text survives) and the whole
// run then fails with a text naming each such credit, after all other work is done.
Result<std::vector<Chapter>> master_project(AppState& state, const std::string& project_id);

// Whether the engine's answer for a credit may be used: ok, not the "mock" engine, and for
// a cloned narrator (one with a sample) really cloned by "chatterbox".
bool accept_credit_answer(const SynthResponse& answer, bool cloned_narrator);

// Why a running engine's answer was not accepted for a credit, in words for the user: the
// engine's own message when it failed, else that it cannot clone (or runs in test mode).
std::string credit_refusal_reason(const SynthResponse& answer, bool cloned_narrator);

}  // namespace qlm

#pragma once
// The two phases every audition and reading goes through with the voice engine: start it
// (its failure kept for the caller to judge) and, under the engine lock again, ping and
// send one synthesis request. The lock is never held across both phases, so a long
// chapter narration is not blocked by a start-up, and the system voice runs outside it.
#include <optional>

#include "db/state.hpp"
#include "tts/synthesis.hpp"

namespace qlm {

// Locks the engine handle, ensures the engine runs, unlocks. Answers ensure_voice_engine's
// outcome.
Status start_voice_engine(AppState& state);

struct EngineSpeech {
  enum class Kind { NotRunning, NoCloner, RequestFailed, Replied };
  Kind kind = Kind::NotRunning;
  AppError error{AppError::message("")};  // RequestFailed
  SynthResponse reply;                      // Replied
};

// Under the engine lock: ping; for a request with a reference clip, ask the engine's
// status and stop at NoCloner when it reports that it cannot clone (a stock engine), so
// nothing is ever presented as a clone; else one synthesize request.
EngineSpeech request_engine_speech(AppState& state, const SynthRequest& request);

}  // namespace qlm

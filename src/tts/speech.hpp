#pragma once
// The one road from text to a recording: start the voice engine (under the handle's lock),
// ask it to speak (under the lock again, never across both phases, so a long narration is
// not blocked by a start-up and the system voice runs outside it), judge its answer (a test
// tone? a clone when a clone was asked? a file?), then fall back to the system voice and
// the test tone, or refuse. Every caller that makes speech goes through `tts` and states
// only what is special to it in its SpeechPolicy; the refusal texts are the ones below.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/state.hpp"
#include "tts/synthesis.hpp"
#include "tts/voice_lookup.hpp"
#include "util/error.hpp"

namespace qlm {

// The test tone answered and the test-tone switch is off.
inline constexpr const char* kTestToneRefusal =
    "Mock tone engine is disabled for production. Download TTS models in Settings (or use the system voice).";
// A clone was asked and the engine answered success without writing the recording.
inline constexpr const char* kSpeechWroteNothing = "The voice engine reported success but wrote no audio.";
// When the engine did not clone for any other reason (not running, cannot clone, failed,
// another voice), the refusal is kClonedVoiceRefusal (tts/synthesis.hpp), with the engine's
// own message in brackets when it answered one. A screen whose refusal says what to do there
// (the Voices screen's) words the case itself from SpeechFailure::refusal.

struct SpeechOptions {
  std::string model{};  // the engine's model setting (AppSettings::tts_model)
  std::optional<double> temperature{};
  std::optional<uint64_t> seed{};
  std::optional<bool> section_gate{};
};

// What to say, in which voice, into which WAV file. A voice with a sample asks for a clone.
struct SpeechOrder {
  std::string text{};
  VoiceRef voice{};
  std::filesystem::path output{};
  SpeechOptions options{};
};

// How a test-tone answer of the engine counts.
enum class TestTone {
  AsSwitched,  // allowed when the switch is on (then also the last fallback); refused otherwise
  Never,       // never used: the tone is taken for no speech at all, and the fallbacks decide
};

// What a caller allows beyond the common rule (a voice with a sample is only ever a clone).
struct SpeechPolicy {
  bool system_voice = false;  // a stock voice the engine did not speak falls back to the system voice
  bool must_clone = false;    // only a clone will do, even for a voice without a sample
  TestTone test_tone = TestTone::AsSwitched;
  bool start_engine = true;   // false: only a running engine is asked (it is never started)
  std::string_view cloner{};  // when set, only a clone by this engine counts
};

// The engine names the judgement knows.
inline constexpr std::string_view kTestToneEngine = "mock";
inline constexpr std::string_view kChatterboxEngine = "chatterbox";

struct Speech {
  double duration_seconds = 0.0;  // the engine's figure, else measured
  std::string engine;             // the engine that spoke, "system voice" or "test tone"
  bool cloned = false;
  // Set when a fallback spoke instead of the voice engine: a sentence naming the voice that
  // spoke and why the engine did not (speech_fallback_note).
  std::optional<std::string> fallback_note{};
};

// The sentence a fallback's Speech carries: `by` ("system voice", "test tone") spoke
// because of `why` (the engine's words, or its start's failure; empty: not running).
std::string speech_fallback_note(std::string_view by, std::string_view why);

enum class SpeechRefusal {
  EngineSilent,  // the engine answered before and then stayed silent (kEngineDoesNotAnswer); it was stopped
  EngineDown,    // a clone was asked and no engine answered (none running, or it could not start)
  NoCloner,      // a clone was asked and the engine cannot clone
  CloneFailed,   // a clone was asked and the engine failed (its message kept)
  NotAClone,     // a clone was asked and another voice answered
  WroteNothing,  // a clone was asked and the engine answered success but wrote no file
  TestTone,      // the test tone answered and may not be used
  NoSpeech,      // a stock voice: neither the engine nor a permitted fallback spoke
};

// The road's verdict on the engine's part, before any fallback.
struct SpeechVerdict {
  enum class Road { Accept, Refuse, Fallback } road = Road::Refuse;
  SpeechRefusal refusal = SpeechRefusal::NoSpeech;  // set for Refuse
  std::string text;                                 // the refusal's text, set for Refuse
};

// The engine's part of a speech request as the road saw it.
struct EngineAnswer {
  bool reached = false;                // the engine answered its health check
  bool silent = false;                 // it answered before, then stayed silent (and was stopped)
  bool no_cloner = false;              // it refused a clone because it cannot clone
  std::optional<SynthResponse> reply;  // its reply, when the request succeeded
  std::string error;                   // the request's failure, when it did not
  bool wrote_file = false;             // the output is a regular file after an ok reply
};

// The judgement (no engine, no files): a clone is asked when `clone_asked`; the test tone
// counts when `tone_allowed`. An engine gone silent is refused whatever was asked (no
// fallback: the next request starts a fresh engine). A clone is taken from any engine that says it cloned (or
// only from policy.cloner) and wrote the file; otherwise the refusal says why. A stock
// voice takes any ok reply that wrote the file but the test tone (refused unless allowed,
// or a fallback under TestTone::Never), and falls back otherwise.
SpeechVerdict judge_speech(const EngineAnswer& answer, bool clone_asked, const SpeechPolicy& policy, bool tone_allowed);

struct SpeechFailure {
  SpeechRefusal refusal = SpeechRefusal::NoSpeech;
  std::string text;                    // the refusal text (see tts)
  std::string engine_words;            // the engine's message, the request's failure, or (EngineDown) the start's
                                       // failure, when there was one
  std::optional<SynthResponse> reply;  // the engine's reply, when it gave one
};

// Speaks the order into order.output (see the header note). The engine is started first
// (policy.start_engine), its failure then counts as no answer; a clone order never falls
// back, nor does any order when the engine went silent (EngineSilent, kEngineDoesNotAnswer,
// the engine stopped). The stock voice's fallbacks: the system voice (policy.system_voice),
// then the test tone when the switch is on, each named in Speech::fallback_note. NoSpeech's text: "Speech failed:
// <engine message>. <fallback error>" when the engine answered, else "Speech engine unavailable (<fallback error>).
// Open Settings → Download TTS."; without a permitted fallback the engine's own words (or
// "the voice engine is not running"); a recording whose length cannot be measured, the
// measurement's error.
// Takes the engine lock itself, twice; the caller holds no lock.
std::expected<Speech, SpeechFailure> tts(AppState& state, const SpeechOrder& order, const SpeechPolicy& policy);

// The first phase alone: ensures the engine runs under the handle's lock (for warm-ups).
Status start_voice_engine(AppState& state);

}  // namespace qlm

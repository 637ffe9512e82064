#pragma once
// Turning text into a WAV file, the three means that tts/speech's road chooses between:
//   engine_synthesize           one "synthesize" request to the voice engine (it writes the file);
//   synthesize_with_system_voice the system voice (espeak-ng on this platform), block by block,
//                                joined into one mono 44.1 kHz WAV with ffmpeg;
//   synthesize_mock_tone         a 220 Hz test tone whose length follows the word count.
// A caller with a cloned voice (a reference clip) must never fall back to the other means.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tts/engine_protocol.hpp"
#include "util/error.hpp"

namespace qlm {

// What every road answers when a cloned voice's reply was not a clone: a generic voice is
// never put in its place.
inline constexpr const char* kClonedVoiceRefusal =
    "This part is cast to a cloned voice, but the neural engine did not clone it. Open Settings → Narrate in your "
    "own voice, make sure the engine is running, then generate again. The app will not substitute a generic "
    "computer voice.";

struct SynthRequest {
  std::string text{};
  std::string voice_name{};
  std::optional<std::string> reference_wav{};  // the cloned voice's sample; absent for stock voices
  std::string model{};
  std::string output_path{};
  std::optional<double> temperature{};
  std::optional<uint64_t> seed{};
  std::optional<bool> section_gate{};
};

struct SynthResponse {
  bool ok = false;
  std::string path;
  double duration_seconds = 0.0;
  std::string engine;  // the engine that spoke ("chatterbox", "mock", …)
  std::string message;
  bool cloned = false;  // true only when the reference clip was really used
};

// The "params" object: always text, voice_name, reference_wav (null when absent), model,
// output_path; temperature, seed and section_gate only when set.
nlohmann::json synth_request_params(const SynthRequest& req);

// Reads a SynthResponse from an object, or an array of 5 or 6 values in field order.
// Json errors: "missing field `x`" or a type error ("duplicate field `x`" is found on the
// raw reply by engine_synthesize, since a parsed object keeps one member per name).
Result<SynthResponse> synth_response_from_json(const nlohmann::json& value);

// One "synthesize" exchange (receive time-out 8 h, send 30 s). Failures:
// "sidecar connect failed: …", Io, "bad sidecar response: …; raw=…", "sidecar error: …",
// "missing result", or the Json error of reading the result. Does not judge ok/engine/cloned.
// `cloning_unavailable`, when given, is set when the engine refused the request because it
// cannot clone (its error code kCloningUnavailableCode).
// REQUIRES: the engine handle's lock held by the caller.
Result<SynthResponse> engine_synthesize(const EngineLink& engine, const SynthRequest& req, bool* cloning_unavailable = nullptr);

// The engine's JSON-RPC error code for a reference clip it cannot clone from.
inline constexpr int kCloningUnavailableCode = -32001;

// The system voice's installed voices (espeak-ng language names), read once per process.
const std::vector<std::string>& list_system_voices();

// The system voice for a voice name (stock names map to their own voice, anything else to
// the default), checked against the installed list: the choice, else the default, else
// nothing (the tool's own default).
std::optional<std::string> pick_system_voice(std::string_view voice_name, const std::vector<std::string>& installed);

// Speaks `text` with the system voice into `output_path`; answers the measured duration.
// Fails with "nothing to narrate" for a blank text (before touching the disk), the
// system voice's and ffmpeg's own failure texts otherwise. Leaves no working folder.
Result<double> synthesize_with_system_voice(const std::string& text, const std::string& voice_name,
                                            const std::filesystem::path& output_path);

// Sentences ending after ., !, ? or a line feed, with the closing quotes/brackets and the
// white space after them; their concatenation is the input.
std::vector<std::string> split_speech_sentences(std::string_view text);
// The sentences packed into blocks of at most `limit` characters (a longer sentence cut
// at white space; one longer word stays whole).
std::vector<std::string> pack_speech_blocks(std::string_view text, size_t limit = 6000);
// One line of an ffmpeg concat list, apostrophes in the path escaped.
std::string concat_list_line(std::string_view path);

// A 220 Hz tone of max(words,1) x 0.35 s, kept within 1..120 s; answers that length.
// Fails with "ffmpeg mock synth failed".
Result<double> synthesize_mock_tone(const std::string& text, const std::filesystem::path& output_path);
double mock_tone_seconds(std::string_view text);

}  // namespace qlm

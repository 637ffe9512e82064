#pragma once
// Hearing a voice before narrating with it: a clone audition of a recorded take, and a
// preview of an existing voice. Both write into voices/previews and answer where; neither
// creates a voice or touches the store. A cloned voice is never replaced by another voice.
#include <optional>
#include <string>

#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

inline constexpr const char* kAuditionPassage =
    "This is my narration voice. Calmly: a quiet harbour waits at dawn, and the ships have not yet sailed. Warmly: "
    "she smiled and told the children that everything would be alright. With rising tension: then the door "
    "slammed, and nobody answered from inside. Softly again: and that is how this chapter begins.";
inline constexpr const char* kTakeGone = "That recording is no longer on disk. Record again.";
inline constexpr const char* kCloneEngineDown =
    "The voice engine is not running, so your voice cannot be built yet. Install it from Settings → Narrate in "
    "your own voice, then record again. You can still save this recording and come back to it.";
inline constexpr const char* kCloneNoCloner =
    "The voice engine that is installed cannot clone voices, so your voice cannot be built yet. Install the "
    "neural voice engine from Settings → Narrate in your own voice, then try again. You can still save this "
    "recording and come back to it.";
inline constexpr const char* kCloneWroteNothing = "The voice engine reported success but wrote no audio.";
inline constexpr const char* kPreviewCloneEngineDown =
    "The neural voice engine is not running yet, so this voice cannot be previewed as a clone. Install it from "
    "Settings, then try again.";
inline constexpr const char* kPreviewNoCloner =
    "The voice engine that is installed cannot clone voices, so this voice cannot be previewed as a clone. "
    "Install the neural voice engine from Settings, then try again.";

struct ClonePreview {
  std::string path;
  bool cloned = true;
  std::string engine;
  double duration_seconds = 0.0;
  std::string spoken_text;
};
Json clone_preview_to_json(const ClonePreview& p);

// The default preview passage with the voice's name in it.
std::string preview_passage(const std::string& voice_name);

// Has the engine read `text` (trimmed; blank or absent: kAuditionPassage) in the voice of
// the take into voices/previews/take-<uuid>.wav. Only a reply that is a real clone by
// "chatterbox" counts; any other ok reply's file is deleted. Fails with kFfmpegMessage,
// kTakeGone, the system's text, "The voice engine could not be started (…). …",
// kCloneEngineDown, kCloneNoCloner, "Building the voice failed: …", kCloneWroteNothing or
// probe_duration's error. Takes the settings and engine locks itself.
Result<ClonePreview> clone_from_take(AppState& state, const std::string& take_path,
                                     const std::optional<std::string>& text);

// Renders the voice into voices/previews/<voiceId>.wav (overwritten each time) and
// answers its path. `text` as given; only an absent one selects preview_passage. A stock
// voice falls back to the system voice; a cloned voice never does (kPreviewCloneEngineDown,
// kPreviewNoCloner, or kClonedVoiceRefusal with the reply's message). An unknown id is
// "Query returned no rows".
Result<std::string> preview_voice(AppState& state, const std::string& voice_id,
                                  const std::optional<std::string>& text);

}  // namespace qlm

#pragma once
// Episode audio: narrating an episode's script in the project narrator's voice, mastering
// it to MP3 and recording the file on the episode. Takes the engine and database locks
// itself: the caller must hold neither.
#include <filesystem>
#include <string>

#include "db/state.hpp"
#include "podcast/episode.hpp"
#include "tts/synthesis.hpp"

namespace qlm {

inline constexpr const char* kNoScriptText =
    "This episode's script has nothing to read: none of its segments holds any text. Write or draft the "
    "script in the episode editor, save it, then generate the audio again.";

// The words to narrate: the string "text" of each object in the script's "segments" array,
// joined by a blank line; nothing when the script is not an object with such an array (a
// script in another form is never read as the episode's title alone).
std::string episode_narration_text(const std::string& script_json);

// "Chapter N: TITLE", or the chapter's title alone when it already begins with the word
// "Chapter" (any letter case).
std::string chapter_episode_title(int32_t chapter_number, const std::string& chapter_title);

// "episode_07.wav" / "episode_123.mp3": the number with at least two digits.
std::string episode_audio_file_name(int32_t episode_number, const char* extension);

// Narrates and masters the episode into `<data>/projects/<project>/episodes` and stores
// audio_path (the MP3, or the WAV when mastering failed: a failed master never leaves an
// older MP3 in place), duration_seconds and state "generated". A cloned narrator is never
// replaced by another voice. Fails with kNoScriptText, a refusal of tts (tts/speech.hpp) or
// the store's errors; any failure before the final update leaves the row unchanged. Blocks
// for the whole narration.
Result<Episode> render_episode_audio(AppState& state, const std::string& episode_id);

// Makes an episode of the project from one of its chapters (chapter_episode_title, state
// "script", provenance "book-chapter"). Refuses a project that may not be published before
// reading the chapter, and a chapter of another project ("Chapter does not belong to this
// project"). Audio is rendered unless generate_audio is false; a rendering failure keeps
// the episode in state "script" and answers the rendering error.
Result<Episode> create_episode_from_chapter(AppState& state, const std::string& project_id,
                                            const std::string& chapter_id, bool generate_audio);

}  // namespace qlm

/*
 * Turns a recorded take or a stored voice into a short spoken sample on disk. Both paths check for
 * ffmpeg first, settle the passage and an output path under voices/previews, hand a `SpeechOrder`
 * to `tts`, and translate its refusal into a message for the user. They differ in what they
 * accept: an audition insists on a clone and gets a new file each time, while a preview may use
 * the system voice for a stock voice and reuses one file per voice.
 */
#include "voices/auditions.hpp"

#include "audio/chapter_master.hpp"
#include "audio/measure.hpp"
#include "tts/speech.hpp"
#include "tts/voice_lookup.hpp"
#include "util/media_probe.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace qlm {

namespace fs = std::filesystem;

// `cloned` comes out true for a preview made by `clone_from_take`, which leaves the default in
// place: it returns a value only when the clone succeeded.
Json clone_preview_to_json(const ClonePreview& p) {
  Json j = Json::object();
  j["path"] = p.path;
  j["cloned"] = p.cloned;
  j["engine"] = p.engine;
  j["duration_seconds"] = json_float(p.duration_seconds);
  j["spoken_text"] = p.spoken_text;
  return j;
}

std::string preview_passage(const std::string& voice_name) {
  return "This is " + voice_name +
         ", reading in my narration voice. Calmly: a quiet harbour waits at dawn, and the ships have not yet "
         "sailed. Warmly: she smiled and told the children that everything would be alright. With rising tension: "
         "then the door slammed, and nobody answered from inside. Softly again: and that is how this chapter "
         "begins.";
}

Result<ClonePreview> clone_from_take(AppState& state, const std::string& take_path,
                                     const std::optional<std::string>& text) {
  if (!ffmpeg_version_probe()) return fail(kFfmpegMessage);
  // With an error code the check does not throw, so an unreadable path is reported like a missing
  // recording.
  std::error_code ec;
  if (take_path.empty() || !fs::is_regular_file(take_path, ec)) return fail(kTakeGone);
  std::string passage = kAuditionPassage;
  if (text) {
    std::string_view trimmed = unicode_trim(*text);
    if (!trimmed.empty()) passage = std::string(trimmed);
  }
  const fs::path folder = state.data_dir / "voices" / "previews";
  QLM_TRY(create_dir_all(folder));
  // The fresh id gives each audition its own file, so a new one does not overwrite a take the user
  // may still be comparing.
  const fs::path out = folder / ("take-" + new_uuid() + ".wav");

  // Only a clone by the neural engine builds a voice; any other answer's file is removed.
  const SpeechOrder order{passage,
                          VoiceRef{"Your voice", take_path},
                          out,
                          {.model = state.settings_copy().tts_model, .section_gate = false}};
  auto spoken = tts(state, order, {.cloner = kChatterboxEngine});
  if (!spoken) {
    const SpeechFailure& why = spoken.error();
    // A refusal can still leave audio behind, so it is deleted before the reason is reported. The
    // non-throwing `remove` accepts a file that is not there, and its outcome does not alter the
    // message.
    if (why.refusal != SpeechRefusal::WroteNothing) fs::remove(out, ec);
    switch (why.refusal) {
      case SpeechRefusal::EngineDown:
        // The engine's own words are more specific than the general text, so they win when there
        // are any.
        if (!why.engine_words.empty())
          return fail("The voice engine could not be started (" + why.engine_words +
                      "). Install it from Settings, then try again.");
        return fail(kCloneEngineDown);
      case SpeechRefusal::NotAClone: return fail(kCloneEngineDown);
      case SpeechRefusal::NoCloner: return fail(kCloneNoCloner);
      case SpeechRefusal::CloneFailed: return fail("Building the voice failed: " + why.engine_words);
      case SpeechRefusal::WroteNothing: return fail(kCloneWroteNothing);
      default: return fail(why.text);
    }
  }
  ClonePreview p;
  p.path = out.string();
  p.engine = spoken->engine;
  p.duration_seconds = spoken->duration_seconds;
  // Reports the passage after trimming and defaulting, which may differ from the `text` passed in.
  p.spoken_text = passage;
  return p;
}

Result<std::string> preview_voice(AppState& state, const std::string& voice_id,
                                  const std::optional<std::string>& text) {
  if (!ffmpeg_version_probe()) return fail(kFfmpegMessage);
  VoiceRef voice;
  {
    // The lock covers only the lookup and is released at the end of this block, before synthesis
    // starts. An unknown id returns from here with the lock released as well.
    DbLock lk(state);
    voice = QLM_TRY(voice_name_and_sample(state.db, voice_id));
  }
  // A `text` that is present but empty is passed on as it is, unlike in `clone_from_take`, where
  // blank text selects the default.
  const std::string passage = text ? *text : preview_passage(voice.name);
  const fs::path folder = state.data_dir / "voices" / "previews";
  // The id named a voice in the store; it still must be one file name inside the folder.
  auto out = child_path(folder, voice_id + ".wav");
  // An id that cannot be a file name gets the same answer as one the store does not know.
  if (!out) return fail(db::no_row_error());
  QLM_TRY(create_dir_all(folder));

  // A stock voice may fall back to the system voice; a cloned one never does, and only the
  // neural engine's clone is one.
  const SpeechOrder order{passage, voice, *out, {.model = state.settings_copy().tts_model}};
  if (auto spoken = tts(state, order, {.system_voice = true, .cloner = kChatterboxEngine}); !spoken) {
    const SpeechFailure& why = spoken.error();
    // No engine, or one whose request failed before it answered.
    if (why.refusal == SpeechRefusal::EngineDown || (why.refusal == SpeechRefusal::CloneFailed && !why.reply))
      return fail(kPreviewCloneEngineDown);
    // The remaining refusals carry their own wording in `text`.
    if (why.refusal == SpeechRefusal::NoCloner) return fail(kPreviewNoCloner);
    return fail(why.text);
  }
  return out->string();
}

}  // namespace qlm

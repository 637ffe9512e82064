#include "voices/auditions.hpp"

#include "audio/chapter_master.hpp"
#include "audio/measure.hpp"
#include "tts/synthesis.hpp"
#include "tts/voice_lookup.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"
#include "voices/engine_speech.hpp"

namespace qlm {

namespace fs = std::filesystem;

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
  std::error_code ec;
  if (take_path.empty() || !fs::is_regular_file(take_path, ec)) return fail(kTakeGone);
  std::string passage = kAuditionPassage;
  if (text) {
    std::string_view trimmed = unicode_trim(*text);
    if (!trimmed.empty()) passage = std::string(trimmed);
  }
  const fs::path folder = state.data_dir / "voices" / "previews";
  QLM_TRY(create_dir_all(folder));
  const fs::path out = folder / ("take-" + new_uuid() + ".wav");

  if (auto started = start_voice_engine(state); !started)
    return fail("The voice engine could not be started (" + started.error().what() +
                "). Install it from Settings, then try again.");
  SynthRequest req;
  req.text = passage;
  req.voice_name = "Your voice";
  req.reference_wav = take_path;
  req.model = state.settings_copy().tts_model;
  req.output_path = out.string();
  req.section_gate = false;
  EngineSpeech speech = request_engine_speech(state, req);
  switch (speech.kind) {
    case EngineSpeech::Kind::NotRunning: return fail(kCloneEngineDown);
    case EngineSpeech::Kind::NoCloner: return fail(kCloneNoCloner);
    case EngineSpeech::Kind::RequestFailed: return fail("Building the voice failed: " + speech.error.what());
    case EngineSpeech::Kind::Replied: break;
  }
  const SynthResponse& reply = speech.reply;
  if (!reply.ok) return fail("Building the voice failed: " + reply.message);
  if (!reply.cloned || reply.engine != "chatterbox") {
    fs::remove(out, ec);
    return fail(kCloneEngineDown);
  }
  if (!fs::is_regular_file(out, ec)) return fail(kCloneWroteNothing);
  ClonePreview p;
  p.path = out.string();
  p.engine = reply.engine;
  p.duration_seconds = reply.duration_seconds > 0 ? reply.duration_seconds : QLM_TRY(probe_duration(out));
  p.spoken_text = passage;
  return p;
}

Result<std::string> preview_voice(AppState& state, const std::string& voice_id,
                                  const std::optional<std::string>& text) {
  if (!ffmpeg_version_probe()) return fail(kFfmpegMessage);
  VoiceRef voice;
  {
    MutexLock lk(state.db_lock);
    voice = QLM_TRY(voice_name_and_sample(state.db, voice_id));
  }
  const std::string passage = text ? *text : preview_passage(voice.name);
  const fs::path folder = state.data_dir / "voices" / "previews";
  // The id named a voice in the store; it still must be one file name inside the folder.
  auto out = child_path(folder, voice_id + ".wav");
  if (!out) return fail(db::no_row_error());
  QLM_TRY(create_dir_all(folder));

  (void)start_voice_engine(state);
  SynthRequest req;
  req.text = passage;
  req.voice_name = voice.name;
  req.reference_wav = voice.sample_path;
  req.model = state.settings_copy().tts_model;
  req.output_path = out->string();
  EngineSpeech speech = request_engine_speech(state, req);
  const bool cloned_voice = voice.sample_path.has_value();
  std::error_code ec;
  if (speech.kind == EngineSpeech::Kind::Replied) {
    const SynthResponse& reply = speech.reply;
    const bool counts = reply.ok && fs::is_regular_file(*out, ec) &&
                        (!cloned_voice || (reply.cloned && reply.engine == "chatterbox"));
    if (counts) return out->string();
    if (cloned_voice) return fail(std::string(kClonedVoiceRefusal) + " (" + reply.message + ")");
  }
  if (cloned_voice)
    return fail(speech.kind == EngineSpeech::Kind::NoCloner ? kPreviewNoCloner : kPreviewCloneEngineDown);
  QLM_TRY(synthesize_with_macos_say(passage, voice.name, *out));
  return out->string();
}

}  // namespace qlm

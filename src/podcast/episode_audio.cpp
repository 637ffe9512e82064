#include "podcast/episode_audio.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "audio/master.hpp"
#include "audio/measure.hpp"
#include "db/chapter.hpp"
#include "db/project.hpp"
#include "tts/engine_process.hpp"
#include "tts/engine_protocol.hpp"
#include "tts/synthesis.hpp"
#include "tts/text_prep.hpp"
#include "tts/voice_lookup.hpp"
#include "util/media_probe.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

bool mock_tone_allowed() {
  const char* v = std::getenv("QLM_ALLOW_MOCK_TTS");
  if (!v) return false;
  std::string lower = ascii_lower(v);
  return lower == "true" || lower == "yes" || lower == "1";
}

// The speech of step "decide": the engine's answer when it is acceptable, else the system
// voice (stock narrators only), else the test tone when allowed. Answers the duration.
Result<double> obtain_speech(const std::optional<SynthResponse>& answer, const VoiceRef& voice,
                             const std::string& text, const fs::path& wav) {
  const bool cloned = voice.sample_path.has_value();
  const bool mock_ok = mock_tone_allowed();
  if (answer && answer->ok) {
    if (answer->engine == "mock" && !mock_ok) return fail(kMockToneDisabled);
    if (cloned && !answer->cloned) return fail(kClonedVoiceRefusal);  // any engine that really cloned
    if (answer->duration_seconds > 0) return answer->duration_seconds;
    return probe_duration(wav);
  }
  if (cloned) {
    if (answer) return fail(std::string(kClonedVoiceRefusal) + " (" + answer->message + ")");
    return fail(kClonedVoiceRefusal);
  }
  auto said = synthesize_with_macos_say(text, voice.name, wav);
  if (said) return *said;
  if (mock_ok) return synthesize_mock_tone(text, wav);
  return fail("Episode speech failed: " + said.error().what());
}

}  // namespace

std::string episode_narration_text(const std::string& script_json, const std::string& title) {
  auto parsed = nlohmann::json::parse(script_json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return title;
  auto seg = parsed.find("segments");
  if (seg == parsed.end() || !seg->is_array()) return title;
  std::string out;
  bool first = true;
  for (const auto& s : *seg) {
    if (!s.is_object()) continue;
    auto t = s.find("text");
    if (t == s.end() || !t->is_string()) continue;
    if (!first) out += "\n\n";
    out += t->get<std::string>();
    first = false;
  }
  return out;
}

std::string episode_audio_file_name(int32_t episode_number, const char* extension) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "episode_%02d.%s", static_cast<int>(episode_number), extension);
  return buf;
}

Result<Episode> render_episode_audio(AppState& state, const std::string& episode_id) {
  Episode episode = QLM_TRY(get_episode(state, episode_id));
  std::string text = episode_narration_text(episode.script_json, episode.title);
  if (unicode_trim(text).empty()) return fail(kNoScriptText);
  std::string prepared = normalize_text(state, episode.project_id, text);
  AppSettings settings = state.settings_copy();

  fs::path folder = episode_project_folder(state, episode.project_id) / "episodes";
  QLM_TRY(create_dir_all(folder));
  fs::path wav = folder / episode_audio_file_name(episode.episode_number, "wav");

  VoiceEngineHandle& engine = *state.engine;
  {
    MutexLock lock(engine.lock);
    (void)ensure_voice_engine(engine, voice_engine_script_path());
  }
  VoiceRef voice = QLM_TRY(resolve_speaker_voice(state, episode.project_id));

  std::optional<SynthResponse> answer;
  {
    MutexLock lock(engine.lock);
    if (sidecar_ping(engine.port)) {
      SynthRequest req;
      req.text = prepared;
      req.voice_name = voice.name;
      req.reference_wav = voice.sample_path;
      req.model = settings.tts_model;
      req.output_path = wav.string();
      auto got = sidecar_synthesize(engine.port, req);
      if (got) answer = std::move(*got);
    }
  }
  double duration = QLM_TRY(obtain_speech(answer, voice, prepared, wav));

  fs::path mp3 = folder / episode_audio_file_name(episode.episode_number, "mp3");
  Status mastered = master_to_mp3(wav, mp3, mastering_settings(settings));
  std::error_code ec;
  if (!mastered) fs::remove(mp3, ec);  // an MP3 of an earlier rendering would no longer match
  bool have_mp3 = mastered && fs::is_regular_file(mp3, ec);

  episode.audio_path = (have_mp3 ? mp3 : wav).string();
  episode.duration_seconds = duration;
  episode.state = "generated";
  return update_episode_row(state, episode);
}

Result<Episode> create_episode_from_chapter(AppState& state, const std::string& project_id,
                                            const std::string& chapter_id, bool generate_audio) {
  QLM_TRY(ensure_publishable(state, project_id));
  Chapter chapter;
  {
    MutexLock lock(state.db_lock);
    chapter = QLM_TRY(get_chapter(state.db, chapter_id));
  }
  if (chapter.project_id != project_id) return fail("Chapter does not belong to this project");
  std::string title = "Chapter " + std::to_string(chapter.chapter_number) + ": " + chapter.title;
  Episode episode = QLM_TRY(insert_episode(state, project_id, title));
  episode.script_json = chapter_episode_script(episode.title, chapter.title, chapter.spoken_header, chapter.text_content);
  episode.state = "script";
  episode.provenance = "book-chapter";
  episode = QLM_TRY(update_episode_row(state, episode));
  if (!generate_audio) return episode;
  return render_episode_audio(state, episode.id);
}

}  // namespace qlm

/*
 * Makes an episode's audio from its script, and can make the episode itself from a book chapter.
 * Rendering joins the script's segment texts, normalizes them, speaks them into a WAV, masters
 * that to an MP3 and records the result on the episode. The chapter road first stores an episode
 * with a one-segment script, then optionally sends it through the same rendering. Each stage
 * stores its result before the next begins, so the script is already saved when speech starts.
 */
#include "podcast/episode_audio.hpp"

#include <cstdio>
#include <optional>
#include <system_error>

#include "audio/master.hpp"
#include "audio/measure.hpp"
#include "db/chapter.hpp"
#include "db/project.hpp"
#include "tts/engine_handle.hpp"
#include "tts/engine_process.hpp"
#include "tts/engine_protocol.hpp"
#include "tts/synthesis.hpp"
#include "tts/speech.hpp"
#include "tts/text_prep.hpp"
#include "tts/voice_lookup.hpp"
#include "util/media_probe.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string episode_narration_text(const std::string& script_json) {
  // The false argument turns parse exceptions off; broken JSON comes back as a discarded value and
  // ends as empty text, which rendering reports as a missing script.
  auto parsed = nlohmann::json::parse(script_json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  auto seg = parsed.find("segments");
  if (seg == parsed.end() || !seg->is_array()) return {};
  std::string out;
  // A flag rather than a test for empty output, because a first segment with empty text still
  // counts. Texts "A", a number and "B" give "A", a blank line and "B"; the number is skipped
  // without a second gap.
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

std::string chapter_episode_title(int32_t chapter_number, const std::string& chapter_title) {
  // A title that already names its chapter ("Chapter 2: Lazy Match Evaluation") is not
  // prefixed again.
  std::string_view head = unicode_trim_start(chapter_title);
  // The character after the word decides: "Chapter 2" and a bare "chapter" stay as they are, while
  // "Chapters of War" as chapter 3 becomes "Chapter 3: Chapters of War". The title is returned
  // with its leading spaces, which are trimmed only for the test.
  if (ascii_lower(head.substr(0, 7)) == "chapter" && (head.size() == 7 || !is_alphabetic(head[7])))
    return chapter_title;
  return "Chapter " + std::to_string(chapter_number) + ": " + chapter_title;
}

std::string episode_audio_file_name(int32_t episode_number, const char* extension) {
  char buf[32];
  // Pads to two digits at least: 3 gives episode_03.mp3 and 120 gives episode_120.mp3. The name
  // depends only on number and extension, so rendering an episode again reuses its files.
  std::snprintf(buf, sizeof buf, "episode_%02d.%s", static_cast<int>(episode_number), extension);
  return buf;
}

Result<Episode> render_episode_audio(AppState& state, const std::string& episode_id) {
  Episode episode = QLM_TRY(get_episode(state, episode_id));
  std::string text = episode_narration_text(episode.script_json);
  // Checked before any folder or file is made, so a script of nothing but white space leaves no
  // trace on disk.
  if (unicode_trim(text).empty()) return fail(kNoScriptText);
  std::string prepared = normalize_text(state, episode.project_id, text);
  // One copy serves both the speech model and the mastering, so a settings change during a long
  // rendering cannot mix the two.
  AppSettings settings = state.settings_copy();

  fs::path folder = episode_project_folder(state, episode.project_id) / "episodes";
  QLM_TRY(create_dir_all(folder));
  fs::path wav = folder / episode_audio_file_name(episode.episode_number, "wav");

  VoiceRef voice = QLM_TRY(resolve_speaker_voice(state, episode.project_id));
  // A stock narrator may fall back to the system voice (and the test tone when allowed).
  auto spoken = tts(state, SpeechOrder{prepared, voice, wav, {.model = settings.tts_model}}, {.system_voice = true});
  if (!spoken) return fail(std::move(spoken.error().text));
  const double duration = spoken->duration_seconds;

  fs::path mp3 = folder / episode_audio_file_name(episode.episode_number, "mp3");
  // A failed mastering does not fail the rendering: the episode then points to the WAV.
  Status mastered = master_to_mp3(wav, mp3, mastering_settings(settings));
  std::error_code ec;
  if (!mastered) fs::remove(mp3, ec);  // an MP3 of an earlier rendering would no longer match
  // The error code form answers false instead of throwing when the file cannot be examined, which
  // also leads to the WAV.
  bool have_mp3 = mastered && fs::is_regular_file(mp3, ec);

  episode.audio_path = (have_mp3 ? mp3 : wav).string();
  episode.duration_seconds = duration;
  episode.state = "generated";
  // Both possible paths lie in the project's episodes folder with an accepted extension, as the
  // update's check demands; moving the output elsewhere would make this step fail.
  return update_episode_row(state, episode);
}

Result<Episode> create_episode_from_chapter(AppState& state, const std::string& project_id,
                                            const std::string& chapter_id, bool generate_audio) {
  QLM_TRY(ensure_publishable(state, project_id));
  Chapter chapter;
  {
    // Held only for the chapter read, since insert_episode below takes the lock itself.
    DbLock lock(state);
    chapter = QLM_TRY(get_chapter(state.db, chapter_id));
  }
  // The chapter was looked up by its id alone, so its project must be compared here, before an
  // episode is stored.
  if (chapter.project_id != project_id) return fail("Chapter does not belong to this project");
  std::string title = chapter_episode_title(chapter.chapter_number, chapter.title);
  Episode episode = QLM_TRY(insert_episode(state, project_id, title));
  // insert_episode creates the row with an empty script, so the chapter's text and origin are
  // added by a second write.
  episode.script_json = chapter_episode_script(episode.title, chapter.title, chapter.spoken_header, chapter.text_content);
  episode.state = "script";
  episode.provenance = "book-chapter";
  episode = QLM_TRY(update_episode_row(state, episode));
  if (!generate_audio) return episode;
  // If rendering fails the caller gets the error, but the episode stays stored with its script and
  // can be rendered later by its id.
  return render_episode_audio(state, episode.id);
}

}  // namespace qlm

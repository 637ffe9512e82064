/*
 * Narrates a chapter, swaps the new recording in for the old one and has it checked against the
 * text. generate_chapter claims the chapter, marks it as generating, speaks into a side file,
 * moves the files, writes the store, and only then remasters and checks. Until the store is
 * written, a failure is taken back by destructors: FileMoves restores the files and GeneratingMark
 * the chapter's state. After that, failed mastering or checking is only logged. The database lock
 * is held in short scopes and never across the speech.
 */
#include "narration/chapter_generation.hpp"

#include "faithfulness/check.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <system_error>

#include "audio/chapter_master.hpp"
#include "audio/measure.hpp"
#include "db/chapter_claim.hpp"
#include "db/chapter_state.hpp"
#include "db/project.hpp"
#include "db/span.hpp"
#include "faithfulness/check.hpp"
#include "faithfulness/words.hpp"
#include "llm/model_download.hpp"
#include "narration/file_moves.hpp"
#include "tts/asr.hpp"
#include "tts/engine_process.hpp"
#include "tts/engine_protocol.hpp"
#include "tts/speech.hpp"
#include "tts/text_prep.hpp"
#include "tts/voice_lookup.hpp"
#include "util/media_probe.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

bool file_exists(const std::optional<std::string>& p) {
  std::error_code ec;
  return p && fs::is_regular_file(*p, ec);
}

// Puts the state the chapter had before "generating" back when the generation does not
// finish (db/chapter_state's abandon_narration).
class GeneratingMark {
 public:
  GeneratingMark(AppState& state, int32_t chapter_number, NarrationBegun begun)
      : state_(state), chapter_number_(chapter_number), begun_(std::move(begun)) {}
  GeneratingMark(const GeneratingMark&) = delete;
  GeneratingMark& operator=(const GeneratingMark&) = delete;
  // Takes the database lock itself, so the mark must not go out of scope while its owner holds
  // that lock. A destructor has no way to answer an error, so a failed restore is only logged.
  ~GeneratingMark() {
    if (done_) return;
    DbLock lk(state_);
    auto r = abandon_narration(state_.db, begun_);
    if (!r) spdlog::warn("restoring the state of chapter {}: {}", chapter_number_, r.error().what());
  }
  void finished() { done_ = true; }

 private:
  AppState& state_;
  const int32_t chapter_number_;
  const NarrationBegun begun_;
  bool done_ = false;
};

Result<std::optional<RecordingScore>> score_take(AppState& state, const Chapter& chapter, const fs::path& wav) {
  // The lexicon is read in its own scope so that the database lock is gone before the engine lock
  // is taken and the slow recognition starts.
  LexiconPairs lexicon = QLM_TRY([&] {
    DbLock lk(state);
    return load_lexicon(state.db, chapter.project_id);
  }());
  VoiceEngineHandle& engine = *state.engine;
  MutexLock lk(engine.lock);
  // An engine that does not answer the ping is passed on as null, and recognition is still tried
  // with the models folder.
  VoiceEngineHandle* handle = engine_ping(engine.link()) ? &engine : nullptr;
  auto heard = transcribe(wav, state.data_dir / "models", handle);
  // Failed recognition is an empty score, not an error; an error here means the lexicon could not
  // be loaded.
  if (!heard) return std::optional<RecordingScore>{};
  RecordingScore score;
  score.wer = faithfulness::word_error_rate(chapter.text_content, heard->text, lexicon);
  for (const auto& hit : faithfulness::find_lexicon_hits(chapter.text_content, heard->text, lexicon))
    if (!hit.heard) ++score.lexicon_misses;
  return std::optional<RecordingScore>{score};
}

}  // namespace

std::string chapter_audio_name(int32_t chapter_number, const std::string& suffix) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "chapter_%02d", static_cast<int>(chapter_number));
  return buf + suffix;
}

// Only works out the path; the "previous" folder itself is made by FileMoves::move.
fs::path previous_versions_dir(const fs::path& file) {
  fs::path folder = file.parent_path();
  return (folder.empty() ? fs::path("previous") : folder / "previous") / file.filename();
}

Result<Chapter> find_chapter_by_id(std::vector<Chapter> chapters, const std::string& chapter_id) {
  for (auto& c : chapters)
    if (c.id == chapter_id) return std::move(c);
  return fail(kChapterMissing);
}

// The one road from narration to the manuscript check: keep-best takes are scored here;
// a new current recording gets the full, stored check.
Result<std::optional<RecordingScore>> check_new_recording(AppState& state, const Chapter& chapter,
                                                          const fs::path& recording, RecordingCheck why,
                                                          const std::optional<std::string>& engine_label,
                                                          const ProgressSink& progress) {
  if (why == RecordingCheck::KeepBestTake) return score_take(state, chapter, recording);
  // The row as it stands now: the check takes the narrator's consent from the voice that
  // read the new recording, which the chapter loaded before the narration does not name.
  const Chapter now = QLM_TRY([&] {
    DbLock lk(state);
    return get_chapter(state.db, chapter.id);
  }());
  const faithfulness::FaithfulnessOutcome outcome = QLM_TRY(
      faithfulness::run_faithfulness_check(state, now, recording, engine_label, progress));
  if (!outcome.mean_wer) return std::optional<RecordingScore>{};
  return std::optional<RecordingScore>{RecordingScore{*outcome.mean_wer, static_cast<uint64_t>(outcome.names_wrong)}};
}

Result<NarratedChapter> generate_chapter(AppState& state, const std::string& chapter_id, const ProgressSink& progress) {
  if (!ffmpeg_version_probe()) return fail(kFfmpegMessage);
  const Chapter chapter = QLM_TRY([&] {
    DbLock lk(state);
    return get_chapter(state.db, chapter_id);
  }());
  // Claimed before begin_narration, so a refused chapter is never marked as generating.
  ChapterClaim claim = QLM_TRY(claim_chapter(state.data_dir, chapter.id, chapter.chapter_number, "generated"));
  NarrationBegun begun = QLM_TRY([&] {
    DbLock lk(state);
    return begin_narration(state.db, chapter.id);
  }());
  // From here to finished() each early return restores the state. Locals die in reverse order: the
  // files go back first, then the state, and the claim goes last, so the chapter is still held
  // during the undo.
  GeneratingMark mark(state, chapter.chapter_number, std::move(begun));

  const VoiceRef voice = QLM_TRY(narrator_voice_for_chapter(state, chapter));
  const std::optional<std::string> voice_id = QLM_TRY([&] {
    DbLock lk(state);
    return resolve_narrator_voice(state.db, chapter);
  }());
  const AppSettings settings = state.settings_copy();

  auto project_folder = project_dir(state, chapter.project_id);
  if (!project_folder) return fail("project folder name refused");
  const fs::path audio_dir = *project_folder / "audio";
  QLM_TRY(create_dir_all(audio_dir));

  std::vector<Span> spans = QLM_TRY(load_spans(state, chapter.id));
  // Spans are split only when the chapter has none, and from the text alone: the spoken header is
  // read aloud but has no span.
  if (spans.empty()) {
    spans = split_text_into_spans(chapter.id, chapter.text_content);
    QLM_TRY(insert_span(state, spans));
  }

  const std::string text =
      normalize_text(state, chapter.project_id, chapter.spoken_header + "\n\n" + chapter.text_content);
  const fs::path recording = audio_dir / chapter_audio_name(chapter.chapter_number, ".wav");
  // Chapter 7 is spoken into chapter_07.new.wav, so chapter_07.wav stays untouched while the
  // narration can still fail.
  const fs::path target = audio_dir / chapter_audio_name(chapter.chapter_number, ".new.wav");

  // A stock narrator may fall back to the system voice (and the test tone when allowed).
  report_progress(progress, "speaking", 0.0);
  auto spoken = tts(state, SpeechOrder{text, voice, target, {.model = settings.tts_model}}, {.system_voice = true});
  if (!spoken) return fail(std::move(spoken.error().text));
  const double duration = spoken->duration_seconds;
  report_progress(progress, "speaking", 1.0);

  // The files first, in an order that can be taken back, then the store in one
  // transaction; a failure anywhere undoes the renames (FileMoves' destructor).
  FileMoves moves;
  NarrationRecord rec;
  rec.chapter_id = chapter.id;
  rec.project_id = chapter.project_id;
  rec.recording = recording.string();
  rec.duration_seconds = duration;
  rec.voice_id = voice_id;
  // For chapter 7 the old previous files are set aside, then the master and chapter_07.wav move to
  // audio/previous. With no recording on disk there is nothing to keep: earlier previous versions
  // stay put and the record's previous fields stay empty.
  if (file_exists(chapter.audio_raw_path)) {
    // Set aside by their stored paths, which may differ from the names the moves below will fill;
    // otherwise two previous versions could remain.
    if (chapter.previous_audio_raw_path) QLM_TRY(moves.set_aside(*chapter.previous_audio_raw_path));
    if (chapter.previous_audio_master_path) QLM_TRY(moves.set_aside(*chapter.previous_audio_master_path));
    if (file_exists(chapter.audio_master_path)) {
      fs::path to = previous_versions_dir(*chapter.audio_master_path);
      QLM_TRY(moves.move(*chapter.audio_master_path, to));
      rec.previous_master = to.string();
    }
    fs::path to = previous_versions_dir(*chapter.audio_raw_path);
    QLM_TRY(moves.move(*chapter.audio_raw_path, to));
    rec.previous_recording = to.string();
    rec.previous_duration_seconds = chapter.duration_seconds;
    rec.previous_voice_id = chapter.audio_voice_id;
  }
  // Comes after the old recording has left this name; a file still there is set aside by move.
  QLM_TRY(moves.move(target, recording));
  {
    DbLock lk(state);
    // The text is compared inside the store's transaction, so no edit can slip in between the
    // comparison and the write.
    QLM_TRY(record_narration(state.db, rec, [&](db::Connection& db) REQUIRES(db) -> Status {
      // A recording of a text edited while it was read would pass for the new text.
      const Chapter now = QLM_TRY(get_chapter(db, chapter.id));
      if (now.text_content != chapter.text_content || now.spoken_header != chapter.spoken_header)
        return fail(kTextChangedDuringNarration);
      return mark_spans_generated(db, rec.recording, spans);
    }));
  }
  // Only after the store has accepted the record: commit deletes the files set aside, and from
  // then on the moves cannot be undone.
  moves.commit();
  mark.finished();

  // Masters again if the old master was moved to "previous", or still lies at its path because the
  // recording was missing and nothing moved. A stored path whose file is gone counts as not
  // mastered.
  if (chapter.audio_master_path &&
      ((rec.previous_recording && rec.previous_master) || file_exists(chapter.audio_master_path))) {
    report_progress(progress, "mastering", 0.0);
    if (auto m = master_chapter_audio(state, chapter, recording, *chapter.audio_master_path); !m)
      spdlog::warn("remaster after generate: {}", m.error().what());
    report_progress(progress, "mastering", 1.0);
  }

  // The engine that actually spoke the recording (the system voice when it fell back), as
  // the export's provenance names it.
  const std::string engine_label = spoken->engine;
  if (auto checked = check_new_recording(state, chapter, recording, RecordingCheck::AfterGeneration, engine_label,
                                         progress);
      !checked)
    spdlog::warn("faithfulness check after generate: {}", checked.error().what());

  // Read again because the chapter loaded at the start predates the new recording, its master and
  // the check.
  Chapter narrated = QLM_TRY(find_chapter_by_id(QLM_TRY(load_chapters(state, chapter.project_id)), chapter.id));
  return NarratedChapter{std::move(narrated), spoken->fallback_note};
}

}  // namespace qlm

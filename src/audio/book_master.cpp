/*
 * Masters a book in two stages: each chapter that has a recording goes through
 * master_chapter_file, then the opening and closing credits are voiced to WAV and mastered to MP3
 * in the same masters folder. Chapter failures and voicing failures are collected as phrases and
 * turned into one error text at the end, while store errors and a credit's mastering error end the
 * run at once. Beside each credit's MP3 sits a small JSON record of who spoke it, and the steps
 * here are ordered so that record and audio never disagree. read_credit_speech reads that record
 * back.
 */
#include "audio/book_master.hpp"

#include <algorithm>
#include <system_error>

#include "audio/chapter_master.hpp"
#include "audio/master.hpp"
#include "db/project.hpp"
#include "db/row.hpp"
#include "tts/speech.hpp"
#include "tts/engine_handle.hpp"
#include "tts/engine_protocol.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

struct CreditEntry {
  const char* name;   // file name without extension
  const char* label;  // how the failure text names it
  // Null or blank means the project has no such credit, and the loop skips the entry without
  // touching its files.
  std::optional<std::string> text;
};

fs::path credit_speech_path(const fs::path& masters, const std::string& name) {
  return masters / (name + ".speech.json");
}

// Speaks one credit text into `wav` and says who spoke it; the failure's reason is a phrase
// for the report.
Result<CreditSpeech> voice_credit(AppState& state, const std::vector<Chapter>& chapters, const std::string& text,
                                  const std::string& model, const fs::path& wav) {
  // Checked before chapters.front(), which needs a non-empty list. master_project recognises this
  // case by the empty list, not by this text.
  if (chapters.empty()) return fail("the project has no chapters to take the narrator's voice from");
  auto narrator = narrator_voice_for_chapter(state, chapters.front());
  if (!narrator) return fail("the narrator's voice could not be found: " + narrator.error().what());
  auto spoken = tts(state, SpeechOrder{text, *narrator, wav, {.model = model}}, kCreditSpeechPolicy);
  if (spoken) return CreditSpeech{spoken->engine, narrator->name};
  const SpeechFailure& why = spoken.error();
  // A stock narrator gets the engine's own reason. Only a cloned one goes on to the texts below,
  // which name the voice so the user knows which one is needed.
  if (!narrator->sample_path) return fail(why.text);
  // A cloned narrator is never replaced by another voice.
  const std::string voice = "the narrator's cloned voice \"" + narrator->name + "\"";
  if (why.refusal == SpeechRefusal::EngineDown)
    return fail("the voice engine did not speak them in " + voice + "; start the voice engine");
  return fail("the voice engine could not speak them in " + voice + ": " + why.text);
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::optional<CreditSpeech> read_credit_speech(const fs::path& masters, const std::string& name) {
  // The record is tiny, so 64 KiB is ample. An unreadable file, bad JSON or a wrong shape all give
  // the same nullopt, and the caller needs only one test.
  auto text = read_file(credit_speech_path(masters, name), 64 * 1024);
  if (!text) return std::nullopt;
  auto doc = parse_json_strict(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto engine = doc->find("engine");
  auto voice = doc->find("voice");
  // The end() tests come first because the iterators may be dereferenced only when both keys
  // exist.
  if (engine == doc->end() || voice == doc->end() || !engine->is_string() || !voice->is_string()) return std::nullopt;
  return CreditSpeech{engine->get<std::string>(), voice->get<std::string>()};
}

Result<std::vector<Chapter>> master_project(AppState& state, const std::string& project_id,
                                            const ProgressSink& progress) {
  QLM_TRY(ffmpeg_version_check());
  auto chapters = load_chapters(state, project_id);
  if (!chapters) return fail(std::move(chapters.error()));
  size_t mastered = 0;
  std::vector<std::string> chapter_problems;
  double total_seconds = 0.0, done_seconds = 0.0;
  // Progress is weighted by recorded duration. A missing or negative duration counts as 0, here
  // and in the sum below, so the two totals stay consistent.
  for (const auto& c : *chapters)
    if (c.audio_raw_path) total_seconds += std::max(c.duration_seconds.value_or(0.0), 0.0);
  // With no known duration there is nothing to divide by, so the stage is not reported at all.
  if (total_seconds > 0.0) report_progress(progress, "mastering", 0.0);
  for (const auto& c : *chapters) {
    if (!c.audio_raw_path) continue;
    // One chapter's failure must not stop the book; the answer names it and says why.
    auto done = master_chapter_file(state, c.id);
    if (done) ++mastered;
    else chapter_problems.push_back("Ch. " + std::to_string(c.chapter_number) + " \"" + c.title + "\": " +
                                    done.error().what());
    // Added for failed chapters too, so the fraction still reaches the end. With chapters of 60 s
    // and 180 s the sink hears 0, then 0.25, then 1.0, whatever their outcome.
    done_seconds += std::max(c.duration_seconds.value_or(0.0), 0.0);
    if (total_seconds > 0.0) report_progress(progress, "mastering", done_seconds / total_seconds);
  }

  auto project = load_project(state, project_id);
  if (!project) return fail(std::move(project.error()));
  std::optional<std::string> opening, closing;
  {
    // The lock covers this query alone and is released at the closing brace, so the slow speaking
    // and mastering below do not hold the store.
    DbLock lk(state);
    auto row = state.db.query_row("SELECT opening_credits, closing_credits FROM projects WHERE id=?1", {project_id},
                                  [&](db::Statement& s) -> Result<bool> {
                                    const db::Row r(s);
                                    opening = QLM_TRY(r.converted_opt_text("opening_credits"));
                                    closing = QLM_TRY(r.converted_opt_text("closing_credits"));
                                    return true;
                                  });
    if (!row) return fail(std::move(row.error()));
  }
  auto dir = project_dir(state, project_id);
  if (!dir) return fail("invalid project id");
  const fs::path masters = *dir / "masters";
  // One copy serves both credits, so a settings change during the run cannot give them different
  // models or levels.
  const AppSettings settings = state.settings_copy();

  std::vector<std::string> problems;
  CreditEntry entries[] = {{kOpeningCreditsName, "the opening credits", opening},
                           {kClosingCreditsName, "the closing credits", closing}};
  for (const auto& e : entries) {
    if (!e.text || is_blank(*e.text)) continue;  // a cleared credit keeps any earlier master
    const std::string mp3_name = std::string(e.name) + ".mp3";
    const fs::path wav = masters / (std::string(e.name) + ".wav");
    const fs::path mp3 = masters / mp3_name;
    const fs::path speech = credit_speech_path(masters, e.name);
    auto voiced = voice_credit(state, *chapters, *e.text, settings.tts_model, wav);
    if (!voiced) {
      // The book must not ship a credit master of an earlier text, nor say who spoke it.
      remove_quietly(speech);
      // fs::remove gives false with a clear ec when there was no file, so the text below can tell
      // three cases apart: could not be removed, was removed, and never existed.
      std::error_code ec;
      bool removed = fs::remove(mp3, ec);
      // A book without chapters has no narrator yet: nothing failed, there is nothing to say.
      if (chapters->empty() && !ec) continue;
      std::string problem = std::string(e.label) + " could not be voiced (" + voiced.error().what() + ")";
      if (ec) problem += ", and the earlier " + mp3_name + " could not be removed: " + ec.message();
      else if (removed) problem += ", so the earlier " + mp3_name + " was removed";
      problems.push_back(std::move(problem));
      continue;
    }
    // The record goes before the master: a master never stands with an earlier speaker's record.
    remove_quietly(speech);
    Json record = {{"engine", voiced->engine}, {"voice", voiced->voice}};
    // A failed write ends the run before mastering starts, since a new master without its record
    // could not be attributed to a speaker.
    if (auto w = write_file_atomic(speech, json_pretty(record)); !w) return fail(std::move(w.error()));
    // Unlike a voicing failure, this ends the run. The record just written and any earlier MP3 go
    // first, because that MP3 may hold an older text.
    if (auto m = master_to_mp3(wav, mp3, mastering_settings(settings)); !m) {
      remove_quietly(speech);
      std::error_code ec;
      fs::remove(mp3, ec);
      if (ec) return fail(m.error().what() + " (the earlier " + mp3_name + " could not be removed: " + ec.message() + ")");
      return fail(std::move(m.error()));
    }
  }

  // The list read at the start predates the mastering, so the chapters are loaded again to carry
  // their new paths, durations and verdicts.
  auto reloaded = load_chapters(state, project_id);
  if (!reloaded) return fail(std::move(reloaded.error()));
  if (chapter_problems.empty() && problems.empty()) return reloaded;
  std::string text;
  if (!chapter_problems.empty())
    text = "Some chapters could not be mastered: " + join(chapter_problems, "; ") + ". ";
  // The closing sentence depends on what failed. With only chapter failures and at least one
  // success, the text goes on with "The other chapters were mastered; ". With only credit failures
  // it says "The chapters were mastered; ". When both kinds failed, neither is added.
  if (!problems.empty()) {
    text += "Some credits are missing from the book: " + join(problems, "; ") + ". ";
    if (chapter_problems.empty() && mastered > 0) text += "The chapters were mastered; ";
  } else if (mastered > 0) {
    text += "The other chapters were mastered; ";
  }
  // A text ending in "; " is continued in lower case, and one ending in ". " starts a new
  // sentence.
  text += text.ends_with("; ") ? "master the book again once this is fixed." : "Master the book again once this is fixed.";
  return fail(std::move(text));
}

}  // namespace qlm

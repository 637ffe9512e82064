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
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

struct CreditEntry {
  const char* name;   // file name without extension
  const char* label;  // how the failure text names it
  std::optional<std::string> text;
};

// Speaks one credit text into `wav`; the failure's reason is a phrase for the report.
Status voice_credit(AppState& state, const std::vector<Chapter>& chapters, const std::string& text,
                    const std::string& model, const fs::path& wav) {
  if (chapters.empty()) return fail("the project has no chapters to take the narrator's voice from");
  auto narrator = narrator_voice_for_chapter(state, chapters.front());
  if (!narrator) return fail("the narrator's voice could not be found: " + narrator.error().what());
  auto spoken = tts(state, SpeechOrder{text, *narrator, wav, {.model = model}}, kCreditSpeechPolicy);
  if (spoken) return {};
  const SpeechFailure& why = spoken.error();
  if (!narrator->sample_path) return fail(why.text);
  // A cloned narrator is never replaced by another voice.
  const std::string voice = "the narrator's cloned voice \"" + narrator->name + "\"";
  if (why.refusal == SpeechRefusal::EngineDown)
    return fail("the voice engine did not speak them in " + voice + "; start the voice engine");
  return fail("the voice engine could not speak them in " + voice + ": " + credit_refusal_reason(why));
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

std::string credit_refusal_reason(const SpeechFailure& why) {
  if (!why.reply) return why.engine_words;
  const SynthResponse& answer = *why.reply;
  if (!answer.ok) return answer.message.empty() ? "it answered without speech" : answer.message;
  if (answer.engine == kTestToneEngine) return "it runs in test mode (mock engine)";
  if (!answer.cloned) {
    const std::string engine = answer.engine.empty() ? "it" : answer.engine;
    return "it cannot clone voices (" + engine + " spoke the text in a stock voice)";
  }
  if (why.refusal == SpeechRefusal::NotAClone)
    return "it answered from the " + answer.engine + " engine, which does not clone voices";
  return why.text;
}

Result<std::vector<Chapter>> master_project(AppState& state, const std::string& project_id,
                                            const ProgressSink& progress) {
  if (!ffmpeg_version_probe()) return fail(kFfmpegMessage);
  auto chapters = load_chapters(state, project_id);
  if (!chapters) return fail(std::move(chapters.error()));
  size_t mastered = 0;
  double total_seconds = 0.0, done_seconds = 0.0;
  for (const auto& c : *chapters)
    if (c.audio_raw_path) total_seconds += std::max(c.duration_seconds.value_or(0.0), 0.0);
  if (total_seconds > 0.0) report_progress(progress, "mastering", 0.0);
  for (const auto& c : *chapters) {
    if (!c.audio_raw_path) continue;
    // One chapter's failure leaves that chapter as it was and must not stop the book.
    if (master_chapter_file(state, c.id)) ++mastered;
    done_seconds += std::max(c.duration_seconds.value_or(0.0), 0.0);
    if (total_seconds > 0.0) report_progress(progress, "mastering", done_seconds / total_seconds);
  }

  auto project = load_project(state, project_id);
  if (!project) return fail(std::move(project.error()));
  std::optional<std::string> opening, closing;
  {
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
  const AppSettings settings = state.settings_copy();

  std::vector<std::string> problems;
  CreditEntry entries[] = {{"00_Opening_Credits", "the opening credits", opening},
                           {"99_Closing_Credits", "the closing credits", closing}};
  for (const auto& e : entries) {
    if (!e.text || is_blank(*e.text)) continue;  // a cleared credit keeps any earlier master
    const std::string mp3_name = std::string(e.name) + ".mp3";
    const fs::path wav = masters / (std::string(e.name) + ".wav");
    const fs::path mp3 = masters / mp3_name;
    auto voiced = voice_credit(state, *chapters, *e.text, settings.tts_model, wav);
    if (!voiced) {
      // The book must not ship a credit master of an earlier text.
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
    if (auto m = master_to_mp3(wav, mp3, mastering_settings(settings)); !m) {
      std::error_code ec;
      fs::remove(mp3, ec);
      if (ec) return fail(m.error().what() + " (the earlier " + mp3_name + " could not be removed: " + ec.message() + ")");
      return fail(std::move(m.error()));
    }
  }

  auto reloaded = load_chapters(state, project_id);
  if (!reloaded) return fail(std::move(reloaded.error()));
  if (!problems.empty())
    return fail("Some credits are missing from the book: " + join(problems, "; ") +
                (mastered > 0 ? ". The chapters were mastered; master the book again once this is fixed."
                              : ". Master the book again once this is fixed."));
  return reloaded;
}

}  // namespace qlm

// The narration commands: chapter generation, switching back to the previous recording,
// keep-best repair, and audio copies for private listening.
#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "commands/registry.hpp"
#include "narration/audio_copy.hpp"
#include "narration/chapter_generation.hpp"
#include "narration/keep_best.hpp"
#include "narration/previous_version.hpp"
#include "util/utf8_text.hpp"

namespace qlm::commands {

void register_narration_commands() {
  register_handler("generate_chapter", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("chapterId"));
    // Progress events carry the chapter id under "narration". A failed generation leaves here with
    // its error, so no chapter JSON is built.
    const NarratedChapter done = QLM_TRY(generate_chapter(st, id, events::work_progress_events("narration", id)));
    Json answer = chapter_to_json(done.chapter);
    // The warning is not a failure: the chapter is still answered. The key is added only when
    // there is a warning, so a reader must allow for its absence.
    if (done.speech_warning) answer["speech_warning"] = *done.speech_warning;
    return answer;
  });

  register_handler("use_previous_version", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("chapterId"));
    return chapter_to_json(QLM_TRY(use_previous_version(st, id)));
  });

  register_handler("regenerate_failing_spans", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("chapterId"));
    // Answers a list of spans, where the two commands above answer a chapter.
    return spans_to_json(QLM_TRY(regenerate_failing_spans(st, id)));
  });

  register_handler("save_audio_copy", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    auto dest = QLM_TRY(args.folder("destDir"));
    // JSON text has to be UTF-8, while a native path may hold other bytes, so the path is
    // converted before it is answered.
    return Json(utf8_lossy(QLM_TRY(save_audio_copy(st, project, dest)).native()));
  });
}

}  // namespace qlm::commands

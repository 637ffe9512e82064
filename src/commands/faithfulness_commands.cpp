// The manuscript check on request and the project's faithfulness report.
#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "commands/registry.hpp"
#include "faithfulness/check.hpp"
#include "faithfulness/check_report.hpp"

namespace qlm::commands {

void register_faithfulness_commands() {
  register_handler("verify_chapter", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    // The id picks the chapter to check and also tags the progress events sent under "check", so
    // progress can be matched to its chapter.
    auto id = QLM_TRY(args.text("chapterId"));
    return faithfulness::serialize_chapter_qc(
        QLM_TRY(faithfulness::verify_chapter(st, id, events::work_progress_events("check", id))));
  });

  register_handler("get_faithfulness_report", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("projectId"));
    // Takes a project id, unlike verify_chapter above, and answers at once as a Sync command.
    return faithfulness::serialize_faithfulness_report(QLM_TRY(faithfulness::faithfulness_report_for_project(st, id)));
  });
}

}  // namespace qlm::commands

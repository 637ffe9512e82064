// The audio commands: chapter and book mastering, the audio lab and its fixes.
#include <vector>

#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "audio/audio_lab.hpp"
#include "audio/book_master.hpp"
#include "audio/chapter_master.hpp"
#include "commands/registry.hpp"

namespace qlm::commands {

void register_audio_commands() {
  // The chapter id serves twice: it selects what to master and goes into the progress events.
  register_handler("master_chapter", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("chapterId"));
    return chapter_to_json(QLM_TRY(master_chapter_file(st, id, events::work_progress_events("mastering", id))));
  });

  register_handler("master_project", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("projectId"));
    // The events get the same "mastering" label as for a single chapter, but with the project's id
    // in place of a chapter's.
    return chapters_to_json(QLM_TRY(master_project(st, id, events::work_progress_events("mastering", id))));
  });

  register_handler("run_audio_lab", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("projectId"));
    auto reports = QLM_TRY(run_audio_lab(st.data_dir, id));
    Json out = Json::array();
    // Starting from an array keeps the answer an empty list when there are no reports.
    for (const auto& r : reports) out.push_back(qc_report_to_json(r));
    return out;
  });

  // Unlike the other three commands this one is registered as Sync, takes a file path instead of
  // an id, and answers a single report, not a list.
  register_handler("fix_audio_issues", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto path = QLM_TRY(args.path("path"));
    auto action = QLM_TRY(args.text("action"));
    return qc_report_to_json(QLM_TRY(fix_audio_issues(st, path, action)));
  });
}

}  // namespace qlm::commands

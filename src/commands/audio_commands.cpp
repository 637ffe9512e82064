// The audio commands: chapter and book mastering, the audio lab and its fixes.
#include <vector>

#include "app/dispatcher.hpp"
#include "audio/audio_lab.hpp"
#include "audio/book_master.hpp"
#include "audio/chapter_master.hpp"
#include "commands/registry.hpp"

namespace qlm::commands {

void register_audio_commands() {
  register_handler("master_chapter", [](AppState& st, const Args& args) -> Result<Json> {
    auto id = args.text("chapterId");
    if (!id) return fail(std::move(id.error()));
    auto chapter = master_chapter_file(st, *id);
    if (!chapter) return fail(std::move(chapter.error()));
    return chapter_to_json(*chapter);
  });

  register_handler("master_project", [](AppState& st, const Args& args) -> Result<Json> {
    auto id = args.text("projectId");
    if (!id) return fail(std::move(id.error()));
    auto chapters = master_project(st, *id);
    if (!chapters) return fail(std::move(chapters.error()));
    return chapters_to_json(*chapters);
  });

  register_handler("run_audio_lab", [](AppState& st, const Args& args) -> Result<Json> {
    auto id = args.text("projectId");
    if (!id) return fail(std::move(id.error()));
    auto reports = scan_masters(st.data_dir, *id);
    if (!reports) return fail(std::move(reports.error()));
    Json out = Json::array();
    for (const auto& r : *reports) out.push_back(qc_report_to_json(r));
    return out;
  });

  register_handler("fix_audio_issues", [](AppState& st, const Args& args) -> Result<Json> {
    auto path = args.text("path");
    if (!path) return fail(std::move(path.error()));
    auto action = args.text("action");
    if (!action) return fail(std::move(action.error()));
    auto report = fix_audio_issues(st, *path, *action);
    if (!report) return fail(std::move(report.error()));
    return qc_report_to_json(*report);
  });
}

}  // namespace qlm::commands

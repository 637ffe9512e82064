// The project and chapter commands: read the arguments, call the project store, answer JSON.
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/chapter.hpp"
#include "db/project.hpp"
#include "manuscript/chapter_split.hpp"

namespace qlm::commands {

void register_project_commands() {
  // Arguments are read one statement at a time: the first bad one in reading order is the
  // one reported.
  register_handler("create_project", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto title = QLM_TRY(args.text("title"));
    auto author = QLM_TRY(args.text("author"));
    // The type and the source book may be left out; they go on as empty optionals and
    // create_project deals with them. Title and author must be present.
    auto type = QLM_TRY(args.opt_text("projectType"));
    auto source = QLM_TRY(args.opt_text("sourceBookId"));
    return project_to_json(QLM_TRY(create_project(st, title, author, type, source)));
  });

  register_handler("set_source_book", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("projectId"));
    // The book is optional here too, so a call without sourceBookId still reaches the store, with
    // an empty value.
    auto book = QLM_TRY(args.opt_text("sourceBookId"));
    return project_to_json(QLM_TRY(set_source_book(st, id, book)));
  });

  register_handler("delete_project", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("projectId"));
    // The deletion has nothing to return. QLM_TRY is still needed, because without it a failed
    // deletion would be answered as a success.
    QLM_TRY(delete_project(st, id));
    return nullptr;
  });

  register_handler("get_project", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("projectId"));
    return project_to_json(QLM_TRY(get_project(st, id)));
  });

  register_handler("list_projects", Mode::Sync, [](AppState& st, const Args&) -> Result<Json> {
    return projects_to_json(QLM_TRY(list_projects(st)));
  });

  register_handler("list_chapters", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("projectId"));
    return chapters_to_json(QLM_TRY(load_chapters(st, id)));
  });

  register_handler("update_chapter", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    const nlohmann::json* raw = QLM_TRY(args.record("chapter", "Chapter"));
    auto chapter = chapter_from_json(*raw);
    // A record that does not convert is reported against "chapter" and never reaches the store.
    if (!chapter) return fail(args.error("chapter", chapter.error().what()));
    // The store receives the header rule as a function argument, which lets the manuscript code
    // decide the spoken header after a rename. The answer is the chapter as update_chapter
    // returned it.
    return chapter_to_json(QLM_TRY(update_chapter(st, *chapter, manuscript::spoken_header_after_rename)));
  });

  register_handler("merge_chapters", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    // The ids go on in the order the page sent them; nothing is sorted or deduplicated here.
    auto ids = QLM_TRY(args.text_list("chapterIds"));
    return chapters_to_json(QLM_TRY(merge_chapters(st, project, ids)));
  });

  register_handler("split_chapter_at", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("chapterId"));
    // Read as an unsigned 64-bit number. Whether it falls inside the chapter is left to
    // split_chapter_at, which needs the text to tell.
    auto offset = QLM_TRY(args.u64("charOffset"));
    return chapters_to_json(QLM_TRY(split_chapter_at(st, id, offset)));
  });
}

}  // namespace qlm::commands

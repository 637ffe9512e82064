// The project and chapter commands: read the arguments, call the project store, answer JSON.
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/chapter.hpp"
#include "db/project.hpp"

namespace qlm::commands {

void register_project_commands() {
  register_handler("create_project", [](AppState& st, const Args& args) -> Result<Json> {
    auto title = args.text("title");
    if (!title) return fail(std::move(title.error()));
    auto author = args.text("author");
    if (!author) return fail(std::move(author.error()));
    auto type = args.opt_text("projectType");
    if (!type) return fail(std::move(type.error()));
    auto source = args.opt_text("sourceBookId");
    if (!source) return fail(std::move(source.error()));
    auto p = create_project(st, *title, *author, *type, *source);
    if (!p) return fail(std::move(p.error()));
    return project_to_json(*p);
  });

  register_handler("delete_project", [](AppState& st, const Args& args) -> Result<Json> {
    auto id = args.text("projectId");
    if (!id) return fail(std::move(id.error()));
    if (auto r = delete_project(st, *id); !r) return fail(std::move(r.error()));
    return nullptr;
  });

  register_handler("get_project", [](AppState& st, const Args& args) -> Result<Json> {
    auto id = args.text("projectId");
    if (!id) return fail(std::move(id.error()));
    auto p = get_project(st, *id);
    if (!p) return fail(std::move(p.error()));
    return project_to_json(*p);
  });

  register_handler("list_projects", [](AppState& st, const Args&) -> Result<Json> {
    auto list = list_projects(st);
    if (!list) return fail(std::move(list.error()));
    return projects_to_json(*list);
  });

  register_handler("list_chapters", [](AppState& st, const Args& args) -> Result<Json> {
    auto id = args.text("projectId");
    if (!id) return fail(std::move(id.error()));
    auto list = load_chapters(st, *id);
    if (!list) return fail(std::move(list.error()));
    return chapters_to_json(*list);
  });

  register_handler("update_chapter", [](AppState& st, const Args& args) -> Result<Json> {
    auto raw = args.record("chapter", "Chapter");
    if (!raw) return fail(std::move(raw.error()));
    auto chapter = chapter_from_json(**raw);
    if (!chapter) return fail(args.error("chapter", chapter.error().what()));
    auto stored = update_chapter(st, *chapter);
    if (!stored) return fail(std::move(stored.error()));
    return chapter_to_json(*stored);
  });

  register_handler("merge_chapters", [](AppState& st, const Args& args) -> Result<Json> {
    auto project = args.text("projectId");
    if (!project) return fail(std::move(project.error()));
    auto ids = args.text_list("chapterIds");
    if (!ids) return fail(std::move(ids.error()));
    auto list = merge_chapters(st, *project, *ids);
    if (!list) return fail(std::move(list.error()));
    return chapters_to_json(*list);
  });

  register_handler("split_chapter_at", [](AppState& st, const Args& args) -> Result<Json> {
    auto id = args.text("chapterId");
    if (!id) return fail(std::move(id.error()));
    auto offset = args.u64("charOffset");
    if (!offset) return fail(std::move(offset.error()));
    auto list = split_chapter_at(st, *id, *offset);
    if (!list) return fail(std::move(list.error()));
    return chapters_to_json(*list);
  });
}

}  // namespace qlm::commands

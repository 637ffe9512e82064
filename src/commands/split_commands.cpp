// The chapter split and the span commands: read the arguments, call the splitter or the
// span store, answer JSON.
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/span.hpp"
#include "manuscript/split_chapters.hpp"

namespace qlm::commands {

void register_split_commands() {
  // Asynchronous: a language model may take minutes to answer.
  register_handler("split_chapters", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("projectId"));
    return manuscript::split_outcome_to_json(QLM_TRY(manuscript::split_project_chapters(st, id)));
  });

  register_handler("list_spans", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("chapterId"));
    return spans_to_json(QLM_TRY(load_spans(st, id)));
  });

  // Passages are repaired only by narrating the whole chapter again (keep-best); the id is
  // read so that a malformed call still gets the argument error.
  register_handler("regenerate_span", Mode::Sync, [](AppState&, const Args& args) -> Result<Json> {
    QLM_TRY(args.text("spanId"));
    return fail(kRegenerateSpanRefusal);
  });
}

}  // namespace qlm::commands

/*
 * Reports the language model's status and downloads a model by key, sending progress to the page
 * as events while the command is still running.
 */
#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "commands/registry.hpp"
#include "llm/llm_client.hpp"
#include "llm/model_download.hpp"

namespace qlm::commands {

void register_llm_commands() {
  register_handler("llm_status", Mode::Sync, [](AppState& st, const Args&) -> Result<Json> { return llm::llm_status(st); });

  auto download = [](AppState& st, const Args& args) -> Result<Json> {
    auto key = QLM_TRY(args.text("model"));
    auto to_page = [](const llm::DownloadProgress& p) {
      events::emit("model-download", llm::download_progress_json(p));
    };
    return Json(QLM_TRY(llm::download_model_by_key(st, key, to_page)));
  };
  // Both names share one handler, so a change to the download reaches both commands.
  register_handler("download_model", Mode::Async, download);
  register_handler("download_model_placeholder", Mode::Async, download);
}

}  // namespace qlm::commands

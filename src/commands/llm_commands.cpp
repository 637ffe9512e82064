#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "llm/llm_client.hpp"
#include "llm/model_download.hpp"

namespace qlm::commands {

void register_llm_commands() {
  register_handler("llm_status", Mode::Sync, [](AppState& st, const Args&) -> Result<Json> { return llm::llm_status(st); });

  auto download = [](AppState& st, const Args& args) -> Result<Json> {
    auto key = QLM_TRY(args.text("model"));
    return Json(QLM_TRY(llm::download_model_by_key(st, key)));
  };
  register_handler("download_model", Mode::Async, download);
  register_handler("download_model_placeholder", Mode::Async, download);
}

}  // namespace qlm::commands

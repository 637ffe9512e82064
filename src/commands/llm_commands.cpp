#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "llm/llm_client.hpp"
#include "llm/model_download.hpp"

namespace qlm::commands {

void register_llm_commands() {
  register_handler("llm_status", [](AppState& st, const Args&) -> Result<Json> { return llm::llm_status(st); });

  auto download = [](AppState& st, const Args& args) -> Result<Json> {
    auto key = args.text("model");
    if (!key) return fail(std::move(key.error()));
    auto answer = llm::download_model_by_key(st, *key);
    if (!answer) return fail(std::move(answer.error()));
    return Json(*answer);
  };
  register_handler("download_model", download);
  register_handler("download_model_placeholder", download);
}

}  // namespace qlm::commands

#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/voice.hpp"

namespace qlm::commands {

void register_voice_commands() {
  register_handler("list_voices", Mode::Sync, [](AppState& st, const Args&) -> Result<Json> {
    auto voices = QLM_TRY(list_voices_rows(st));
    Json out = Json::array();
    for (const auto& v : voices) out.push_back(voice_to_json(v));
    return out;
  });
}

}  // namespace qlm::commands

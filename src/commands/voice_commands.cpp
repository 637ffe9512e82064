// The voice and cast commands: read the arguments, call the voice and cast store, answer JSON.
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/cast.hpp"
#include "db/voice.hpp"

namespace qlm::commands {

void register_voice_commands() {
  register_handler("list_voices", Mode::Sync, [](AppState& st, const Args&) -> Result<Json> {
    auto voices = QLM_TRY(list_voices_rows(st));
    Json out = Json::array();
    for (const auto& v : voices) out.push_back(voice_to_json(v));
    return out;
  });

  register_handler("create_voice", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto name = QLM_TRY(args.text("name"));
    auto sample = QLM_TRY(args.opt_text("samplePath"));
    auto consent = QLM_TRY(args.opt_bool("consent"));
    return voice_to_json(QLM_TRY(create_voice(st, name, sample, consent.value_or(false))));
  });

  register_handler("delete_voice", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("voiceId"));
    QLM_TRY(delete_voice(st, id));
    return nullptr;
  });

  register_handler("list_cast", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("projectId"));
    return cast_to_json(QLM_TRY(list_cast(st, id)));
  });

  register_handler("set_cast_assignment", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    auto speaker = QLM_TRY(args.text("speaker"));
    auto voice = QLM_TRY(args.text("voiceId"));
    auto studio = QLM_TRY(args.opt_bool("saveToStudio"));
    return cast_assignment_to_json(QLM_TRY(set_cast_assignment(st, project, speaker, voice, studio.value_or(false))));
  });
}

}  // namespace qlm::commands

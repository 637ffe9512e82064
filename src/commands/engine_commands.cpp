// The voice engine's commands: the readiness report, waking the engine, the machine check
// and the engine's installer; and the warm start that the setup hook runs at launch.
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "tts/engine_process.hpp"
#include "tts/installer.hpp"
#include "tts/status.hpp"

namespace qlm::commands {

void register_engine_commands() {
  install_voice_engine_warm_start();

  register_handler("model_status",
                   [](AppState& st, const Args&) -> Result<Json> { return model_status_json(compute_model_status(st)); });
  register_handler("wake_voice_engine",
                   [](AppState& st, const Args&) -> Result<Json> { return model_status_json(wake_voice_engine(st)); });
  register_handler("machine_check", [](AppState& st, const Args&) -> Result<Json> {
    return machine_check_json(machine_check_disk_and_memory(st.data_dir));
  });
  register_handler("install_neural_engine", [](AppState& st, const Args& args) -> Result<Json> {
    auto warm = args.opt_bool("warmModel");
    if (!warm) return fail(std::move(warm.error()));
    InstallOptions options;
    options.warm_model = warm->value_or(true);
    auto answer = install_neural_engine(st, options);
    if (!answer) return fail(std::move(answer.error()));
    return Json(*answer);
  });
}

}  // namespace qlm::commands

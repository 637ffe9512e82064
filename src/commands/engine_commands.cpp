// The voice engine's commands: the readiness report, waking the engine, the machine check
// and the engine's installer. (The warm start at launch is start-up's: shell/startup.cpp.)
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "platform/machine.hpp"
#include "status/model_status.hpp"
#include "tts/installer.hpp"

namespace qlm::commands {

void register_engine_commands() {
  register_handler("model_status", Mode::Async, [](AppState& st, const Args&) -> Result<Json> {
    return model_status_json(compute_model_status(st));
  });
  register_handler("wake_voice_engine", Mode::Async,
                   [](AppState& st, const Args&) -> Result<Json> { return model_status_json(wake_voice_engine(st)); });
  register_handler("machine_check", Mode::Sync, [](AppState& st, const Args&) -> Result<Json> {
    Json check = machine_check_json(machine_check_disk_and_memory(st.data_dir));
    // The design's machine line knows two makers; on Linux the page names the real one.
    check["cpu_maker"] = processor_maker();
    return check;
  });
  register_handler("install_neural_engine", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto warm = QLM_TRY(args.opt_bool("warmModel"));
    InstallOptions options;
    options.warm_model = warm.value_or(true);
    return Json(QLM_TRY(install_neural_engine(st, options)));
  });
}

}  // namespace qlm::commands

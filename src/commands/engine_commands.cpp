// The voice engine's share of start-up. None of the engine's own operations is a command
// of its own (the status and wake commands belong to the status report); what it adds is
// the warm start that the setup hook runs on a detached thread.
#include "commands/registry.hpp"
#include "tts/engine_process.hpp"

namespace qlm::commands {

void register_engine_commands() { install_voice_engine_warm_start(); }

}  // namespace qlm::commands

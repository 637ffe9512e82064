#pragma once
// Each area registers its command handlers with the dispatcher; the program calls
// register_all_commands() once before serving.
namespace qlm::commands {

void register_all_commands();

void register_settings_commands();
void register_llm_commands();
// The engine's status, wake, machine-check and install commands, and its warm start.
void register_engine_commands();
void register_project_commands();
void register_system_commands();
// Chapter and book mastering, the audio lab and its fixes.
void register_audio_commands();

}  // namespace qlm::commands

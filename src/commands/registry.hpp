#pragma once
// Each area registers its command handlers with the dispatcher; the program calls
// register_all_commands() once before serving.
namespace qlm::commands {

void register_all_commands();

void register_settings_commands();
void register_llm_commands();
// Installs the voice engine's warm start (no commands of its own).
void register_engine_commands();
void register_project_commands();
void register_system_commands();
void register_import_commands();

}  // namespace qlm::commands

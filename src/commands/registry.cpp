/*
 * Runs the registration function of each command area, one after another, a single time for the
 * whole process.
 */
#include "commands/registry.hpp"

#include <mutex>

namespace qlm::commands {

void register_all_commands() {
  static std::once_flag once;
  // A thread that arrives during the first run waits for it to finish. If a registration throws,
  // the flag stays unset and the next call starts again from the top.
  std::call_once(once, [] {
    register_settings_commands();
    register_voice_commands();
    register_llm_commands();
    register_engine_commands();
    register_project_commands();
    register_system_commands();
    register_audio_commands();
    register_import_commands();
    register_royalty_commands();
    register_diagnostics_commands();
    register_web_article_commands();
    register_split_commands();
    register_export_commands();
    register_podcast_commands();
    register_pronunciation_commands();
    register_narration_commands();
    register_faithfulness_commands();
  });
}

}  // namespace qlm::commands

#pragma once
// Each area registers its command handlers with the dispatcher, each with its name and
// mode beside its code; the program calls register_all_commands() once before serving.
// The registrations are explicit calls, not static initialisers: qlm_core is a static
// library, and the linker would drop an object file that nothing else refers to.
namespace qlm::commands {

// Registers every area's handlers; later calls do nothing.
void register_all_commands();

void register_settings_commands();
void register_voice_commands();
void register_llm_commands();
// The engine's status, wake, machine-check and install commands.
void register_engine_commands();
void register_project_commands();
void register_system_commands();
// Chapter and book mastering, the audio lab and its fixes.
void register_audio_commands();
void register_import_commands();
// Royalty parties, the royalty report and its statements.
void register_royalty_commands();
// The diagnostic bundle.
void register_diagnostics_commands();
void register_web_article_commands();
// The chapter split and the span commands.
void register_split_commands();
void register_export_commands();
// Podcast episodes, their audio, conversation scripts, drafting and the feed.
void register_podcast_commands();
// Pronunciations, name scan and samples, the studio library and the evolution report.
void register_pronunciation_commands();
void register_narration_commands();
// The manuscript check on request and the faithfulness report.
void register_faithfulness_commands();

}  // namespace qlm::commands

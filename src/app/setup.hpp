#pragma once
// The start-up steps every way of starting shares (window, --serve, invoke): environment
// files, the data folder, the store, and the voice engine's warm start.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/state.hpp"

namespace qlm {

// A key of an environment file the studio takes at all: its own (QLM_*, HELVANER_*, the
// gateway key's other name HELVANE_API_KEY), the log filter SPDLOG_LEVEL and NO_COLOR;
// never QLM_ENGINE_SECRET.
bool studio_env_key(std::string_view key);

// A key that chooses a program the studio runs or an address it talks to (the tool paths,
// the engine's Python, every *_URL and the digest that vouches for one): such keys come
// only from the real environment or the build's development .env.
bool names_program_or_address(std::string_view key);

// Where an environment file lies: the folder the studio was started from, or the checkout
// a development build was made from.
enum class EnvFileOrigin { WorkingFolder, Development };

// Reads KEY=VALUE lines from `path` into the environment. A variable already set (even to
// the empty text) is never replaced; a missing, unreadable or non-UTF-8 file is skipped
// silently, and so is a line without "=" or with a key no environment can hold.
// Only the studio's own keys are taken (studio_env_key), and a key naming a
// program or an address (names_program_or_address) only from the Development file. A file
// owned by another user or writable by others is ignored whole. Answers one log line for
// each file ignored and each key left out (key names only, never values).
[[nodiscard]] std::vector<std::string> load_env_file(const std::filesystem::path& path, EnvFileOrigin origin);

// Loads .env (working folder) then, in a development build (QLM_DEVELOPMENT_ENV), the
// checkout's .env. Start-up calls it first, before the configuration is read (read_config),
// and logs the lines it answers once logging is set up.
[[nodiscard]] std::vector<std::string> load_development_env();

// Hands the configuration to the low-level lookups that keep a value of it for the whole
// run instead of taking it as a parameter: the tool search (util/tools set_tool_search),
// the home and XDG folders (util/paths set_home_folders), the scratch folders' base
// (util/files set_temp_folder_base) and the audio tools' time-out limit (util/media_probe
// set_audio_tool_timeout_limit). Start-up calls it once, right after read_config.
void hand_out_config(const Config& config);

// Resolves (util/paths resolve_data_dir) and creates the data folder and opens the store,
// whose state keeps `config`. Fails with the text the program ends with.
// The warm start is a separate step (start_warm_start_thread) so that only a caller that
// keeps the state for the rest of the process starts it.
Result<std::unique_ptr<AppState>> setup_app(const Config& config);

// Removes what stopped runs left in every project's folder, `masters` and `audio`: working
// files written before this program started (sweep_stale_working_files). setup_app calls it.
void sweep_project_working_files(const std::filesystem::path& data_dir);

// Removes the half-built exports that stopped runs left under the output folder: the
// staging folders (and working files) directly in it and in each book's folder inside it,
// as sweep_stale_working_files judges them. setup_app calls it with the output_dir setting.
void sweep_export_working_folders(const std::filesystem::path& output_dir);

// Runs `work` (the voice engine's warm start) on a detached thread; an empty `work` starts
// nothing. Start-up calls it for the window and --serve; `invoke` never does.
// REQUIRES: `state` lives until the process ends (the window and --serve keep it for their
// whole run). A thread that cannot be created ends the program ("failed to spawn thread").
void start_warm_start_thread(AppState& state, std::function<void(AppState&)> work);

}  // namespace qlm

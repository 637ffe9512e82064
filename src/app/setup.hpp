#pragma once
// The start-up steps every way of starting shares (window, --serve, invoke): environment
// files, the data folder, the store, and the voice engine's warm start.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "db/state.hpp"

namespace qlm {

// Reads KEY=VALUE lines from `path` into the environment; variables already set win.
// A missing or unreadable file is skipped silently.
void load_env_file(const std::filesystem::path& path);

// Loads .env (working folder) then ../.env beside the source folder, resolves and creates
// the data folder and opens the store. Fails with the text the program ends with.
Result<std::unique_ptr<AppState>> setup_app();

// The warm start of the voice engine, run on a detached thread after setup when the
// engine module has installed a hook.
void set_warm_start_hook(std::function<void(AppState&)> hook);
void start_warm_start_thread(AppState& state);

}  // namespace qlm

#pragma once
// Opening the studio store: schema, migrations, backfills, stock voices, settings and the
// data sub-folders, answered as the AppState every command works through.
#include <filesystem>
#include <functional>
#include <memory>

#include "db/state.hpp"

namespace qlm {

// Opens (creating when missing) studio.db in the data folder and builds the state, without
// its voice-engine handle (tts/engine_handle's open_app_state adds it). The state keeps
// `config` (start-up passes the record it read; by default the environment is read here).
// Fails with Io (a folder) or Db (open, pragma, schema, stock voices).
Result<std::unique_ptr<AppState>> open_database(const std::filesystem::path& data_dir, Config config);

// Writes the settings row 'app' (the gateway key goes to the credential store and is
// written as null). Takes the database lock for the one statement.
Status save_settings(AppState& state, const AppSettings& settings);

// Changes one setting from inside the back end: under the settings lock, `change` edits
// the record and answers whether anything changed; a change is saved (a failed save is
// dropped, the in-memory change stays).
void change_setting(AppState& state, const std::function<bool(AppSettings&)>& change);

}  // namespace qlm

#pragma once
// The one application state every command works through.
// Lock order: the settings lock before the database lock, never the other way round.
// The engine handle has its own lock; every request to the engine holds it throughout.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "db/settings.hpp"
#include "db/sqlite.hpp"
#include "util/mutex.hpp"
#include "util/process.hpp"

namespace qlm {

// The voice-engine handle (tts/engine_handle.hpp): made with the state by open_app_state,
// shared by every user of the engine.
struct VoiceEngineHandle;

struct AppState {
  std::filesystem::path data_dir;
  std::shared_ptr<VoiceEngineHandle> engine;
  Mutex db_lock;
  db::Connection db GUARDED_BY(db_lock);
  Mutex settings_lock;
  AppSettings settings GUARDED_BY(settings_lock);

  // A copy of the current settings (takes and releases the settings lock).
  AppSettings settings_copy() EXCLUDES(settings_lock);
};

}  // namespace qlm

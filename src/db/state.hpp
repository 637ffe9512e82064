#pragma once
// The one application state every command works through, and the voice-engine handle.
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
#include "util/config.hpp"
#include "util/mutex.hpp"
#include "util/process.hpp"

namespace qlm {

struct VoiceEngineHandle {
  // Held for every request to the engine, not only for the fields it guards.
  Mutex lock;
  // Set when the handle is made and never changed by the program: read without the lock.
  std::filesystem::path models_dir;
  // The server process. Whoever swaps `live_pid` from the child's pid to -1 is the one
  // that kills and reaps it; the other side only releases its owner.
  std::optional<ChildProcess> child GUARDED_BY(lock);
  uint16_t port = 18765;
  // The child's pid mirrored outside the lock, so a quit can kill the engine while a
  // long request still holds the lock (-1 when none).
  std::atomic<pid_t> live_pid{-1};

  VoiceEngineHandle(std::filesystem::path models, uint16_t p) : models_dir(std::move(models)), port(p) {}
  VoiceEngineHandle(const VoiceEngineHandle&) = delete;
  VoiceEngineHandle& operator=(const VoiceEngineHandle&) = delete;
  // The last reference gone: a child still in the slot is killed, not waited for.
  ~VoiceEngineHandle();
};

// Kills the engine's child (SIGKILL), reaps it (unless the quit path already did) and
// empties the slot; with no child it does nothing. Never fails.
void stop_voice_engine(VoiceEngineHandle& handle) REQUIRES(handle.lock);

// Kills and reaps the engine without waiting for the handle's lock (used at exit while a
// narration may still hold it). Safe to call more than once.
void kill_voice_engine_now(VoiceEngineHandle& handle);

struct AppState {
  // The configuration start-up read (open_database's); a test may set its fields before
  // the first command.
  Config config;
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

#pragma once
// The one application state every command works through.
// Lock order: the settings lock before the database lock, never the other way round.
// The store's rule: a function taking a db::Connection is storage, declared REQUIRES(c)
// (the caller holds the database lock); a function taking the AppState is a use case that
// takes the lock itself (DbLock) and calls storage functions with `state.db`.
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

// The voice-engine handle (tts/engine_handle.hpp): made with the state by open_app_state,
// shared by every user of the engine.
struct VoiceEngineHandle;

struct AppState {
  // The configuration start-up read (open_database's); a test may set its fields before
  // the first command.
  Config config;
  std::filesystem::path data_dir;
  std::shared_ptr<VoiceEngineHandle> engine;
  // The loopback server's port once it serves (0 before, and in `invoke`): what the studio
  // itself answers on, which no fetch may reach.
  std::atomic<uint16_t> server_port{0};
  Mutex db_lock;
  db::Connection db GUARDED_BY(db_lock);
  Mutex settings_lock;
  AppSettings settings GUARDED_BY(settings_lock);

  // A copy of the current settings (takes and releases the settings lock).
  AppSettings settings_copy() EXCLUDES(settings_lock);
};

// The database lock, held for its scope: `db_lock`, and with it the connection itself, the
// capability every storage function (one taking a db::Connection) names in REQUIRES. A use
// case (a function taking the AppState) takes it once, around its store work, and passes
// `state.db` on; it is not recursive, so a use case never calls another while holding it.
class SCOPED_CAPABILITY DbLock {
 public:
  explicit DbLock(AppState& state) ACQUIRE(state.db_lock, state.db) : lock_(state.db_lock) { lock_.lock(); }
  ~DbLock() RELEASE() { lock_.unlock(); }
  DbLock(const DbLock&) = delete;
  DbLock& operator=(const DbLock&) = delete;

 private:
  Mutex& lock_;
};

}  // namespace qlm

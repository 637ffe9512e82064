#pragma once
// The voice-engine handle: the engine's server process, its port and its lock, shared by
// every user of the engine through AppState::engine; and the state opened with its handle.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "db/state.hpp"
#include "tts/engine_protocol.hpp"
#include "util/config.hpp"
#include "util/error.hpp"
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
  // The port and secret every request to the engine goes by. Read without `lock`, so a
  // status report reaches the engine while a long request holds it.
  EngineLink link() const {
    MutexLock lk(secret_lock_);
    return {port, secret_};
  }
  // A new start's secret (ensure_voice_engine, or the one a test's stand-in proves).
  void set_secret(std::string secret) {
    MutexLock lk(secret_lock_);
    secret_ = std::move(secret);
  }
  // The last reference gone: a child still in the slot is killed, not waited for.
  ~VoiceEngineHandle();

 private:
  // The secret the running child was started with, fresh for every start (empty before the
  // first): only a peer that proves it is talked to (engine_protocol).
  mutable Mutex secret_lock_;
  std::string secret_ GUARDED_BY(secret_lock_);
};

// Kills the engine's child (SIGKILL), reaps it (unless the quit path already did) and
// empties the slot; with no child it does nothing. Never fails.
void stop_voice_engine(VoiceEngineHandle& handle) REQUIRES(handle.lock);

// Kills and reaps the engine without waiting for the handle's lock (used at exit while a
// narration may still hold it). Safe to call more than once.
void kill_voice_engine_now(VoiceEngineHandle& handle);

// The store opened (db/store's open_database) with the voice-engine handle made for the
// engine port of its settings, the models folder of the data folder and the configuration's
// engine secret (empty when none). Fails as
// open_database fails.
Result<std::unique_ptr<AppState>> open_app_state(const std::filesystem::path& data_dir, Config config);

}  // namespace qlm

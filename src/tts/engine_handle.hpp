#pragma once
// The voice-engine handle: the engine's server process, its port and its lock, shared by
// every user of the engine through AppState::engine; and the state opened with its handle.
#include <sys/types.h>

#include <atomic>
#include <chrono>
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
  // The child has answered a health check: a silence from it now means it is stuck, not
  // still starting.
  bool answered GUARDED_BY(lock) = false;
  // The port the settings name (sidecar_port when the store opened). The engine listens
  // there unless another program held it when the engine started (see link()).
  uint16_t port = 18765;
  // How long an engine that answered before may stay silent before it counts as stuck
  // (QLM_ENGINE_ANSWER_SECONDS). Set when the handle is made: read without the lock.
  std::chrono::milliseconds answer_window = kEngineAnswerWindow;
  // The child's pid mirrored outside the lock, so a quit can kill the engine while a
  // long request still holds the lock (-1 when none).
  std::atomic<pid_t> live_pid{-1};

  VoiceEngineHandle(std::filesystem::path models, uint16_t p) : models_dir(std::move(models)), port(p) {}
  VoiceEngineHandle(const VoiceEngineHandle&) = delete;
  VoiceEngineHandle& operator=(const VoiceEngineHandle&) = delete;
  // The port, secret and answer window every request to the engine goes by. Read without
  // `lock`, so a status report reaches the engine while a long request holds it.
  EngineLink link() const {
    MutexLock lk(link_lock_);
    return {run_port_ ? run_port_ : port, secret_, answer_window};
  }
  // A new start's secret (ensure_voice_engine, or the one a test's stand-in proves).
  void set_secret(std::string secret) {
    MutexLock lk(link_lock_);
    secret_ = std::move(secret);
  }
  // A start's port and secret; `port_note` says why the port is not the set one.
  void set_link(uint16_t run_port, std::string secret, std::optional<std::string> port_note) {
    MutexLock lk(link_lock_);
    run_port_ = run_port;
    secret_ = std::move(secret);
    port_note_ = std::move(port_note);
  }
  // Why the engine does not run as expected, for the readiness report: the set port was
  // taken (this start runs on another), or the last start failed. Empty when all is well.
  std::optional<std::string> note() const {
    MutexLock lk(link_lock_);
    return start_problem_ ? start_problem_ : port_note_;
  }
  // The last start's failure alone (see note()).
  std::optional<std::string> start_problem() const {
    MutexLock lk(link_lock_);
    return start_problem_;
  }
  void set_start_problem(std::optional<std::string> problem) {
    MutexLock lk(link_lock_);
    start_problem_ = std::move(problem);
  }
  // The last reference gone: a child still in the slot is killed, not waited for.
  ~VoiceEngineHandle();

 private:
  // The port the running child listens on (0: the set port), the secret it was started
  // with, fresh for every start (empty before the first; only a peer that proves it is
  // talked to, engine_protocol), and the notes for the report.
  mutable Mutex link_lock_;
  uint16_t run_port_ GUARDED_BY(link_lock_) = 0;
  std::string secret_ GUARDED_BY(link_lock_);
  std::optional<std::string> port_note_ GUARDED_BY(link_lock_);
  std::optional<std::string> start_problem_ GUARDED_BY(link_lock_);
};

// Kills the engine's child (SIGKILL), reaps it (unless the quit path already did) and
// empties the slot; with no child it does nothing. Never fails.
void stop_voice_engine(VoiceEngineHandle& handle) REQUIRES(handle.lock);

// Kills and reaps the engine without waiting for the handle's lock (used at exit while a
// narration may still hold it). Safe to call more than once.
void kill_voice_engine_now(VoiceEngineHandle& handle);

// The store opened (db/store's open_database) with the voice-engine handle made for the
// engine port of its settings, the models folder of the data folder, the configuration's
// engine secret (empty when none) and answer window (QLM_ENGINE_ANSWER_SECONDS, seconds
// from 0.5 to 3600; kEngineAnswerWindow otherwise). Fails as open_database fails.
Result<std::unique_ptr<AppState>> open_app_state(const std::filesystem::path& data_dir, Config config);

}  // namespace qlm

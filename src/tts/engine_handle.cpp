#include "tts/engine_handle.hpp"

#include <signal.h>

#include <cstdlib>
#include <utility>

#include "db/store.hpp"
#include "util/number_text.hpp"

namespace qlm {

VoiceEngineHandle::~VoiceEngineHandle() {
  pid_t pid = live_pid.exchange(-1);
  if (!child) return;
  // Only the last reference of the handle goes here, at exit: the engine is killed but not
  // waited for.
  if (pid > 0 && pid == child->pid()) child->signal(SIGKILL);
  child->release();
}

void stop_voice_engine(VoiceEngineHandle& handle) {
  if (!handle.child) return;
  pid_t expected = handle.child->pid();
  if (!handle.child->reaped() && expected > 0 && handle.live_pid.compare_exchange_strong(expected, -1))
    handle.child->kill();
  else
    handle.child->release();
  handle.child.reset();
  handle.answered = false;
}

void kill_voice_engine_now(VoiceEngineHandle& handle) { kill_and_reap(handle.live_pid.exchange(-1)); }

Result<std::unique_ptr<AppState>> open_app_state(const std::filesystem::path& data_dir, Config config) {
  // An engine another process started for this run (a test's stand-in) is named by its
  // secret in QLM_ENGINE_SECRET; no .env file can set it (app/setup).
  const auto given = config.tool_overrides.find("QLM_ENGINE_SECRET");
  const std::string secret = given == config.tool_overrides.end() ? std::string() : given->second;
  auto state = QLM_TRY(open_database(data_dir, std::move(config)));
  const uint16_t port = state->settings_copy().sidecar_port;
  state->engine = std::make_shared<VoiceEngineHandle>(data_dir / "models", port);
  state->engine->set_secret(secret);
  if (auto window = state->config.tool_overrides.find("QLM_ENGINE_ANSWER_SECONDS");
      window != state->config.tool_overrides.end()) {
    const auto seconds = parse_float(window->second);
    if (seconds && *seconds >= 0.5 && *seconds <= 3600)
      state->engine->answer_window = std::chrono::milliseconds(static_cast<int64_t>(*seconds * 1000));
  }
  return state;
}

}  // namespace qlm

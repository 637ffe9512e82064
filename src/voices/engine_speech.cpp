/*
 * Starts the voice engine and sends it single requests, each function taking the engine lock for
 * itself. The engine may stop between the two calls, so a request pings again before relying on
 * it.
 */
#include "voices/engine_speech.hpp"

#include "tts/engine_process.hpp"
#include "tts/engine_protocol.hpp"

namespace qlm {

Status start_voice_engine(AppState& state) {
  const auto script = voice_engine_script_path();
  MutexLock lock(state.engine->lock);
  return ensure_voice_engine(*state.engine, script);
}

EngineSpeech request_engine_speech(AppState& state, const SynthRequest& request) {
  EngineSpeech out;
  MutexLock lock(state.engine->lock);
  const uint16_t port = state.engine->port;
  if (!sidecar_ping(port)) return out;
  if (request.reference_wav) {
    // Only a clear "cannot clone" stops here; if the status query itself fails, the request is
    // still sent.
    auto status = sidecar_status(port);
    if (status && !status->supports_cloning) {
      out.kind = EngineSpeech::Kind::NoCloner;
      return out;
    }
  }
  auto reply = sidecar_synthesize(port, request);
  if (!reply) {
    out.kind = EngineSpeech::Kind::RequestFailed;
    out.error = std::move(reply.error());
    return out;
  }
  out.kind = EngineSpeech::Kind::Replied;
  out.reply = std::move(*reply);
  return out;
}

}  // namespace qlm

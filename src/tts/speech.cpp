/*
 * Turns a text order into a recorded WAV file and decides whose voice may count as the result. The
 * request passes through start-up, one exchange with the engine, a judgement that touches neither
 * engine nor files, and then acceptance, refusal or a fallback. An EngineAnswer carries what
 * happened in the exchange to the judgement, so the choice of road depends only on that record and
 * the caller's policy. Start-up and exchange each take the engine lock for themselves, and the
 * lock is free again before any fallback voice runs.
 */
#include "tts/speech.hpp"

#include <system_error>

#include "tts/engine_process.hpp"
#include "tts/engine_protocol.hpp"
#include "util/media_probe.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

using Road = SpeechVerdict::Road;

SpeechVerdict refuse(SpeechRefusal why, std::string text) { return {Road::Refuse, why, std::move(text)}; }

bool is_test_tone(const SynthResponse& reply) { return reply.engine == kTestToneEngine; }

// The engine's part: under the lock, the health check and one request.
EngineAnswer ask_engine(AppState& state, const SpeechOrder& order) {
  SynthRequest req;
  req.text = order.text;
  req.voice_name = order.voice.name;
  req.reference_wav = order.voice.sample_path;
  req.model = order.options.model;
  req.output_path = order.output.string();
  req.temperature = order.options.temperature;
  req.seed = order.options.seed;
  req.section_gate = order.options.section_gate;

  EngineAnswer answer;
  VoiceEngineHandle& engine = *state.engine;
  MutexLock lk(engine.lock);
  // A failed health check returns the default answer, with reached still false. A clone order then
  // ends as EngineDown, while a stock voice goes to the fallbacks.
  if (!engine_ping(engine.link())) return answer;
  answer.reached = true;
  auto reply = engine_synthesize(engine.link(), req, &answer.no_cloner);
  if (!reply) {
    answer.error = reply.error().what();
    // Stuck in the middle of the request: stopped, so the next request starts another.
    if (engine_went_silent(reply.error())) {
      answer.silent = true;
      // Runs while the lock is still held, so no other request can use the stuck engine between
      // the failure and the stop.
      stop_voice_engine(engine);
    }
    return answer;
  }
  std::error_code ec;
  // The error_code overload keeps a file system error from throwing; it counts as no file. This
  // must read the reply before the next line moves it away.
  answer.wrote_file = reply->ok && fs::is_regular_file(order.output, ec);
  answer.reply = std::move(*reply);
  return answer;
}

// A reply's message wins over the request's error, even when that message is empty. An empty
// result means nobody gave a reason.
std::string engine_words(const EngineAnswer& answer) {
  if (answer.reply) return answer.reply->message;
  return answer.error;
}

}  // namespace

std::string speech_fallback_note(std::string_view by, std::string_view why) {
  std::string note = "Read by the " + std::string(by) + ", not by the voice engine (";
  note += why.empty() ? std::string_view("the voice engine is not running") : why;
  note += "). Generate it again once the engine runs to hear the voice that was cast.";
  return note;
}

// The order of the checks decides which refusal is reported. Silence comes first, then a clone
// order is settled completely, so it can never reach the Fallback returns below.
SpeechVerdict judge_speech(const EngineAnswer& answer, bool clone_asked, const SpeechPolicy& policy,
                           bool tone_allowed) {
  const std::optional<SynthResponse>& reply = answer.reply;
  // Both the caller and the switch must agree. Under TestTone::Never this is false even with the
  // switch on.
  const bool tone_counts = policy.test_tone == TestTone::AsSwitched && tone_allowed;
  if (answer.silent) return refuse(SpeechRefusal::EngineSilent, kEngineDoesNotAnswer);
  if (clone_asked) {
    if (reply && reply->ok) {
      const bool by_cloner = policy.cloner.empty() || reply->engine == policy.cloner;
      if (!reply->cloned || !by_cloner) return refuse(SpeechRefusal::NotAClone, kClonedVoiceRefusal);
      if (is_test_tone(*reply) && !tone_counts) return refuse(SpeechRefusal::TestTone, kTestToneRefusal);
      if (!answer.wrote_file) return refuse(SpeechRefusal::WroteNothing, kSpeechWroteNothing);
      return {Road::Accept, {}, {}};
    }
    // From here on there is no ok reply, so the causes run from the most specific to the least:
    // cannot clone, failed with a message, reached without a reply, not reached.
    if (answer.no_cloner) return refuse(SpeechRefusal::NoCloner, kClonedVoiceRefusal);
    if (reply)
      return refuse(SpeechRefusal::CloneFailed, std::string(kClonedVoiceRefusal) + " (" + reply->message + ")");
    if (answer.reached) return refuse(SpeechRefusal::CloneFailed, kClonedVoiceRefusal);
    return refuse(SpeechRefusal::EngineDown, kClonedVoiceRefusal);
  }
  if (reply && reply->ok) {
    if (is_test_tone(*reply) && !tone_counts) {
      if (policy.test_tone == TestTone::AsSwitched) return refuse(SpeechRefusal::TestTone, kTestToneRefusal);
      return {Road::Fallback, {}, {}};
    }
    if (answer.wrote_file) return {Road::Accept, {}, {}};
  }
  // Also taken by an ok reply that wrote no file: for a stock voice that is a fallback, where a
  // clone order gets WroteNothing.
  return {Road::Fallback, {}, {}};
}

// The lock ends with this function, which lets ask_engine take it afterwards.
Status start_voice_engine(AppState& state) {
  const fs::path script = voice_engine_script_path();
  MutexLock lk(state.engine->lock);
  return ensure_voice_engine(*state.engine, script);
}

std::expected<Speech, SpeechFailure> tts(AppState& state, const SpeechOrder& order, const SpeechPolicy& policy) {
  // A failed start leaves no engine to answer the health check: the judgement says so.
  std::string start_failure;
  bool went_silent = false;
  if (policy.start_engine) {
    if (auto started = start_voice_engine(state); !started) {
      start_failure = started.error().what();
      went_silent = engine_went_silent(started.error());
    }
  }
  // An engine found stuck was stopped: this request ends, the next starts another.
  EngineAnswer answer = went_silent ? EngineAnswer{} : ask_engine(state, order);
  // Only an unreached engine takes the start's failure as its error; once the engine was reached,
  // the request's own error stays.
  if (!answer.reached) answer.error = std::move(start_failure);
  answer.silent = answer.silent || went_silent;
  const bool clone_asked = policy.must_clone || order.voice.sample_path.has_value();
  const bool tone_allowed = state.config.test_tone;
  const SpeechVerdict verdict = judge_speech(answer, clone_asked, policy, tone_allowed);

  switch (verdict.road) {
    case Road::Refuse:
      return std::unexpected(SpeechFailure{verdict.refusal, verdict.text, engine_words(answer), answer.reply});
    case Road::Accept: {
      // Accept is only given when an ok reply exists, so the optional holds a value here.
      const SynthResponse& reply = *answer.reply;
      Speech speech{reply.duration_seconds, reply.engine, reply.cloned};
      // A length of zero or less counts as not reported, and the file itself is measured.
      if (speech.duration_seconds <= 0) {
        auto measured = probe_duration(order.output);
        if (!measured)
          return std::unexpected(SpeechFailure{SpeechRefusal::NoSpeech, measured.error().what(), {}, answer.reply});
        speech.duration_seconds = *measured;
      }
      return speech;
    }
    case Road::Fallback: break;
  }

  // A stock voice the engine did not speak.
  const std::string words = engine_words(answer);
  if (!policy.system_voice) {
    std::string text = words.empty() ? std::string("the voice engine is not running") : words;
    return std::unexpected(SpeechFailure{SpeechRefusal::NoSpeech, std::move(text), words, answer.reply});
  }
  auto said = synthesize_with_system_voice(order.text, order.voice.name, order.output);
  if (said) return Speech{*said, "system voice", false, speech_fallback_note("system voice", words)};
  if (policy.test_tone == TestTone::AsSwitched && tone_allowed) {
    auto tone = synthesize_mock_tone(order.text, order.output);
    if (!tone) return std::unexpected(SpeechFailure{SpeechRefusal::NoSpeech, tone.error().what(), words, answer.reply});
    return Speech{*tone, "test tone", false, speech_fallback_note("test tone", words)};
  }
  // With the reply message "no voice" and the fallback error "no device", the text is "Speech
  // failed: no voice. no device".
  std::string text = answer.reply
                         ? "Speech failed: " + answer.reply->message + ". " + said.error().what()
                         : "Speech engine unavailable (" + said.error().what() + "). Open Settings → Download TTS.";
  return std::unexpected(SpeechFailure{SpeechRefusal::NoSpeech, std::move(text), words, answer.reply});
}

}  // namespace qlm

// The one speech road: the judgement of the engine's answer, the test-tone switch, and the
// road itself against stand-in engines (the engine that cannot clone, the system voice).
#include "tts/engine_handle.hpp"
#include "tts/speech.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/store.hpp"
#include "free_port.hpp"
#include "test_support.hpp"
#include "tts/canned_server.hpp"
#include "engine_handshake.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using Road = SpeechVerdict::Road;

// Builds the engine's own reply. `cloned` is what the engine claims, so a table row can set it
// against the voice that was asked for. The default message "m" would show up in the compared text
// if the judgement quoted the message of a successful reply.
SynthResponse reply(bool ok, const std::string& engine, bool cloned, const std::string& message = "m") {
  SynthResponse r;
  r.ok = ok;
  r.engine = engine;
  r.cloned = cloned;
  r.message = message;
  return r;
}

// Wraps a reply as the answer of an engine that was reached. `wrote_file` is tied to `r.ok`, so a
// failed reply never counts as having written its file, and it has to be worked out before `r` is
// moved away.
EngineAnswer answered(SynthResponse r, bool wrote_file = true) {
  EngineAnswer a;
  a.reached = true;
  a.wrote_file = r.ok && wrote_file;
  a.reply = std::move(r);
  return a;
}

// The untouched answer plays the engine that could not be reached; the table derives its two
// reached but unanswered cases from it.
EngineAnswer down() { return EngineAnswer{}; }

// Runs every row through one policy that allows the system voice and checks both the road and the
// exact text. A cloned voice ends only in Accept or Refuse, because another voice must not take
// its place; a stock voice goes to Fallback when the engine gives nothing usable.
TEST(SpeechJudgement, FollowsTheTableForStockAndClonedVoices) {
  const std::string refusal = kClonedVoiceRefusal;
  const SpeechPolicy narration{.system_voice = true};
  struct Case {
    const char* name;
    EngineAnswer answer;
    bool cloned_voice;
    bool tone_allowed;
    Road road;
    std::string refusal;
  };
  EngineAnswer no_cloner = down();
  no_cloner.reached = true;
  no_cloner.no_cloner = true;
  // The error here must stay out of the refusal text: this row expects the plain refusal, while
  // "out of memory", which comes in the engine's own reply, is added in brackets.
  EngineAnswer request_failed = down();
  request_failed.reached = true;
  request_failed.error = "sidecar error: boom";
  const Case cases[] = {
      {"stock voice, engine spoke", answered(reply(true, "flite", false)), false, false, Road::Accept, ""},
      {"test tone refused", answered(reply(true, "mock", false)), false, false, Road::Refuse, kTestToneRefusal},
      {"test tone allowed", answered(reply(true, "mock", false)), false, true, Road::Accept, ""},
      {"test tone refused for a clone too", answered(reply(true, "mock", true)), true, false, Road::Refuse,
       kTestToneRefusal},
      {"cloned by the usual engine", answered(reply(true, "chatterbox", true)), true, false, Road::Accept, ""},
      {"cloned by another engine", answered(reply(true, "qwen3-tts", true)), true, false, Road::Accept, ""},
      {"a stock voice in a clone's place", answered(reply(true, "chatterbox", false)), true, false, Road::Refuse,
       refusal},
      {"engine failed, clone", answered(reply(false, "chatterbox", false, "out of memory")), true, false, Road::Refuse,
       refusal + " (out of memory)"},
      {"no engine, clone", down(), true, true, Road::Refuse, refusal},
      {"request failed, clone", request_failed, true, false, Road::Refuse, refusal},
      {"engine cannot clone", no_cloner, true, false, Road::Refuse, refusal},
      {"clone without its file", answered(reply(true, "chatterbox", true), false), true, false, Road::Refuse,
       kSpeechWroteNothing},
      {"engine failed, stock", answered(reply(false, "flite", false)), false, false, Road::Fallback, ""},
      {"stock voice without its file", answered(reply(true, "flite", false), false), false, false, Road::Fallback, ""},
      {"no engine, stock", down(), false, false, Road::Fallback, ""},
  };
  // The trace puts the row's name into a failure, and the EXPECT checks let the remaining rows run
  // after one fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechVerdict v = judge_speech(c.answer, c.cloned_voice, narration, c.tone_allowed);
    EXPECT_EQ(v.road, c.road);
    EXPECT_EQ(v.text, c.refusal);
  }
}

TEST(SpeechJudgement, PoliciesNarrowWhatCounts) {
  // Only the named cloner's clone counts; the test tone it is not.
  const SpeechPolicy audition{.cloner = kChatterboxEngine};
  // The narration policy above accepts this same reply; it is refused here only because the policy
  // names the one engine whose clone counts.
  EXPECT_EQ(judge_speech(answered(reply(true, "qwen3-tts", true)), true, audition, false).refusal,
            SpeechRefusal::NotAClone);
  // The tone is allowed in this call, and the reply claims a clone, yet the named cloner still
  // decides, so the reason is NotAClone and not the test tone.
  EXPECT_EQ(judge_speech(answered(reply(true, "mock", true)), true, audition, true).refusal, SpeechRefusal::NotAClone);
  EXPECT_EQ(judge_speech(answered(reply(true, "chatterbox", true)), true, audition, false).road, Road::Accept);
  // A tone that never counts is no speech: the fallbacks decide, nothing is refused.
  const SpeechPolicy never{.system_voice = true, .test_tone = TestTone::Never};
  // The last argument allows the tone, and the table accepts this reply under that setting.
  // `TestTone::Never` overrides it.
  EXPECT_EQ(judge_speech(answered(reply(true, "mock", false)), false, never, true).road, Road::Fallback);
  // Only a clone will do, even for a voice without a sample.
  const SpeechPolicy must{.must_clone = true};
  // The policy's flag is passed as the cloned-voice argument, so a stock reply is judged as if a
  // clone had been ordered.
  EXPECT_EQ(judge_speech(answered(reply(true, "flite", false)), must.must_clone, must, false).refusal,
            SpeechRefusal::NotAClone);
}

TEST(SpeechJudgement, TheTestToneSwitchHasOneReading) {
  // Letter case does not matter, but spaces are not trimmed, so " true" is off. A null pointer is
  // the unset variable and reads as off.
  for (auto [value, want] : std::vector<std::pair<const char*, bool>>{{nullptr, false},
                                                                      {"true", true},
                                                                      {"TRUE", true},
                                                                      {"Yes", true},
                                                                      {"1", true},
                                                                      {" true", false},
                                                                      {"0", false},
                                                                      {"on", false},
                                                                      {"", false}}) {
    EXPECT_EQ(switch_is_on(value), want) << (value ? value : "(unset)");
  }
}

// Gives each test its own application state in its own temporary folder, so no test sees another's
// data or output files.
class SpeechRoad : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can dereference
  // `state_` without checking it.
  void SetUp() override {
    auto st = open_app_state(tmp_ / "data", read_config());
    ASSERT_TRUE(st) << st.error().what();
    state_ = std::move(*st);
  }
  // Declared before `state_` so that it is destroyed after it: the folder outlives the state that
  // keeps its data there.
  test::TempDir tmp_;
  std::unique_ptr<AppState> state_;
};

// An engine that refuses a clone because it cannot clone is told apart from one that failed.
TEST_F(SpeechRoad, AnEngineThatCannotCloneIsToldApart) {
  // The engine is reached and answers with a proper JSON-RPC error, so the reason must be NoCloner
  // and not the EngineDown that the next test expects.
  test::CannedServer engine(
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":"no cloner"},"result":null})"});
  // Has to come before `tts`, which finds the engine through this handle.
  test::use_stand_in(*state_->engine, engine.port());
  // The sample path is what makes this a cloned voice; the test never creates me.wav itself.
  const SpeechOrder order{"Mine to say.", VoiceRef{"Me", (tmp_ / "me.wav").string()}, tmp_ / "out.wav", {}};
  // The system voice is allowed on purpose, to show that it is not used in place of a clone.
  // `start_engine = false` keeps a real engine from being launched.
  auto spoken = tts(*state_, order, {.system_voice = true, .start_engine = false});
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error().refusal, SpeechRefusal::NoCloner);
  EXPECT_EQ(spoken.error().text, kClonedVoiceRefusal);
  EXPECT_FALSE(fs::exists(tmp_ / "out.wav"));
}

// No engine: a stock voice is read by the system voice; a cloned one is refused, and an
// engine that is only asked is never started.
TEST_F(SpeechRoad, WithoutAnEngineOnlyAStockVoiceSpeaks) {
  // Stays in scope for all three orders below, so each of them meets the same port.
  test::RefusingPort nobody;
  test::use_stand_in(*state_->engine, nobody.port());
  const SpeechOrder stock{
      "The system voice reads this.", VoiceRef{"Narrator Neutral", std::nullopt}, tmp_ / "stock.wav", {}};
  auto spoken = tts(*state_, stock, {.system_voice = true, .start_engine = false});
  ASSERT_TRUE(spoken) << spoken.error().text;
  EXPECT_EQ(spoken->engine, "system voice");
  EXPECT_GT(spoken->duration_seconds, 0.5);
  EXPECT_TRUE(fs::is_regular_file(tmp_ / "stock.wav"));

  // The same order without `system_voice`: reading by the system voice has to be asked for. The
  // file from the first call is still there, so its presence proves nothing here.
  auto unspoken = tts(*state_, stock, {.start_engine = false});
  ASSERT_FALSE(unspoken);
  EXPECT_EQ(unspoken.error().refusal, SpeechRefusal::NoSpeech);

  const SpeechOrder clone{"Mine.", VoiceRef{"Me", (tmp_ / "me.wav").string()}, tmp_ / "clone.wav", {}};
  auto refused = tts(*state_, clone, {.system_voice = true, .start_engine = false});
  ASSERT_FALSE(refused);
  // The text is the same as for an engine that cannot clone; only this reason tells the two apart.
  EXPECT_EQ(refused.error().refusal, SpeechRefusal::EngineDown);
  EXPECT_EQ(refused.error().text, kClonedVoiceRefusal);
  EXPECT_FALSE(fs::exists(tmp_ / "clone.wav"));
}

}  // namespace
}  // namespace qlm

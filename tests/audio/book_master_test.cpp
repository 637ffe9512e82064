#include "audio/book_master.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "audio/measure.hpp"
#include "audio/audio_fixtures.hpp"
#include "audio/studio_fixture.hpp"
#include "tts/canned_server.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

TEST(CreditAnswer, Acceptance) {
  struct Case {
    bool ok;
    const char* engine;
    bool cloned_answer;
    bool cloned_narrator;
    bool accepted;
  } cases[] = {
      {true, "kokoro", false, false, true},
      {true, "mock", false, false, false},       // the test engine's answer is never a credit
      {false, "kokoro", false, false, false},
      {true, "chatterbox", true, true, true},
      {true, "chatterbox", false, true, false},  // a cloned narrator must really be cloned
      {true, "kokoro", true, true, false},
  };
  for (const auto& c : cases) {
    EngineAnswer answer;
    answer.reached = true;
    answer.reply = SynthResponse{};
    answer.reply->ok = c.ok;
    answer.reply->engine = c.engine;
    answer.reply->cloned = c.cloned_answer;
    answer.wrote_file = c.ok;
    // The test-tone switch on or off: the tone is never a credit.
    for (bool tone_allowed : {false, true}) {
      const bool accepted = judge_speech(answer, c.cloned_narrator, kCreditSpeechPolicy, tone_allowed).road ==
                            SpeechVerdict::Road::Accept;
      EXPECT_EQ(accepted, c.accepted) << c.engine << c.cloned_answer << tone_allowed;
    }
  }
}

}  // namespace
}  // namespace qlm

// The rules of narration that need no engine: the speech decision table, file names and
// previous-version paths.
#include "narration/chapter_generation.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "narration/keep_best.hpp"
#include "narration/previous_version.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using Road = SpeechVerdict::Road;

SynthResponse reply(bool ok, const std::string& engine, bool cloned, const std::string& message = "m") {
  SynthResponse r;
  r.ok = ok;
  r.engine = engine;
  r.cloned = cloned;
  r.message = message;
  return r;
}

TEST(SpeechDecision, FollowsTheTableForStockAndClonedNarrators) {
  const std::string refusal = kClonedVoiceRefusal;
  struct Case {
    const char* name;
    std::optional<SynthResponse> answer;
    bool cloned_voice;
    bool mock_allowed;
    Road road;
    std::string refusal;
  };
  const Case cases[] = {
      {"stock voice, engine spoke", reply(true, "flite", false), false, false, Road::Accept, ""},
      {"test tone refused", reply(true, "mock", false), false, false, Road::Refuse, kMockToneRefusal},
      {"test tone allowed", reply(true, "mock", false), false, true, Road::Accept, ""},
      {"test tone refused for a clone too", reply(true, "mock", true), true, false, Road::Refuse, kMockToneRefusal},
      {"cloned by the usual engine", reply(true, "chatterbox", true), true, false, Road::Accept, ""},
      {"cloned by another engine", reply(true, "qwen3-tts", true), true, false, Road::Accept, ""},
      {"a stock voice in a clone's place", reply(true, "chatterbox", false), true, false, Road::Refuse, refusal},
      {"engine failed, clone", reply(false, "chatterbox", false, "out of memory"), true, false, Road::Refuse,
       refusal + " (out of memory)"},
      {"no engine, clone", std::nullopt, true, true, Road::Refuse, refusal},
      {"engine failed, stock", reply(false, "flite", false), false, false, Road::SystemVoice, ""},
      {"no engine, stock", std::nullopt, false, false, Road::SystemVoice, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechVerdict v = judge_speech(c.answer, c.cloned_voice, c.mock_allowed);
    EXPECT_EQ(v.road, c.road);
    EXPECT_EQ(v.refusal, c.refusal);
  }
}

TEST(NarrationNames, FlagsFileNamesAndPreviousPaths) {
  for (auto [value, want] : std::vector<std::pair<const char*, bool>>{
           {nullptr, false}, {"true", true}, {"TRUE", true}, {"Yes", true}, {"1", true}, {" true", false},
           {"0", false}, {"on", false}, {"", false}}) {
    EXPECT_EQ(parse_bool_flag(value), want) << (value ? value : "(unset)");
  }
  EXPECT_EQ(chapter_audio_name(7, ".wav"), "chapter_07.wav");
  EXPECT_EQ(chapter_audio_name(3, ".new.wav"), "chapter_03.new.wav");
  EXPECT_EQ(chapter_audio_name(123, ".wav"), "chapter_123.wav");
  EXPECT_EQ(previous_versions_dir("/p/audio/chapter_07.wav"), fs::path("/p/audio/previous/chapter_07.wav"));
  EXPECT_EQ(previous_versions_dir("chapter_07.wav"), fs::path("previous/chapter_07.wav"));
  EXPECT_EQ(swap_temp_path("/a/chapter_07.wav"), fs::path("/a/chapter_07.swapping"));
  EXPECT_EQ(swap_temp_path("/a/noext"), fs::path("/a/noext.swapping"));
  EXPECT_EQ(take_file_name(3, 2), "chapter_03_take_02.wav");
}

}  // namespace
}  // namespace qlm

/*
 * Tests previewing a voice and building a clone from a recorded take, through preview_voice and
 * clone_from_take on the state of a VoiceStudio. Some tests use the real stock engine and skip
 * when it is not installed; others start a canned server, point the studio at its port and then
 * inspect the requests it received. The thread through them is that a stock voice may be replaced
 * by the system voice, but a cloned one must fail with its own message and leave no preview
 * behind.
 */
#include "voices/auditions.hpp"

#include <gtest/gtest.h>

#include <set>

#include "audio/measure.hpp"
#include "env_guard.hpp"
#include "tts/canned_server.hpp"
#include "tts/synthesis.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "voice_fixtures.hpp"
#include "voice_studio.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// Counts files whose name begins with start; an empty start counts every file. If the folder does
// not exist, the error code overload yields an end iterator and the answer is 0, so callers need
// not create it first.
size_t previews_named(const fs::path& folder, const std::string& start) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().starts_with(start)) ++n;
  return n;
}

// The engine's reply to every request: a synthesize result (a ping sees "result" too, and the
// status question reads an engine that can clone).
std::string reply(std::string result) {
  // Position 1 is just after the opening brace, so {"ok":true} becomes
  // {"supports_cloning":true,"ok":true}. The inserted text ends in a comma, so result must be an
  // object with at least one member.
  result.insert(1, R"("supports_cloning":true,)");
  return R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}";
}

class Auditions : public ::testing::Test {
 protected:
  void SetUp() override {
    take_ = s_.dir() / "take.wav";
    // Four bytes are no playable sound, but these tests only need a file to exist at this path.
    ASSERT_TRUE(write_file(take_, "RIFF"));
  }
  fs::path previews() const { return s_.data() / "voices" / "previews"; }
  test::VoiceStudio s_;
  fs::path take_;
};

TEST_F(Auditions, EveryStockVoicePreviewsInItsOwnVoice) {
  if (!test::VoiceStudio::stock_engine_here()) GTEST_SKIP() << "the stock voice engine (flite, pocketsphinx) is not installed";
  std::set<std::string> renderings;
  const auto ids = s_.stock_voices();
  ASSERT_EQ(ids.size(), 4u);
  for (const auto& id : ids) {
    auto r = preview_voice(s_.state(), id, std::nullopt);
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(fs::path(*r), previews() / (id + ".wav"));
    auto seconds = probe_duration(*r);
    ASSERT_TRUE(seconds);
    EXPECT_GT(*seconds, 8.0);  // the whole default passage
    // The set holds whole file contents, so two voices that render identical bytes collapse into
    // one and the count below falls short of 4.
    renderings.insert(*read_file(*r, 1 << 26));
  }
  EXPECT_EQ(renderings.size(), 4u);  // four different voices, not one voice four times

  // A second preview of a voice replaces the first.
  auto again = preview_voice(s_.state(), ids[0], std::string("Short."));
  ASSERT_TRUE(again);
  EXPECT_LT(*probe_duration(*again), 3.0);
  EXPECT_EQ(previews_named(previews(), ids[0]), 1u);
}

TEST_F(Auditions, StockVoiceFallsBackToTheSystemVoiceButAClonedOneNever) {
  test::ScopedEnv cannot_start("QLM_SIDECAR_PYTHON", "/bin/false");  // the engine cannot start
  const std::string stock = s_.stock_voice("Character Deep");
  auto spoken = preview_voice(s_.state(), stock, std::string("A line for the system voice."));
  ASSERT_TRUE(spoken) << spoken.error().what();
  EXPECT_TRUE(fs::is_regular_file(*spoken));

  const std::string mine = s_.cloned_voice(take_.string());
  auto refused = preview_voice(s_.state(), mine, std::nullopt);
  ASSERT_FALSE(refused);
  // The same dead engine that the stock voice got around is an error here, and no wav may appear
  // under the clone's id.
  EXPECT_EQ(refused.error().what(), kPreviewCloneEngineDown);
  EXPECT_FALSE(fs::exists(previews() / (mine + ".wav")));

  auto unknown = preview_voice(s_.state(), "no-such-voice", std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().what(), "Query returned no rows");
}

TEST_F(Auditions, WithoutACloningEngineNothingIsPresentedAsAClone) {
  if (!test::VoiceStudio::stock_engine_here()) GTEST_SKIP() << "the stock voice engine (flite, pocketsphinx) is not installed";
  auto clone = clone_from_take(s_.state(), take_.string(), std::nullopt);
  ASSERT_FALSE(clone);
  EXPECT_EQ(clone.error().what(), kCloneNoCloner);
  const std::string mine = s_.cloned_voice(take_.string());
  auto preview = preview_voice(s_.state(), mine, std::nullopt);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().what(), kPreviewNoCloner);
  // The empty prefix matches any name, so not one preview file may be left by either call.
  EXPECT_EQ(previews_named(previews(), ""), 0u);
}

TEST_F(Auditions, CloneRepliesAreJudgedStrictly) {
  auto gone = clone_from_take(s_.state(), (s_.dir() / "missing.wav").string(), std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().what(), kTakeGone);

  // The rows get further one check at a time. A cloned flag of true is not enough when the engine
  // is "mock"; a failed result passes on the engine's own message; and a reply that is right in
  // the other fields still fails when its path is empty.
  struct Case {
    const char* what;
    std::string result;
    std::string answer;
  } cases[] = {
      {"not cloned", R"({"ok":true,"path":"","duration_seconds":2.0,"engine":"flite","message":"stock","cloned":false})",
       kCloneEngineDown},
      {"cloned by another engine",
       R"({"ok":true,"path":"","duration_seconds":2.0,"engine":"mock","message":"tone","cloned":true})",
       kCloneEngineDown},
      {"not ok", R"({"ok":false,"path":"","duration_seconds":0,"engine":"chatterbox","message":"out of memory","cloned":false})",
       "Building the voice failed: out of memory"},
      {"no file", R"({"ok":true,"path":"","duration_seconds":2.0,"engine":"chatterbox","message":"","cloned":true})",
       kCloneWroteNothing},
  };
  for (const auto& c : cases) {
    // A new server for each row keeps its list of requests separate, so the checks below see only
    // what this row caused.
    test::CannedServer engine({reply(c.result)});
    s_.engine_port(engine.port());
    auto r = clone_from_take(s_.state(), take_.string(), std::string("   A padded sentence.  "));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().what(), c.answer) << c.what;
    bool asked = false;
    for (const auto& line : engine.requests()) {
      // The engine also receives requests that are not for speech, and those are skipped. The
      // asked flag then makes sure that at least one synthesize request was checked, since the
      // loop would otherwise pass without comparing anything.
      if (line.find("\"synthesize\"") == std::string::npos) continue;
      auto params = nlohmann::json::parse(line)["params"];
      EXPECT_EQ(params["text"], "A padded sentence.");
      EXPECT_EQ(params["voice_name"], "Your voice");
      EXPECT_EQ(params["reference_wav"], take_.string());
      EXPECT_EQ(params["section_gate"], false);
      asked = true;
    }
    EXPECT_TRUE(asked) << c.what;
    EXPECT_EQ(previews_named(previews(), "take-"), 0u) << c.what;
  }
}

TEST_F(Auditions, PreviewSendsAnEmptyTextAsGiven) {
  // The reply reports a failure because the outcome does not matter: the result is discarded and
  // only the request is examined.
  test::CannedServer engine({reply(R"({"ok":false,"path":"","duration_seconds":0,"engine":"x","message":"m","cloned":false})")});
  s_.engine_port(engine.port());
  const std::string stock = s_.stock_voice("Narrator Warm");
  (void)preview_voice(s_.state(), stock, std::string(""));
  std::vector<std::string> texts;
  for (const auto& line : engine.requests())
    if (line.find("\"synthesize\"") != std::string::npos)
      texts.push_back(nlohmann::json::parse(line)["params"]["text"]);
  // An empty string differs from nullopt, which stands for the default passage. Exactly one
  // synthesize request may go out, carrying the empty text.
  EXPECT_EQ(texts, (std::vector<std::string>{""}));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(preview_passage("Narrator Warm").rfind("This is Narrator Warm, reading in my narration voice.", 0), 0u);
}

}  // namespace
}  // namespace qlm

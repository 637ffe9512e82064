// Keep-best repair through `quillmere invoke`, with a scripted cloning engine: its takes
// are real WAV files of known lengths and its transcripts are chosen per file, so the
// scoring, the early stop, the winner and its installation can be seen exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "env_guard.hpp"
#include "narration/keep_best.hpp"
#include "narration_fixture.hpp"
#include "scripted_engine.hpp"
#include "tts/synthesis.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kWords = "alpha bravo charlie delta echo foxtrot";

// A WAV of a 330 Hz tone lasting `seconds`.
void tone(const fs::path& wav, double seconds) {
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-f", "lavfi", "-i",
               "sine=frequency=330:duration=" + std::to_string(seconds), wav.string()};
  auto r = run_process(spec);
  ASSERT_TRUE(r && r->success());
}

class KeepBest : public test::InvokeStudio {
 protected:
  // A narrated chapter cast to a cloned voice whose last check failed a passage.
  void SetUp() override {
    book_ = new_book();
    chapter_ = add_chapter(book_, 1, "Letters", kWords);
    exec("UPDATE chapters SET voice_id=?1 WHERE id=?2", {add_cloned_voice("Mine"), chapter_});
    fs::create_directories(audio_dir(book_));
    wav_ = audio_dir(book_) / "chapter_01.wav";
    tone(wav_, 1.0);
    exec("UPDATE chapters SET state='generated', audio_raw_path=?1, duration_seconds=1.0 WHERE id=?2",
         {wav_.string(), chapter_});
    exec("INSERT INTO spans (id, chapter_id, span_index, text_content, state) VALUES ('s0', ?1, 0, ?2, 'generated')",
         {chapter_, std::string(kWords)});
  }
  void fail_a_passage() {
    exec("INSERT INTO span_qc (span_id, chapter_id, project_id, span_index, passed, created_at) "
         "VALUES ('s0', ?1, ?2, 0, 0, '2026-01-01T00:00:00+00:00')",
         {chapter_, book_});
  }

  std::string book_, chapter_;
  fs::path wav_;
};

// Take t lasts t + 1 seconds; what the recogniser "hears" in each file is the test's choice.
test::ScriptedEngine::Handler cloning_engine(std::map<std::string, std::string> heard, bool cloned = true) {
  return [heard, cloned](const std::string& method, const json& params) -> std::optional<json> {
    if (method == "synthesize") {
      fs::path out = params["output_path"].get<std::string>();
      tone(out, static_cast<double>(params["seed"].get<int>()) + 1.0);
      // Any engine that really cloned counts, not only one engine name.
      return json{{"ok", true},      {"path", out.string()},     {"duration_seconds", 0.0},
                  {"engine", "qwen3-tts"}, {"message", "cloned"}, {"cloned", cloned}};
    }
    if (method == "transcribe") {
      std::string name = fs::path(params["audio_path"].get<std::string>()).filename().string();
      auto it = heard.find(name);
      if (it == heard.end()) return json{{"ok", false}, {"message", "no speech"}};
      return json{{"ok", true}, {"text", it->second}, {"engine", "scripted"}};
    }
    return std::nullopt;
  };
}

TEST_F(KeepBest, TheFirstTakeThatBeatsTheCurrentRecordingIsInstalled) {
  test::ScopedEnv takes("QLM_REPAIR_TAKES", "3");
  test::ScriptedEngine engine(cloning_engine({
      {"chapter_01.wav", "alpha bravo charlie delta"},            // wer 2/6
      {"chapter_01_take_01.wav", "alpha"},                        // wer 5/6
      {"chapter_01_take_02.wav", "alpha bravo charlie delta echo"},  // wer 1/6: beats the current one
      {"chapter_01_take_03.wav", kWords},
  }));
  use_engine_port(engine.port());
  fail_a_passage();
  std::ofstream(audio_dir(book_) / "chapter_01_span_000.wav") << "left over";
  std::ofstream(audio_dir(book_) / "chapter_01_header.wav") << "left over";

  json spans = ok("regenerate_failing_spans", {{"chapterId", chapter_}});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0]["id"], "s0");

  std::vector<std::pair<int, double>> asked;
  for (const auto& r : engine.requests())
    if (r["method"] == "synthesize") asked.emplace_back(r["params"]["seed"].get<int>(), r["params"]["temperature"].get<double>());
  EXPECT_EQ(asked, (std::vector<std::pair<int, double>>{{1, 0.55}, {2, 0.70}}));  // stopped early
  EXPECT_EQ(bytes(wav_), bytes(audio_dir(book_) / "chapter_01_take_02.wav"));
  EXPECT_TRUE(fs::exists(audio_dir(book_) / "chapter_01_take_01.wav"));
  EXPECT_FALSE(fs::exists(audio_dir(book_) / "chapter_01_span_000.wav"));
  EXPECT_FALSE(fs::exists(audio_dir(book_) / "chapter_01_header.wav"));
  EXPECT_EQ(value("SELECT state FROM chapters WHERE id=?1", {chapter_}), "generated");
  EXPECT_NEAR(std::stod(value("SELECT duration_seconds FROM chapters WHERE id=?1", {chapter_})), 3.0, 0.05);
}

TEST_F(KeepBest, TheCurrentRecordingStaysWhenNoTakeIsBetter) {
  test::ScopedEnv takes("QLM_REPAIR_TAKES", "+2");
  test::ScriptedEngine engine(cloning_engine({
      {"chapter_01.wav", "alpha bravo charlie delta echo"},
      {"chapter_01_take_01.wav", "alpha bravo"},
      {"chapter_01_take_02.wav", "alpha bravo charlie delta echo"},  // as good, not better: take 0 stays
  }));
  use_engine_port(engine.port());
  fail_a_passage();
  const std::string before = bytes(wav_);
  ok("regenerate_failing_spans", {{"chapterId", chapter_}});
  EXPECT_EQ(bytes(wav_), before);
  EXPECT_NEAR(std::stod(value("SELECT duration_seconds FROM chapters WHERE id=?1", {chapter_})), 1.0, 0.05);
}

TEST_F(KeepBest, RefusalsLeaveTheRecordingAlone) {
  test::ScopedEnv takes("QLM_REPAIR_TAKES", "2");
  test::ScriptedEngine stock_in_place(cloning_engine({{"chapter_01_take_01.wav", kWords}}, /*cloned=*/false));
  use_engine_port(stock_in_place.port());
  const std::string before = bytes(wav_);

  EXPECT_EQ(refused("regenerate_failing_spans", {{"chapterId", chapter_}}), std::string(kNoScoredMiss) + "\n");
  fail_a_passage();
  // An engine that spoke the takes in a stock voice never replaces a cloned narration.
  EXPECT_EQ(refused("regenerate_failing_spans", {{"chapterId", chapter_}}), std::string(kClonedVoiceRefusal) + "\n");
  EXPECT_EQ(bytes(wav_), before);

  exec("UPDATE chapters SET audio_raw_path=NULL WHERE id=?1", {chapter_});
  EXPECT_EQ(refused("regenerate_failing_spans", {{"chapterId", chapter_}}), std::string(kNoChapterWav) + "\n");
}

}  // namespace
}  // namespace qlm

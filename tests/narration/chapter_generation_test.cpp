// Chapter generation, switching back to the previous recording and the one-at-a-time rule,
// through `quillmere invoke`: the real stock engine where speech is needed, a scripted
// engine where the engine must fail in a particular way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/chapter_claim.hpp"
#include "env_guard.hpp"
#include "narration/chapter_generation.hpp"
#include "narration/previous_version.hpp"
#include "narration_fixture.hpp"
#include "scripted_engine.hpp"
#include "tts/synthesis.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kText =
    "The harbour was quiet before dawn.\n\nA single boat came home with its lamp still burning.";

class Generation : public test::InvokeStudio {
 protected:
  // A chapter that already has a recording (and so an earlier state worth keeping).
  std::string narrated_chapter(const std::string& book, const std::string& content) {
    std::string id = add_chapter(book, 1, "Harbour", kText);
    fs::create_directories(audio_dir(book));
    fs::path wav = audio_dir(book) / "chapter_01.wav";
    std::ofstream(wav) << content;
    exec("UPDATE chapters SET state='generated', audio_raw_path=?1, duration_seconds=5.0 WHERE id=?2",
         {wav.string(), id});
    return id;
  }
};

TEST_F(Generation, RealEngineNarratesKeepsTheEarlierTakeSwitchesBackAndRemasters) {
  use_engine_port(test::free_port());  // each run starts its own stock engine there
  std::string book = new_book();
  std::string id = add_chapter(book, 1, "Harbour", kText);
  const fs::path wav = audio_dir(book) / "chapter_01.wav";
  const fs::path previous = audio_dir(book) / "previous" / "chapter_01.wav";

  json first = ok("generate_chapter", {{"chapterId", id}});
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["state"], "generated");
  EXPECT_EQ(first["audio_raw_path"], wav.string());
  EXPECT_GT(first["duration_seconds"].get<double>(), 1.0);
  EXPECT_EQ(first["audio_voice_id"], voice_id("Character Bright"));  // the stock voice sorting first
  EXPECT_TRUE(first["previous_audio_raw_path"].is_null());
  EXPECT_FALSE(fs::exists(audio_dir(book) / "chapter_01.new.wav"));
  json spans = ok("list_spans", {{"chapterId", id}});
  ASSERT_EQ(spans.size(), 2u);
  for (const auto& s : spans) {
    EXPECT_EQ(s["state"], "generated");
    EXPECT_EQ(s["audio_path"], wav.string());
  }
  EXPECT_EQ(value("SELECT status FROM projects WHERE id=?1", {book}), "generated");
  const std::string first_take = bytes(wav);

  ok("set_cast_assignment", {{"projectId", book}, {"speaker", "Narrator"}, {"voiceId", voice_id("Narrator Neutral")}});
  json second = ok("generate_chapter", {{"chapterId", id}});
  EXPECT_EQ(second["audio_voice_id"], voice_id("Narrator Neutral"));
  EXPECT_EQ(second["previous_audio_raw_path"], previous.string());
  EXPECT_EQ(second["previous_duration_seconds"], first["duration_seconds"]);
  EXPECT_EQ(second["previous_voice_id"], voice_id("Character Bright"));
  EXPECT_EQ(bytes(previous), first_take);
  EXPECT_NE(bytes(wav), first_take);

  json restored = ok("use_previous_version", {{"chapterId", id}});
  EXPECT_EQ(restored["state"], "generated");
  EXPECT_EQ(restored["audio_voice_id"], voice_id("Character Bright"));
  EXPECT_EQ(restored["duration_seconds"], first["duration_seconds"]);
  EXPECT_EQ(restored["previous_voice_id"], voice_id("Narrator Neutral"));
  EXPECT_EQ(bytes(wav), first_take);

  json mastered = ok("master_chapter", {{"chapterId", id}});
  ASSERT_TRUE(mastered["audio_master_path"].is_string());
  const fs::path master = mastered["audio_master_path"].get<std::string>();
  EXPECT_TRUE(mastered["state"] == "qc_pass" || mastered["state"] == "qc_fail") << mastered["state"];
  const std::string first_master = bytes(master);

  // Narrating a mastered chapter again keeps its master as the previous one and masters anew.
  json third = ok("generate_chapter", {{"chapterId", id}});
  EXPECT_TRUE(third["state"] == "qc_pass" || third["state"] == "qc_fail") << third["state"];
  EXPECT_EQ(third["audio_master_path"], master.string());
  EXPECT_EQ(third["previous_audio_master_path"], (master.parent_path() / "previous" / master.filename()).string());
  EXPECT_EQ(bytes(master.parent_path() / "previous" / master.filename()), first_master);
  EXPECT_TRUE(fs::exists(master));
}

TEST_F(Generation, EngineGoneMidGenerationLeavesTheChapterAsItWas) {
  test::ScriptedEngine engine([](const std::string& method, const json& params) -> std::optional<json> {
    if (method != "synthesize") return std::nullopt;
    std::ofstream(params["output_path"].get<std::string>()) << "RIFF half a recording";
    return std::nullopt;  // the engine dies before it answers
  });
  use_engine_port(engine.port());
  std::string book = new_book();
  std::string id = narrated_chapter(book, "the earlier recording");
  const fs::path wav = audio_dir(book) / "chapter_01.wav";

  // A cloned narrator is never replaced by another voice: refused, and nothing moved.
  exec("UPDATE chapters SET voice_id=?1 WHERE id=?2", {add_cloned_voice("Mine"), id});
  EXPECT_EQ(refused("generate_chapter", {{"chapterId", id}}), std::string(kClonedVoiceRefusal) + "\n");
  EXPECT_EQ(value("SELECT state FROM chapters WHERE id=?1", {id}), "generated");
  EXPECT_EQ(value("SELECT audio_raw_path FROM chapters WHERE id=?1", {id}), wav.string());
  EXPECT_EQ(value("SELECT previous_audio_raw_path FROM chapters WHERE id=?1", {id}), "");
  EXPECT_EQ(bytes(wav), "the earlier recording");
  EXPECT_FALSE(fs::exists(audio_dir(book) / "previous"));

  // A stock narrator goes on in the system voice; the earlier recording becomes the previous one.
  exec("UPDATE chapters SET voice_id=NULL WHERE id=?1", {id});
  json done = ok("generate_chapter", {{"chapterId", id}});
  EXPECT_EQ(done["state"], "generated");
  EXPECT_EQ(bytes(audio_dir(book) / "previous" / "chapter_01.wav"), "the earlier recording");
  EXPECT_EQ(bytes(wav).substr(0, 4), "RIFF");
  EXPECT_GT(done["duration_seconds"].get<double>(), 1.0);
}

TEST_F(Generation, DiskErrorOnTheMoveUndoesEveryStepAndKeepsTheStore) {
  test::RefusingPort no_engine;  // the system voice narrates: quick and deterministic
  use_engine_port(no_engine.port());
  std::string book = new_book();
  std::string id = add_chapter(book, 1, "Harbour", kText);
  ok("generate_chapter", {{"chapterId", id}});
  json mastered = ok("master_chapter", {{"chapterId", id}});
  const fs::path master = mastered["audio_master_path"].get<std::string>();
  const fs::path wav = audio_dir(book) / "chapter_01.wav";
  const std::string recording = bytes(wav), master_bytes = bytes(master);
  const std::string row_before = value(
      "SELECT state || '|' || audio_raw_path || '|' || audio_master_path || '|' || duration_seconds || '|' || "
      "ifnull(previous_audio_raw_path, '-') FROM chapters WHERE id=?1",
      {id});

  // A file where the recording's "previous" folder must go: the master has been moved by
  // the time the recording's move fails.
  std::ofstream(audio_dir(book) / "previous") << "in the way";
  std::string error = refused("generate_chapter", {{"chapterId", id}});
  EXPECT_NE(error.find("exists"), std::string::npos) << error;  // the system's own text
  EXPECT_EQ(bytes(wav), recording);
  EXPECT_EQ(bytes(master), master_bytes);
  EXPECT_FALSE(fs::exists(master.parent_path() / "previous" / master.filename()));
  EXPECT_EQ(value("SELECT state || '|' || audio_raw_path || '|' || audio_master_path || '|' || duration_seconds || "
                  "'|' || ifnull(previous_audio_raw_path, '-') FROM chapters WHERE id=?1",
                  {id}),
            row_before);

  fs::remove(audio_dir(book) / "previous");
  json again = ok("generate_chapter", {{"chapterId", id}});
  EXPECT_EQ(again["previous_audio_raw_path"], (audio_dir(book) / "previous" / "chapter_01.wav").string());
  EXPECT_EQ(bytes(audio_dir(book) / "previous" / "chapter_01.wav"), recording);
}

TEST_F(Generation, ABusyChapterIsRefusedByEveryKindOfAudioWork) {
  test::RefusingPort no_engine;
  use_engine_port(no_engine.port());
  std::string book = new_book();
  std::string id = narrated_chapter(book, "current");
  fs::create_directories(audio_dir(book) / "previous");
  std::ofstream(audio_dir(book) / "previous" / "chapter_01.wav") << "earlier";
  exec("UPDATE chapters SET previous_audio_raw_path=?1 WHERE id=?2",
       {(audio_dir(book) / "previous" / "chapter_01.wav").string(), id});

  {
    auto held = claim_chapter(data(), id, 1, "repaired");
    ASSERT_TRUE(held);
    const std::string busy = "Chapter 1 is already being repaired. Wait for that to finish, then try again.\n";
    for (const char* command : {"generate_chapter", "use_previous_version", "master_chapter"}) {
      SCOPED_TRACE(command);
      EXPECT_EQ(refused(command, {{"chapterId", id}}), busy);
    }
    EXPECT_EQ(value("SELECT state FROM chapters WHERE id=?1", {id}), "generated");
    EXPECT_EQ(bytes(audio_dir(book) / "chapter_01.wav"), "current");
  }
  json switched = ok("use_previous_version", {{"chapterId", id}});
  EXPECT_EQ(bytes(audio_dir(book) / "chapter_01.wav"), "earlier");
  EXPECT_EQ(switched["state"], "generated");
}

TEST_F(Generation, SwitchingBackNeedsAnEarlierRecordingOnDisk) {
  std::string book = new_book();
  std::string id = narrated_chapter(book, "current");
  EXPECT_EQ(refused("use_previous_version", {{"chapterId", id}}), std::string(kNoEarlierVersion) + "\n");
  exec("UPDATE chapters SET previous_audio_raw_path=?1 WHERE id=?2",
       {(audio_dir(book) / "previous" / "gone.wav").string(), id});
  EXPECT_EQ(refused("use_previous_version", {{"chapterId", id}}), std::string(kNoEarlierVersion) + "\n");
  EXPECT_EQ(bytes(audio_dir(book) / "chapter_01.wav"), "current");
}

}  // namespace
}  // namespace qlm

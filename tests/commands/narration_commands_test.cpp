// The narration commands (`generate_chapter`, `use_previous_version`,
// `regenerate_failing_spans`, `save_audio_copy`) through `quillmere invoke`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "db/chapter_claim.hpp"
#include "env_guard.hpp"
#include "narration/audio_copy.hpp"
#include "narration/chapter_generation.hpp"
#include "narration/keep_best.hpp"
#include "narration/narration_fixture.hpp"
#include "narration/previous_version.hpp"
#include "narration/scripted_engine.hpp"
#include "tts/engine_process.hpp"
#include "tts/synthesis.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Chapter generation, switching back to the previous recording and the one-at-a-time rule,
// through `quillmere invoke`: the real stock engine where speech is needed, a scripted
// engine where the engine must fail in a particular way.
namespace generation {

// Two paragraphs, which become two spans when the chapter is narrated.
constexpr const char* kText =
    "The harbour was quiet before dawn.\n\nA single boat came home with its lamp still burning.";

class Generation : public test::InvokeStudio {
 protected:
  // A chapter that already has a recording (and so an earlier state worth keeping).
  std::string narrated_chapter(const std::string& book, const std::string& content) {
    // The file holds plain text and not audio, which is enough for tests that only follow its
    // bytes from one place to another. The file and the row's path are set together, as the
    // commands look at both.
    std::string id = add_chapter(book, 1, "Harbour", kText);
    fs::create_directories(audio_dir(book));
    fs::path wav = audio_dir(book) / "chapter_01.wav";
    std::ofstream(wav) << content;
    exec("UPDATE chapters SET state='generated', audio_raw_path=?1, duration_seconds=5.0 WHERE id=?2",
         {wav.string(), id});
    return id;
  }
};

// One chapter goes through its whole life here, and each step needs the state left by the one
// before: a first take, a second in another voice, the switch back, mastering, and a narration on
// top of the master.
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
  // The name ending in .new.wav must not remain beside the finished recording once the command has
  // answered.
  EXPECT_FALSE(fs::exists(audio_dir(book) / "chapter_01.new.wav"));
  // Both spans point at the one chapter file; there is no separate file for each paragraph.
  json spans = ok("list_spans", {{"chapterId", id}});
  ASSERT_EQ(spans.size(), 2u);
  for (const auto& s : spans) {
    EXPECT_EQ(s["state"], "generated");
    EXPECT_EQ(s["audio_path"], wav.string());
  }
  EXPECT_EQ(value("SELECT status FROM projects WHERE id=?1", {book}), "generated");
  const std::string first_take = bytes(wav);

  // Another voice makes the second take differ in its bytes as well as in its voice id, so the
  // checks below can tell which of the two recordings is current and which is previous.
  ok("set_cast_assignment", {{"projectId", book}, {"speaker", "Narrator"}, {"voiceId", voice_id("Narrator Neutral")}});
  json second = ok("generate_chapter", {{"chapterId", id}});
  EXPECT_EQ(second["audio_voice_id"], voice_id("Narrator Neutral"));
  EXPECT_EQ(second["previous_audio_raw_path"], previous.string());
  EXPECT_EQ(second["previous_duration_seconds"], first["duration_seconds"]);
  EXPECT_EQ(second["previous_voice_id"], voice_id("Character Bright"));
  EXPECT_EQ(bytes(previous), first_take);
  EXPECT_NE(bytes(wav), first_take);

  // Switching back is an exchange, not a one-way restore: the first take becomes current again
  // with its own voice and duration, and the take it displaces becomes the previous one.
  json restored = ok("use_previous_version", {{"chapterId", id}});
  EXPECT_EQ(restored["state"], "generated");
  EXPECT_EQ(restored["audio_voice_id"], voice_id("Character Bright"));
  EXPECT_EQ(restored["duration_seconds"], first["duration_seconds"]);
  EXPECT_EQ(restored["previous_voice_id"], voice_id("Narrator Neutral"));
  EXPECT_EQ(bytes(wav), first_take);

  json mastered = ok("master_chapter", {{"chapterId", id}});
  ASSERT_TRUE(mastered["audio_master_path"].is_string());
  const fs::path master = mastered["audio_master_path"].get<std::string>();
  // Either verdict will do, since this test is about where the files go and not about whether
  // stock speech meets the audio limits.
  EXPECT_TRUE(mastered["state"] == "qc_pass" || mastered["state"] == "qc_fail") << mastered["state"];
  const std::string first_master = bytes(master);

  // Narrating a mastered chapter again keeps its master as the previous one and masters anew.
  json third = ok("generate_chapter", {{"chapterId", id}});
  EXPECT_TRUE(third["state"] == "qc_pass" || third["state"] == "qc_fail") << third["state"];
  // The new master takes the same path as the old one, so only the copy under "previous", in the
  // master's own folder, still holds the earlier bytes.
  EXPECT_EQ(third["audio_master_path"], master.string());
  EXPECT_EQ(third["previous_audio_master_path"], (master.parent_path() / "previous" / master.filename()).string());
  EXPECT_EQ(bytes(master.parent_path() / "previous" / master.filename()), first_master);
  EXPECT_TRUE(fs::exists(master));
}

// The check of a narrated chapter after its text is edited, and of a merged chapter, with
// the real stock engine narrating and the real recogniser hearing.
constexpr const char* kHarbour =
    "The harbour town woke slowly on the first cold morning of the year.\n\n"
    "Fishing boats rocked against the old stone wall while gulls circled over the market.";
constexpr const char* kTeacher =
    "A young teacher walked past with a bundle of books under her arm.\n\n"
    "She stopped to buy a loaf and asked whether the ferry would run in such a wind.";

// The edit replaces the whole text, so the old recording could not match by chance. Both the
// book's report and the check of the single chapter must say that it is out of date, and a new
// narration must clear that.
TEST_F(Generation, AnEditedChaptersOldRecordingIsOutOfDateUntilNarratedAgain) {
  use_engine_port(test::free_port());
  std::string book = new_book();
  std::string id = add_chapter(book, 1, "Harbour", kHarbour);
  ok("set_cast_assignment", {{"projectId", book}, {"speaker", "Narrator"}, {"voiceId", voice_id("Narrator Neutral")}});
  json chapter = ok("generate_chapter", {{"chapterId", id}});
  auto report = [&] { return ok("get_faithfulness_report", {{"projectId", book}}); };
  json first = report();
  // Without a working recogniser there is no verdict to compare, so the test is skipped and not
  // failed. The check for an empty list comes first because the next condition reads element 0.
  if (first["chapters"].empty() || first["chapters"][0].contains("asr_error"))
    GTEST_SKIP() << "no recogniser heard the narration: " << first.dump();
  ASSERT_TRUE(first["chapters"][0]["passed"].get<bool>()) << first.dump();

  // The update takes the whole chapter object, so the one returned by the narration is sent back
  // with only its text changed.
  chapter["text_content"] = kTeacher;
  ok("update_chapter", {{"chapter", chapter}});
  const std::string out_of_date = "Ch. 1 was narrated before its text was last edited: narrate it again";
  json stale = report();
  EXPECT_FALSE(stale["chapters"][0]["passed"]);
  EXPECT_EQ(stale["chapters"][0]["summary"], out_of_date);
  EXPECT_NE(stale["summary"], "All checked chapters match the manuscript.");
  json verified = ok("verify_chapter", {{"chapterId", id}});
  EXPECT_FALSE(verified["passed"]);
  EXPECT_EQ(verified["summary"], out_of_date);
  // No word error rate is given for an outdated recording: it is turned down because of its age,
  // not scored against a text it was never read from.
  EXPECT_TRUE(verified["mean_wer"].is_null());
  json spans = ok("list_spans", {{"chapterId", id}});
  // The spans already follow the new text before anything is narrated again; the update alone has
  // split it afresh.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0]["text_content"], "A young teacher walked past with a bundle of books under her arm.");

  ok("generate_chapter", {{"chapterId", id}});
  json again = report();
  EXPECT_TRUE(again["chapters"][0]["passed"].get<bool>()) << again.dump();
  EXPECT_EQ(again["summary"], "All checked chapters match the manuscript.");
}

// Each chapter gets its own spoken header before the merge. The merged chapter keeps the first
// one's id, and its narration has to read both headers, the second one in the middle of the text.
TEST_F(Generation, AMergedChaptersHeaderIsSpokenOnce) {
  use_engine_port(test::free_port());
  std::string book = new_book();
  std::string first = add_chapter(book, 1, "Harbour", kHarbour), second = add_chapter(book, 2, "Teacher", kTeacher);
  exec("UPDATE chapters SET spoken_header='Chapter one.' WHERE id=?1", {first});
  exec("UPDATE chapters SET spoken_header='Chapter two.' WHERE id=?1", {second});
  ok("set_cast_assignment", {{"projectId", book}, {"speaker", "Narrator"}, {"voiceId", voice_id("Narrator Neutral")}});
  ok("merge_chapters", {{"projectId", book}, {"chapterIds", {first, second}}});
  ok("generate_chapter", {{"chapterId", first}});
  const std::string heard = value("SELECT transcript FROM chapter_qc WHERE chapter_id=?1", {first});
  if (heard.empty()) GTEST_SKIP() << "no recogniser heard the narration";
  size_t chapters = 0;
  // Neither text contains the word "chapter", so each hit comes from a header: two headers read
  // once give 2, and one of them read twice would give 3. The search is for lower case, and
  // starting again at at + 1 keeps it from finding the same hit twice.
  for (size_t at = heard.find("chapter"); at != std::string::npos; at = heard.find("chapter", at + 1)) ++chapters;
  EXPECT_EQ(chapters, 2u) << heard;  // "Chapter one" once, "Chapter two" once
}

// Two studios narrating at once with one engine port in their settings: each can prove only
// its own engine's secret, so the second runs its engine on a spare port. Both chapters are
// read by the voice that was cast, and neither answer carries a fallback's warning.
TEST_F(Generation, TwoStudiosAtOnceOnOneEnginePortBothReadInTheCastVoice) {
  const uint16_t port = test::free_port();
  use_engine_port(port);
  std::string book = new_book();
  std::string one = add_chapter(book, 1, "Harbour", kHarbour), two = add_chapter(book, 2, "Teacher", kTeacher);
  ok("set_cast_assignment", {{"projectId", book}, {"speaker", "Narrator"}, {"voiceId", voice_id("Narrator Neutral")}});
  // The async launch policy starts the command on its own thread at once. A deferred one would not
  // run until get(), and the wait for the port below would time out.
  auto first = std::async(std::launch::async, [&] { return run("generate_chapter", {{"chapterId", one}}); });
  // The second starts once the first one's engine holds the port.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 20 ms for at most 30 s. The assertion after the loop tells a taken port from a
  // wait that ran out.
  while (loopback_port_free(port) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(loopback_port_free(port)) << "the first studio's engine never took the port";
  auto second = std::async(std::launch::async, [&] { return run("generate_chapter", {{"chapterId", two}}); });
  for (auto* run : {&first, &second}) {
    // Inside this loop the name run is a future and not the fixture's function. If an assertion
    // ends the test early, the destructor of the other future still waits for its command to
    // finish.
    ProcessOutput out = run->get();
    ASSERT_TRUE(out.success()) << out.err;
    json chapter = json::parse(out.out);
    EXPECT_EQ(chapter["state"], "generated") << out.out;
    EXPECT_EQ(chapter["audio_voice_id"], voice_id("Narrator Neutral"));
    EXPECT_FALSE(chapter.contains("speech_warning")) << chapter["speech_warning"];
  }
  // The engine stored with the check shows who really spoke. The voice id alone would not, as it
  // names the voice that was asked for.
  for (const auto& id : {one, two})
    EXPECT_EQ(value("SELECT tts_engine FROM chapter_qc WHERE chapter_id=?1", {id}), "flite") << id;
}

TEST_F(Generation, InvokePrintsTheStagesOfANarrationInOrder) {
  use_engine_port(test::free_port());
  std::string book = new_book();
  std::string id = add_chapter(book, 1, "Harbour", kText);
  ProcessOutput out = run("generate_chapter", {{"chapterId", id}});
  ASSERT_TRUE(out.success()) << out.err;
  std::vector<std::string> stages;
  std::istringstream lines(out.err);
  // The space at the end of each name limits the match to progress lines, so other words on the
  // error stream that merely begin alike are passed over.
  const std::vector<std::string> names = {"speaking ", "mastering ", "checking ", "relistening ", "confirming "};
  for (std::string line; std::getline(lines, line);)
    if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return line.starts_with(n); }))
      stages.push_back(line);
  // The shortest valid run is four lines: speaking at 0% and 100%, then checking at 0% and 100%.
  // The indexing below depends on this, hence ASSERT.
  ASSERT_GE(stages.size(), 4u) << out.err;
  EXPECT_EQ(stages[0], "speaking 0%");
  EXPECT_EQ(stages[1], "speaking 100%");
  EXPECT_EQ(stages[2], "checking 0%");  // the engine is free for the next chapter from here
  // The recording heard, then (when needed) missed stretches heard again and missing
  // sentences confirmed, each stage once and in that order, each ending at 100%.
  std::vector<std::string> order;
  // Reduces the lines after the speaking stage to one name per run. For example "checking 0%",
  // "checking 100%", "confirming 0%", "confirming 100%" gives checking, confirming. A stage that
  // came back later would be added a second time and be caught by the order check.
  for (size_t i = 2; i < stages.size(); ++i) {
    const std::string stage = stages[i].substr(0, stages[i].find(' '));
    if (order.empty() || order.back() != stage) {
      // Where the name changes, the line before it must have closed the earlier stage at 100%. The
      // first stage has no such predecessor here, so it is left out.
      if (!order.empty()) {
        EXPECT_TRUE(stages[i - 1].ends_with(" 100%")) << stages[i - 1];
      }
      order.push_back(stage);
    }
  }
  EXPECT_TRUE(stages.back().ends_with(" 100%")) << stages.back();
  EXPECT_EQ(order.front(), "checking");
  const std::vector<std::string> known = {"checking", "relistening", "confirming"};
  size_t at = 0;
  // The position in known only moves forward. Checking then confirming is accepted: at goes to 1,
  // skips relistening and ends at 3. Checking, confirming, relistening is not: at is already 3
  // when relistening is looked for, so the search runs off the end.
  for (const auto& stage : order) {
    while (at < known.size() && known[at] != stage) ++at;
    EXPECT_LT(at, known.size()) << stage << " out of order in: " << out.err;
    ++at;
  }
}

TEST_F(Generation, EngineGoneMidGenerationLeavesTheChapterAsItWas) {
  test::ScriptedEngine engine([](const std::string& method, const json& params) -> std::optional<json> {
    if (method != "synthesize") return std::nullopt;
    // Part of a file is written before the engine goes, so the test also covers output that exists
    // but must not be taken for a finished recording.
    std::ofstream(params["output_path"].get<std::string>()) << "RIFF half a recording";
    return std::nullopt;  // the engine dies before it answers
  });
  use_engine_port(engine.port());
  std::string book = new_book();
  std::string id = narrated_chapter(book, "the earlier recording");
  const fs::path wav = audio_dir(book) / "chapter_01.wav";

  // A cloned narrator is never replaced by another voice: refused, and nothing moved.
  exec("UPDATE chapters SET voice_id=?1 WHERE id=?2", {add_cloned_voice("Mine"), id});
  // The expected text ends in a line break because refused() hands back what the command printed,
  // line end included. This holds for the other refusals in these tests too.
  EXPECT_EQ(refused("generate_chapter", {{"chapterId", id}}), std::string(kClonedVoiceRefusal) + "\n");
  EXPECT_EQ(value("SELECT state FROM chapters WHERE id=?1", {id}), "generated");
  EXPECT_EQ(value("SELECT audio_raw_path FROM chapters WHERE id=?1", {id}), wav.string());
  EXPECT_EQ(value("SELECT previous_audio_raw_path FROM chapters WHERE id=?1", {id}), "");
  EXPECT_EQ(bytes(wav), "the earlier recording");
  EXPECT_FALSE(fs::exists(audio_dir(book) / "previous"));

  // A stock narrator goes on in the system voice, and the answer says so; the earlier
  // recording becomes the previous one.
  exec("UPDATE chapters SET voice_id=NULL WHERE id=?1", {id});
  json done = ok("generate_chapter", {{"chapterId", id}});
  EXPECT_EQ(done["state"], "generated");
  ASSERT_TRUE(done["speech_warning"].is_string()) << done.dump();
  EXPECT_TRUE(
      done["speech_warning"].get<std::string>().starts_with("Read by the system voice, not by the voice engine"))
      << done["speech_warning"];
  // The fallback is recorded with the chapter's check as well, so the report still names the
  // system voice after the one-time warning in the answer has gone.
  const json report = ok("get_faithfulness_report", {{"projectId", book}});
  ASSERT_FALSE(report["chapters"].empty());
  EXPECT_EQ(report["chapters"][0]["tts_engine"], "system voice");
  EXPECT_EQ(bytes(audio_dir(book) / "previous" / "chapter_01.wav"), "the earlier recording");
  // The half file began with RIFF too, so this line alone does not prove a whole recording; the
  // duration of more than a second does the rest.
  EXPECT_EQ(bytes(wav).substr(0, 4), "RIFF");
  EXPECT_GT(done["duration_seconds"].get<double>(), 1.0);
}

TEST_F(Generation, DiskErrorOnTheMoveUndoesEveryStepAndKeepsTheStore) {
  test::ScopedEnv no_engine("QLM_SIDECAR_PYTHON", "/bin/false");  // the system voice narrates: quick and deterministic
  std::string book = new_book();
  std::string id = add_chapter(book, 1, "Harbour", kText);
  ok("generate_chapter", {{"chapterId", id}});
  json mastered = ok("master_chapter", {{"chapterId", id}});
  const fs::path master = mastered["audio_master_path"].get<std::string>();
  const fs::path wav = audio_dir(book) / "chapter_01.wav";
  const std::string recording = bytes(wav), master_bytes = bytes(master);
  // The row is folded into one string so that a single comparison covers all five columns. In SQL,
  // joining NULL to text gives NULL, so ifnull is needed for the previous path, which is still
  // unset at this point.
  const std::string row_before = value(
      "SELECT state || '|' || audio_raw_path || '|' || audio_master_path || '|' || duration_seconds || '|' || "
      "ifnull(previous_audio_raw_path, '-') FROM chapters WHERE id=?1",
      {id});

  // A file where the recording's "previous" folder must go: the master has been moved by
  // the time the recording's move fails.
  std::ofstream(audio_dir(book) / "previous") << "in the way";
  // The failure comes halfway, with one of the two files already moved. The earlier state
  // therefore has to be put back step by step, and the checks below look at both files and at the
  // row.
  std::string error = refused("generate_chapter", {{"chapterId", id}});
  EXPECT_NE(error.find("exists"), std::string::npos) << error;  // the system's own text
  EXPECT_EQ(bytes(wav), recording);
  EXPECT_EQ(bytes(master), master_bytes);
  // The master's own move had succeeded, so its copy under "previous" must be gone again and not
  // merely duplicated back to the old place.
  EXPECT_FALSE(fs::exists(master.parent_path() / "previous" / master.filename()));
  EXPECT_EQ(value("SELECT state || '|' || audio_raw_path || '|' || audio_master_path || '|' || duration_seconds || "
                  "'|' || ifnull(previous_audio_raw_path, '-') FROM chapters WHERE id=?1",
                  {id}),
            row_before);

  // With the obstacle gone the same command works, which shows that the failed attempt left
  // neither a claim nor a stray file that would stop the next one.
  fs::remove(audio_dir(book) / "previous");
  json again = ok("generate_chapter", {{"chapterId", id}});
  EXPECT_EQ(again["previous_audio_raw_path"], (audio_dir(book) / "previous" / "chapter_01.wav").string());
  EXPECT_EQ(bytes(audio_dir(book) / "previous" / "chapter_01.wav"), recording);
}

TEST_F(Generation, ABusyChapterIsRefusedByEveryKindOfAudioWork) {
  test::ScopedEnv no_engine("QLM_SIDECAR_PYTHON", "/bin/false");
  std::string book = new_book();
  std::string id = narrated_chapter(book, "current");
  fs::create_directories(audio_dir(book) / "previous");
  std::ofstream(audio_dir(book) / "previous" / "chapter_01.wav") << "earlier";
  exec("UPDATE chapters SET previous_audio_raw_path=?1 WHERE id=?2",
       {(audio_dir(book) / "previous" / "chapter_01.wav").string(), id});

  {
    // The claim is held by the test's process while each command runs in a process of its own, so
    // it has to be visible between processes. The last argument is the word that appears in the
    // refusal, "being repaired", and the number gives "Chapter 1".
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
  // The claim ended with the block above, so the same chapter is free again. The command that was
  // refused a moment ago now succeeds on unchanged data.
  json switched = ok("use_previous_version", {{"chapterId", id}});
  EXPECT_EQ(bytes(audio_dir(book) / "chapter_01.wav"), "earlier");
  EXPECT_EQ(switched["state"], "generated");
}

// Two ways of having nothing to go back to get the same answer: no path in the row, and a path
// whose file does not exist. In both cases the current recording stays where it is.
TEST_F(Generation, SwitchingBackNeedsAnEarlierRecordingOnDisk) {
  std::string book = new_book();
  std::string id = narrated_chapter(book, "current");
  EXPECT_EQ(refused("use_previous_version", {{"chapterId", id}}), std::string(kNoEarlierVersion) + "\n");
  exec("UPDATE chapters SET previous_audio_raw_path=?1 WHERE id=?2",
       {(audio_dir(book) / "previous" / "gone.wav").string(), id});
  EXPECT_EQ(refused("use_previous_version", {{"chapterId", id}}), std::string(kNoEarlierVersion) + "\n");
  EXPECT_EQ(bytes(audio_dir(book) / "chapter_01.wav"), "current");
}

}  // namespace generation

// Keep-best repair through `quillmere invoke`, with a scripted cloning engine: its takes
// are real WAV files of known lengths and its transcripts are chosen per file, so the
// scoring, the early stop, the winner and its installation can be seen exactly.
namespace keep_best_repair {

// Six different words, so each word missing from a transcript adds exactly 1/6 to the error rate.
// The same string serves as chapter text and as the perfect transcript.
constexpr const char* kWords = "alpha bravo charlie delta echo foxtrot";

// A WAV of a 330 Hz tone lasting `seconds`.
void tone(const fs::path& wav, double seconds) {
  // The tone comes from ffmpeg's own signal source, so no sample file is needed, and -y lets it
  // overwrite a file without asking. A failed ASSERT at the end leaves only this helper; the test
  // that called it goes on.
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
    // The id s0 is fixed because fail_a_passage() refers to the same span, and so does the test
    // that looks at the returned list.
    exec("INSERT INTO spans (id, chapter_id, span_index, text_content, state) VALUES ('s0', ?1, 0, ?2, 'generated')",
         {chapter_, std::string(kWords)});
  }
  // SetUp records no failed check, so a test has to call this before a repair has anything to work
  // on. The refusal test relies on that and asks once before calling it.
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
  // The transcripts are captured by copy, since the handler outlives this function and is called
  // later for each request. A method it does not know gets no answer.
  return [heard, cloned](const std::string& method, const json& params) -> std::optional<json> {
    if (method == "synthesize") {
      fs::path out = params["output_path"].get<std::string>();
      // The file lasts seed + 1 seconds, while the answer below gives a duration of 0.0. A correct
      // duration in the chapter row can therefore only come from the file.
      tone(out, static_cast<double>(params["seed"].get<int>()) + 1.0);
      // Any engine that really cloned counts, not only one engine name.
      return json{{"ok", true},      {"path", out.string()},     {"duration_seconds", 0.0},
                  {"engine", "qwen3-tts"}, {"message", "cloned"}, {"cloned", cloned}};
    }
    if (method == "transcribe") {
      std::string name = fs::path(params["audio_path"].get<std::string>()).filename().string();
      auto it = heard.find(name);
      // A file without an entry counts as one in which nothing was heard, so a test lists only the
      // files whose score matters to it.
      if (it == heard.end()) return json{{"ok", false}, {"message", "no speech"}};
      return json{{"ok", true}, {"text", it->second}, {"engine", "scripted"}};
    }
    return std::nullopt;
  };
}

TEST_F(KeepBest, TheFirstTakeThatBeatsTheCurrentRecordingIsInstalled) {
  // Three takes are allowed, yet only two should be made. The current recording scores 2/6, take 1
  // is worse with 5/6, and take 2 wins with 1/6. Take 3 would be perfect, but a take that beats
  // the current recording ends the search.
  test::ScopedEnv takes("QLM_REPAIR_TAKES", "3");
  test::ScriptedEngine engine(cloning_engine({
      {"chapter_01.wav", "alpha bravo charlie delta"},            // wer 2/6
      {"chapter_01_take_01.wav", "alpha"},                        // wer 5/6
      {"chapter_01_take_02.wav", "alpha bravo charlie delta echo"},  // wer 1/6: beats the current one
      {"chapter_01_take_03.wav", kWords},
  }));
  use_engine_port(engine.port());
  fail_a_passage();
  // Files from earlier work on single spans and on the header. They belong to the old recording,
  // so installing a new one has to clear them away.
  std::ofstream(audio_dir(book_) / "chapter_01_span_000.wav") << "left over";
  std::ofstream(audio_dir(book_) / "chapter_01_header.wav") << "left over";

  json spans = ok("regenerate_failing_spans", {{"chapterId", chapter_}});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0]["id"], "s0");

  // The engine's own log of requests is the evidence for the early stop: a third seed would show
  // up here even if its take had been thrown away. It also shows that each take is asked for with
  // its own seed and a higher temperature.
  std::vector<std::pair<int, double>> asked;
  for (const auto& r : engine.requests())
    if (r["method"] == "synthesize") asked.emplace_back(r["params"]["seed"].get<int>(), r["params"]["temperature"].get<double>());
  EXPECT_EQ(asked, (std::vector<std::pair<int, double>>{{1, 0.55}, {2, 0.70}}));  // stopped early
  // The winner is copied into place, not moved, as its take file is still there to compare with;
  // the losing take is kept as well.
  EXPECT_EQ(bytes(wav_), bytes(audio_dir(book_) / "chapter_01_take_02.wav"));
  EXPECT_TRUE(fs::exists(audio_dir(book_) / "chapter_01_take_01.wav"));
  EXPECT_FALSE(fs::exists(audio_dir(book_) / "chapter_01_span_000.wav"));
  EXPECT_FALSE(fs::exists(audio_dir(book_) / "chapter_01_header.wav"));
  EXPECT_EQ(value("SELECT state FROM chapters WHERE id=?1", {chapter_}), "generated");
  // Take 2 lasts 2 + 1 = 3 seconds, against 1 second for the recording it replaced. The tolerance
  // allows for rounding in the measured length.
  EXPECT_NEAR(std::stod(value("SELECT duration_seconds FROM chapters WHERE id=?1", {chapter_})), 3.0, 0.05);
}

// Take 1 scores 4/6 and take 2 scores 1/6, the same as the current recording. A tie is not enough:
// a take has to be strictly better to be installed.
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
  // Had the tie gone to take 2, the bytes would differ and the duration would be 3 seconds instead
  // of 1.
  EXPECT_EQ(bytes(wav_), before);
  EXPECT_NEAR(std::stod(value("SELECT duration_seconds FROM chapters WHERE id=?1", {chapter_})), 1.0, 0.05);
}

TEST_F(KeepBest, RefusalsLeaveTheRecordingAlone) {
  test::ScopedEnv takes("QLM_REPAIR_TAKES", "2");
  // The take has a perfect transcript, so its score gives no reason to turn it down. What is left
  // is the cloned flag, false here, which must outweigh any score.
  test::ScriptedEngine stock_in_place(cloning_engine({{"chapter_01_take_01.wav", kWords}}, /*cloned=*/false));
  use_engine_port(stock_in_place.port());
  const std::string before = bytes(wav_);

  // The order matters: this first call runs while no failed passage is on record, and only then is
  // one added to reach the refusal about the voice.
  EXPECT_EQ(refused("regenerate_failing_spans", {{"chapterId", chapter_}}), std::string(kNoScoredMiss) + "\n");
  fail_a_passage();
  // An engine that spoke the takes in a stock voice never replaces a cloned narration.
  EXPECT_EQ(refused("regenerate_failing_spans", {{"chapterId", chapter_}}), std::string(kClonedVoiceRefusal) + "\n");
  EXPECT_EQ(bytes(wav_), before);

  // The failed passage is still on record, so this reaches the next requirement: without a
  // recording there is nothing for the takes to be measured against.
  exec("UPDATE chapters SET audio_raw_path=NULL WHERE id=?1", {chapter_});
  EXPECT_EQ(refused("regenerate_failing_spans", {{"chapterId", chapter_}}), std::string(kNoChapterWav) + "\n");
}

TEST_F(KeepBest, AChapterReadByAStockVoiceIsToldWhyItCannotBeRetaken) {
  test::ScriptedEngine engine(cloning_engine({}));
  use_engine_port(engine.port());
  fail_a_passage();
  // Replaces the cloned voice given in SetUp, while the recording and the failed passage stay, so
  // the kind of voice is the only thing left to refuse.
  exec("UPDATE chapters SET voice_id=?1 WHERE id=?2", {voice_id("Narrator Warm"), chapter_});
  const std::string before = bytes(wav_);
  // This studio has no neural engine installed, so nothing here could clone either.
  const std::string answer = refused("regenerate_failing_spans", {{"chapterId", chapter_}});
  EXPECT_EQ(answer, keep_best_stock_voice_refusal("Narrator Warm", false) + "\n");
  EXPECT_NE(answer.find("stock voice “Narrator Warm”"), std::string::npos) << answer;
  EXPECT_NE(answer.find("No installed voice engine can clone"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("make sure the engine is running"), std::string::npos) << answer;
  // The refusal has to come before any work: the engine is there and would answer, but it must not
  // have been asked for a single take.
  for (const auto& r : engine.requests()) EXPECT_NE(r["method"], "synthesize") << "a take was asked for";
  EXPECT_EQ(bytes(wav_), before);
  // Where an engine that clones is installed, the way to a cloned voice is named instead.
  EXPECT_EQ(keep_best_stock_voice_refusal("Narrator Warm", true).find("No installed voice engine"),
            std::string::npos);
}

}  // namespace keep_best_repair

// Audio copies for private listening through `quillmere invoke`: which chapters are
// copied from which file, the tags ffmpeg wrote, the note beside a web page's copies, and
// the folder a title names.
namespace audio_copies {

// The length tells the test which source file a copy was made from, as the copy has another format
// and its bytes cannot be compared.
void tone(const fs::path& out, double seconds, int hz) {
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-f", "lavfi", "-i",
               "sine=frequency=" + std::to_string(hz) + ":duration=" + std::to_string(seconds), out.string()};
  auto r = run_process(spec);
  ASSERT_TRUE(r && r->success());
}

struct Probed {
  json tags;
  double seconds = 0;
  std::string codec;
};
Probed probe(const fs::path& mp3) {
  ProcessSpec spec;
  spec.argv = {init_ffprobe_path().string(), "-v", "error", "-show_entries", "format=duration:format_tags:stream=codec_name",
               "-of", "json", mp3.string()};
  auto r = run_process(spec);
  // A missing or unreadable file gives an empty result instead of an exception, so the caller's
  // comparison fails on a codec of "" or a length of 0 and names the value.
  if (!r || !r->success()) return {};
  json j = json::parse(r->out);
  // ffprobe writes the duration as a JSON string, hence stod. A file without tags has no "tags"
  // entry at all, so an empty object stands in and later lookups fall back to their defaults.
  return {j["format"].value("tags", json::object()), std::stod(j["format"]["duration"].get<std::string>()),
          j["streams"][0]["codec_name"]};
}

class AudioCopy : public test::InvokeStudio {
 protected:
  // An absent path is stored as NULL and not as empty text. The state is "generated" in each case,
  // even if the path leads to no file, so the commands have to look at the disk themselves.
  void set_audio(const std::string& chapter, const std::optional<fs::path>& raw, const std::optional<fs::path>& master) {
    exec("UPDATE chapters SET audio_raw_path=?1, audio_master_path=?2, state='generated' WHERE id=?3",
         {raw ? db::Value(raw->string()) : db::Value(nullptr), master ? db::Value(master->string()) : db::Value(nullptr),
          chapter});
  }
  test::TempDir dest_;
};

// The five chapters cover the choices: no audio at all, a recording only, a master newer than its
// recording, a master whose file is gone, and a recording whose file is gone. The first and the
// last are left out without failing the rest.
TEST_F(AudioCopy, NarratedChaptersBecomeTaggedMp3sFromTheirMasterElseTheirRecording) {
  std::string book = new_book("Storm / Book");
  fs::path dir = audio_dir(book);
  fs::create_directories(dir);
  add_chapter(book, 1, "Not narrated", "x");
  std::string two = add_chapter(book, 2, "Part One: The Storm / Arrival", "x");
  std::string three = add_chapter(book, 3, "Storm!", "x");
  std::string four = add_chapter(book, 4, "Lost master", "x");
  std::string five = add_chapter(book, 5, "Gone", "x");
  tone(dir / "two.wav", 1.0, 300);
  tone(dir / "three.wav", 1.0, 300);
  tone(dir / "four.wav", 2.0, 300);
  tone(dir / "three.mp3", 3.0, 300);  // newer than its recording: a master that counts
  // The time is set outright, two seconds after the recording's, because files written in quick
  // succession could get equal times and leave it open which is newer.
  fs::last_write_time(dir / "three.mp3", fs::last_write_time(dir / "three.wav") + std::chrono::seconds(2));
  set_audio(two, dir / "two.wav", std::nullopt);
  set_audio(three, dir / "three.wav", dir / "three.mp3");
  set_audio(four, dir / "four.wav", dir / "deleted.mp3");  // the master is gone: the recording is copied
  set_audio(five, dir / "deleted.wav", std::nullopt);

  json folder = ok("save_audio_copy", {{"projectId", book}, {"destDir", dest_.path().string()}});
  const fs::path out = dest_.path() / "Storm Book";
  EXPECT_EQ(folder, out.string());
  std::vector<std::string> names;
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Signs are dropped and the gaps closed: "Part One: The Storm / Arrival" becomes "Part One The
  // Storm Arrival". The number is the chapter's own, padded to two digits, so the skipped chapters
  // 1 and 5 leave gaps and the rest are not counted anew.
  EXPECT_EQ(names, (std::vector<std::string>{"02 Part One The Storm Arrival.mp3", "03 Storm.mp3", "04 Lost master.mp3"}));

  Probed p2 = probe(out / "02 Part One The Storm Arrival.mp3");
  EXPECT_EQ(p2.codec, "mp3");
  // The tags keep the title exactly as written, slash and colon included, since only file names
  // have to be simplified. The track number is not padded either.
  EXPECT_EQ(p2.tags.value("title", ""), "Part One: The Storm / Arrival");
  EXPECT_EQ(p2.tags.value("album", ""), "Storm / Book");
  EXPECT_EQ(p2.tags.value("artist", ""), "Ann Author");
  EXPECT_EQ(p2.tags.value("track", ""), "2");
  EXPECT_EQ(p2.tags.value("comment", ""), "Made with Quillmere.");
  EXPECT_NEAR(probe(out / "03 Storm.mp3").seconds, 3.0, 0.2);   // from the master
  EXPECT_NEAR(probe(out / "04 Lost master.mp3").seconds, 2.0, 0.2);  // from the recording

  // Saving again never replaces a file: the new copies are numbered beside the first ones.
  const std::string first = bytes(out / "03 Storm.mp3");
  // The second save returns the same folder, which shows that the numbering is done for each file
  // and not for the folder.
  EXPECT_EQ(ok("save_audio_copy", {{"projectId", book}, {"destDir", dest_.path().string()}}), out.string());
  EXPECT_EQ(bytes(out / "03 Storm.mp3"), first);
  EXPECT_NEAR(probe(out / "03 Storm (2).mp3").seconds, 3.0, 0.2);
  EXPECT_TRUE(fs::is_regular_file(out / "02 Part One The Storm Arrival (2).mp3"));
}

TEST_F(AudioCopy, TheUsersOwnFileOfTheSameNameIsKeptByteForByte) {
  std::string book = new_book("Storm");
  std::string one = add_chapter(book, 1, "Storm", "x");
  fs::create_directories(audio_dir(book));
  tone(audio_dir(book) / "one.wav", 1.0, 300);
  set_audio(one, audio_dir(book) / "one.wav", std::nullopt);
  const fs::path out = dest_.path() / "Storm";
  fs::create_directories(out);
  // The length is given because a string built from the bare literal would stop at the NUL after
  // 19 characters. 31 covers the 30 characters and the literal's own closing NUL.
  const std::string mine = std::string("the user's own file\0with a NUL", 31);
  for (const char* name : {"01 Storm.mp3", "01 Storm (2).mp3"}) ASSERT_TRUE(write_file(out / name, mine));

  EXPECT_EQ(ok("save_audio_copy", {{"projectId", book}, {"destDir", dest_.path().string()}}), out.string());
  EXPECT_EQ(bytes(out / "01 Storm.mp3"), mine);
  EXPECT_EQ(bytes(out / "01 Storm (2).mp3"), mine);
  // Both the plain name and (2) are taken, so the search for a free name has to go on to (3) and
  // not stop after one try.
  EXPECT_NEAR(probe(out / "01 Storm (3).mp3").seconds, 1.0, 0.2);
  // No working file is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);
}

// The source format "web" in the project row is what changes the label: the comment tag names the
// page's address instead of the program, and a text file with the same address is put beside the
// copies.
TEST_F(AudioCopy, AWebPageIsLabelledAPersonalCopyWithANote) {
  std::string book = new_book("Article");
  exec("UPDATE projects SET source_format='web', source_path='https://example.org/essay' WHERE id=?1", {book});
  std::string one = add_chapter(book, 1, "Essay", "x");
  fs::create_directories(audio_dir(book));
  tone(audio_dir(book) / "one.wav", 1.0, 300);
  set_audio(one, audio_dir(book) / "one.wav", std::nullopt);

  fs::path out = ok("save_audio_copy", {{"projectId", book}, {"destDir", dest_.path().string()}}).get<std::string>();
  EXPECT_EQ(probe(out / "01 Essay.mp3").tags.value("comment", ""),
            "Personal listening copy of https://example.org/essay. Not licensed for publishing or distribution.");
  EXPECT_EQ(bytes(out / kAboutThisAudio),
            "This audio was narrated from a web page for personal listening:\nhttps://example.org/essay\n\n"
            "The writing belongs to its author. Do not publish, sell, upload or share this audio without the author's "
            "permission.\n");
}

// None of these titles leaves a usable folder name, so the files go straight into the chosen
// folder. Each title gets its own parent folder, in which anything written outside "chosen" would
// be seen.
TEST_F(AudioCopy, ATitleOfDotsOrSignsStaysInTheChosenFolder) {
  for (const char* title : {"..", "...", "/../", "???"}) {
    SCOPED_TRACE(title);
    test::TempDir parent;
    fs::path chosen = parent.path() / "chosen";
    fs::create_directories(chosen);
    std::string book = new_book(title);
    std::string one = add_chapter(book, 1, "One", "x");
    fs::create_directories(audio_dir(book));
    tone(audio_dir(book) / "one.wav", 0.5, 300);
    set_audio(one, audio_dir(book) / "one.wav", std::nullopt);
    json answer = ok("save_audio_copy", {{"projectId", book}, {"destDir", chosen.string()}});
    // The slash at the end is what joining an empty name to a path gives, so the answer still
    // names the chosen folder itself.
    EXPECT_EQ(answer, chosen.string() + "/");
    EXPECT_TRUE(fs::exists(chosen / "01 One.mp3"));
    // Only "chosen" may be in the parent. A title of ".." used as it stands would have put the
    // copy there beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(parent.path()), fs::directory_iterator()), 1);
  }
}

TEST_F(AudioCopy, TheChosenFolderIsAFullPath) {
  std::string book = new_book();
  std::string one = add_chapter(book, 1, "One", "x");
  fs::create_directories(audio_dir(book));
  tone(audio_dir(book) / "one.wav", 0.5, 300);
  set_audio(one, audio_dir(book) / "one.wav", std::nullopt);
  const std::string refusal =
      "invalid args `destDir` for command `save_audio_copy`: Choose a folder by its full path (starting with / or "
      "~/)\n";
  // The book has a chapter with audio, so only the folder can be at fault. "~user/out" is in the
  // list because the tilde is accepted only when a slash follows it directly.
  for (const char* dest : {"", "relative/out", "./here", "~user/out"})
    EXPECT_EQ(refused("save_audio_copy", {{"projectId", book}, {"destDir", dest}}), refusal) << dest;
}

// The chapter exists but has no audio path, and the folder is a valid one. With no chapter to copy
// the command reports an error instead of returning an empty folder.
TEST_F(AudioCopy, NothingNarratedIsRefused) {
  std::string book = new_book();
  add_chapter(book, 1, "One", "x");
  EXPECT_EQ(refused("save_audio_copy", {{"projectId", book}, {"destDir", dest_.path().string()}}),
            std::string(kNoAudioToCopy) + "\n");
}

}  // namespace audio_copies

}  // namespace
}  // namespace qlm

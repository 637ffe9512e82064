/*
 * Drives the voice and cast commands against a new store in a temporary directory, then checks
 * both the JSON answers and the rows and files they leave. The first test opens its own state; the
 * others share a fixture that opens the state, registers the commands and creates a project, in
 * that order, before the test body runs. Requests pass through invoke_and_wait, wrapped by one
 * helper for expected successes and another for expected errors. Where a test plants rows or looks
 * behind the answers, it goes to the database directly while holding db_lock.
 */
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/store.hpp"
#include "db/studio_library.hpp"
#include "db/voice.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

TEST(VoiceCommands, StockFirstThenUserVoicesByName) {
  test::TempDir tmp;
  auto st = open_app_state(tmp.path(), read_config());
  ASSERT_TRUE(st);
  {
    // The guard lives only in this block, so db_lock is free again before the listing and the
    // command below use the same state.
    std::lock_guard lk((*st)->db_lock);
    // 'bella' is inserted before 'Zed' and both share the same created_at, so insertion order or a
    // case-blind sort would give bella, Zed. The expected Zed, bella can come from neither.
    ASSERT_TRUE((*st)->db.exec_batch(
        "INSERT INTO voices (id, name, source, engine, sample_path, is_stock, created_at, consent_confirmed_at) VALUES "
        "('u2', 'bella', 'user-cloned', 'chatterbox', '/v/u2.wav', 0, 't', 'c'),"
        "('u1', 'Zed', 'user-cloned', 'chatterbox', '/v/u1.wav', 0, 't', NULL)"));
  }
  auto voices = list_voices_rows(**st);
  ASSERT_TRUE(voices);
  std::vector<std::string> names;
  for (const auto& v : *voices) names.push_back(v.name);
  // Byte order within each group: upper-case names before lower-case ones.
  EXPECT_EQ(names, (std::vector<std::string>{"Character Bright", "Character Deep", "Narrator Neutral", "Narrator Warm",
                                             "Zed", "bella"}));
  // Four stock voices fill positions 0 to 3, so position 4 is the first user voice, Zed.
  EXPECT_FALSE(voices->at(4).is_stock);
  // Compares the whole dumped text, which pins the key order as well as the values, and shows the
  // stored 0 of is_stock leaving as false.
  EXPECT_EQ(json_dump(voice_to_json(voices->back())),
            R"({"id":"u2","name":"bella","source":"user-cloned","engine":"chatterbox","sample_path":"/v/u2.wav","is_stock":false,"created_at":"t","consent_confirmed_at":"c"})");
  commands::register_all_commands();
  auto answer = invoke_and_wait(st->get(), "list_voices", nlohmann::json::object());
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(nlohmann::json::parse(answer.json).size(), 6u);
}


// The voice and cast commands as the page calls them, on a fresh store.
class VoiceAndCast : public ::testing::Test {
 protected:
  // The store goes into a "data" subfolder so that files a test writes straight into tmp_ lie
  // outside the data directory. A failed ASSERT here makes gtest skip the test body, so the tests
  // can rely on state_ being set.
  void SetUp() override {
    auto st = open_app_state(tmp_.path() / "data", read_config());
    ASSERT_TRUE(st) << st.error().what();
    state_ = std::move(*st);
    commands::register_all_commands();
    project_ = call("create_project", {{"title", "Book"}, {"author", "A"}})["id"];
  }
  // For commands that should succeed. A failure is recorded with the command's name and its
  // answer, and a null value is returned; the EXPECT does not stop the test.
  nlohmann::json call(const std::string& name, const nlohmann::json& args) {
    auto a = invoke_and_wait(state_.get(), name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? nlohmann::json::parse(a.json) : nlohmann::json();
  }
  // For commands that should fail. The error arrives as a JSON string and is parsed, so callers
  // compare plain text without quotes or escapes. An unexpected success is recorded and gives an
  // empty string.
  std::string refused(const std::string& name, const nlohmann::json& args) {
    auto a = invoke_and_wait(state_.get(), name, args);
    EXPECT_FALSE(a.ok) << name;
    return a.ok ? "" : nlohmann::json::parse(a.json).get<std::string>();
  }
  // Finds an id by name through list_voices, so no test has to hold the id of a stock voice. The
  // first match wins, and an unknown name gives an empty string.
  std::string voice(const std::string& name) {
    for (const auto& v : call("list_voices", nlohmann::json::object()))
      if (v["name"] == name) return v["id"];
    return "";
  }
  // Takes db_lock itself, so the tests call it outside their own locked blocks. The table name is
  // joined into the text because SQLite binds values, not identifiers.
  int64_t count(const std::string& table) {
    std::lock_guard lk(state_->db_lock);
    return *state_->db.query_row("SELECT COUNT(*) FROM " + table, {}, [](db::Statement& s) { return s.int64(0); });
  }
  // Members are destroyed in reverse order of declaration: state_ goes before the directory its
  // store lives in. Keep tmp_ above it.
  test::TempDir tmp_;
  std::unique_ptr<AppState> state_;
  std::string project_;
};

TEST_F(VoiceAndCast, CreateVoiceNeedsConsentForASample) {
  const auto sample = tmp_.path() / "me.wav";
  ProcessSpec gen;
  // Makes a real mono recording of two seconds, so that the refusals below come from the missing
  // consent and not from an unusable sample.
  gen.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-f", "lavfi", "-i",
              "sine=frequency=220:sample_rate=44100:duration=2", "-ac", "1", sample.string()};
  ASSERT_TRUE(run_process(gen)->success());
  // An explicit null counts as no consent, just as false does.
  for (const auto& consent : {nlohmann::json(nullptr), nlohmann::json(false)}) {
    EXPECT_EQ(refused("create_voice", {{"name", "Me"}, {"samplePath", sample.string()}, {"consent", consent}}),
              kConsentRequired);
  }
  // The folder may be absent or empty, but no copy may have been left in it. The existence test
  // comes first because is_empty throws on a missing path.
  EXPECT_FALSE(std::filesystem::exists(state_->data_dir / "voices") &&
               !std::filesystem::is_empty(state_->data_dir / "voices"));

  // Consent is asked only for a recording: without samplePath, false is accepted and
  // consent_confirmed_at stays null.
  const auto plain = call("create_voice", {{"name", "Plain"}, {"consent", false}});
  EXPECT_EQ(plain["source"], "user-cloned");
  EXPECT_EQ(plain["engine"], "chatterbox");
  EXPECT_TRUE(plain["sample_path"].is_null());
  EXPECT_TRUE(plain["consent_confirmed_at"].is_null());
  EXPECT_EQ(plain["is_stock"], false);

  const auto cloned = call("create_voice", {{"name", "Me"}, {"samplePath", sample.string()}, {"consent", true}});
  const std::string id = cloned["id"];
  // The stored copy is named after the voice's id, not after the chosen file: me.wav becomes
  // <id>.wav under voices.
  EXPECT_EQ(cloned["sample_path"], (state_->data_dir / "voices" / (id + ".wav")).string());
  // Consent and creation carry the same timestamp.
  EXPECT_EQ(cloned["consent_confirmed_at"], cloned["created_at"]);
  // The fallbacks differ on purpose: if both reads failed, "a" against "b" would still fail the
  // check. Two seconds of 16-bit mono at 44100 Hz are about 176 KB, well under the 1 MiB limit.
  EXPECT_EQ(read_file(cloned["sample_path"].get<std::string>(), 1 << 20).value_or("a"), read_file(sample, 1 << 20).value_or("b"));
  EXPECT_TRUE(std::filesystem::exists(sample));

  // Withdrawing the voice takes the person's recording with it; the chosen file stays.
  EXPECT_TRUE(call("delete_voice", {{"voiceId", id}}).is_null());
  EXPECT_FALSE(std::filesystem::exists(state_->data_dir / "voices" / (id + ".wav")));
  EXPECT_TRUE(std::filesystem::exists(sample));
}

TEST_F(VoiceAndCast, OnlyAnAudioFileBecomesAVoiceSample) {
  ASSERT_TRUE(write_file(tmp_.path() / "fake.mp3", "ID3 not really audio"));
  ASSERT_TRUE(write_file(tmp_.path() / "notes.txt", std::string(5000, 'x')));
  // A directory with an audio suffix, so a check of the name alone would let it through.
  std::filesystem::create_directories(tmp_.path() / "folder.wav");
  // Covers text with an MP3-like start, plain text, a missing file, a directory, an endless
  // device, a system file, a relative path and a web address. They all get the same answer,
  // kSampleNotAudio, even though consent is given.
  const std::vector<std::string> refused_paths = {
      (tmp_.path() / "fake.mp3").string(), (tmp_.path() / "notes.txt").string(), (tmp_.path() / "missing.wav").string(),
      (tmp_.path() / "folder.wav").string(), "/dev/zero", "/etc/shadow", "relative.wav",
      "http://127.0.0.1:9/voice.wav",
  };
  // Taken before the attempts because a new store already holds the stock voices; the check is for
  // no change, not for zero.
  const int64_t before = count("voices");
  for (const auto& path : refused_paths)
    EXPECT_EQ(refused("create_voice", {{"name", "X"}, {"samplePath", path}, {"consent", true}}), kSampleNotAudio)
        << path;
  EXPECT_EQ(count("voices"), before);
  EXPECT_FALSE(std::filesystem::exists(state_->data_dir / "voices") &&
               !std::filesystem::is_empty(state_->data_dir / "voices"));
}

TEST_F(VoiceAndCast, DeleteVoiceTakesItsCastAlong) {
  // Both samplePath and consent may be left out altogether.
  const std::string id = call("create_voice", {{"name", "Me"}})["id"];
  const std::string other = call("create_project", {{"title", "B2"}, {"author", "A"}})["id"];
  // With saveToStudio this one call writes two rows, one in cast_assignments and one in
  // studio_cast. The next call adds a row for a second project, so the deletion has to reach
  // across projects.
  call("set_cast_assignment", {{"projectId", project_}, {"speaker", "Ann"}, {"voiceId", id}, {"saveToStudio", true}});
  call("set_cast_assignment", {{"projectId", other}, {"speaker", "Bob"}, {"voiceId", id}});
  {
    std::lock_guard lk(state_->db_lock);
    // The chapter is inserted by hand to give it the doomed voice as its own voice_id.
    ASSERT_TRUE(state_->db.execute(
        "INSERT INTO chapters (id, project_id, chapter_number, title, text_content, voice_id) VALUES ('c', ?1, 1, 't', 'x', ?2)",
        {project_, id}));
  }
  EXPECT_TRUE(call("delete_voice", {{"voiceId", id}}).is_null());
  EXPECT_EQ(count("cast_assignments"), 0);
  EXPECT_EQ(count("studio_cast"), 0);
  // Unlike the cast rows, the chapter survives and still names the deleted voice. Code reading a
  // chapter's voice_id must therefore expect an id that matches no voice.
  EXPECT_EQ(call("list_chapters", {{"projectId", project_}})[0]["voice_id"], id);
  // A second deletion of the same voice is an error, not a silent success.
  EXPECT_EQ(refused("delete_voice", {{"voiceId", id}}), "Query returned no rows");
  EXPECT_EQ(refused("delete_voice", {{"voiceId", voice("Narrator Warm")}}), kStockVoiceKept);
  EXPECT_FALSE(voice("Narrator Warm").empty());
}

TEST_F(VoiceAndCast, SetCastAnswersTheStoredRow) {
  const auto first = call("set_cast_assignment",
                          {{"projectId", project_}, {"speaker", "Narrator"}, {"voiceId", voice("Character Deep")}});
  const auto second = call("set_cast_assignment",
                           {{"projectId", project_}, {"speaker", "Narrator"}, {"voiceId", voice("Narrator Warm")}});
  // The update keeps the row's own id, and the answer says so.
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(second["voice_id"], voice("Narrator Warm"));
  EXPECT_EQ(second["project_id"], project_);
  const auto cast = call("list_cast", {{"projectId", project_}});
  ASSERT_EQ(cast.size(), 1u);
  // The answer equals the listed row in full, so the page can use it without listing again.
  EXPECT_EQ(cast[0], second);

  // Case-sensitive rows; listed in byte order.
  call("set_cast_assignment", {{"projectId", project_}, {"speaker", "narrator"}, {"voiceId", voice("Character Deep")}});
  call("set_cast_assignment", {{"projectId", project_}, {"speaker", "Zed"}, {"voiceId", voice("Character Deep")}});
  std::vector<std::string> speakers;
  for (const auto& a : call("list_cast", {{"projectId", project_}})) speakers.push_back(a["speaker"]);
  // Byte values decide: 'N' is 0x4E, 'Z' 0x5A and 'n' 0x6E, which puts "narrator" last and keeps
  // it apart from "Narrator".
  EXPECT_EQ(speakers, (std::vector<std::string>{"Narrator", "Zed", "narrator"}));
  // Listing does not check the project: an unknown id gives an empty array, not an error.
  EXPECT_EQ(call("list_cast", {{"projectId", "nobody"}}), nlohmann::json::array());
}

TEST_F(VoiceAndCast, RefusedCastWritesNothing) {
  const std::string deep = voice("Character Deep");
  // A speaker of spaces alone counts as missing. saveToStudio is set here so that the count of
  // studio_cast below also means something.
  EXPECT_EQ(refused("set_cast_assignment",
                    {{"projectId", project_}, {"speaker", "   "}, {"voiceId", deep}, {"saveToStudio", true}}),
            kSpeakerRequired);
  EXPECT_EQ(refused("set_cast_assignment", {{"projectId", "nobody"}, {"speaker", "Ann"}, {"voiceId", deep}}),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(refused("set_cast_assignment", {{"projectId", project_}, {"speaker", "Ann"}, {"voiceId", "nope"}}),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(count("cast_assignments"), 0);
  EXPECT_EQ(count("studio_cast"), 0);

  // With the studio: the studio entry is found again by speaker, whatever its case.
  call("set_cast_assignment", {{"projectId", project_}, {"speaker", " Ann "}, {"voiceId", deep}, {"saveToStudio", true}});
  const std::string warm = voice("Narrator Warm");
  // The first save used " Ann " and this one "ANN"; both reach one studio entry, which takes the
  // newer spelling and voice. The project's own cast is stricter and tells names apart by case.
  call("set_cast_assignment", {{"projectId", project_}, {"speaker", "ANN"}, {"voiceId", warm}, {"saveToStudio", true}});
  // Held to the end of the test, so any command call has to come before this line.
  std::lock_guard lk(state_->db_lock);
  auto row = state_->db.query_row("SELECT speaker, voice_id FROM studio_cast", {},
                                  [](db::Statement& s) { return s.text(0) + "|" + s.text(1); });
  EXPECT_EQ(row.value_or(""), "ANN|" + warm);
}

TEST_F(VoiceAndCast, StudioImportIsAllOrNothing) {
  const std::string deep = voice("Character Deep");
  {
    std::lock_guard lk(state_->db_lock);
    ASSERT_TRUE(state_->db.exec_batch(
        "INSERT INTO studio_lexicon (id, word, ipa_or_respell, created_at, updated_at) VALUES "
        "('l1', 'Aoife', 'EE-fa', 't', 't'), ('l2', 'Siobhan', 'shi-VAWN', 't', 't');"));
    ASSERT_TRUE(state_->db.execute(
        "INSERT INTO studio_cast (id, speaker, voice_id, created_at, updated_at) VALUES ('s1', 'Narrator', ?1, 't', 't')",
        {deep}));
  }
  // Gives the project a different voice for the same speaker, so the import meets a row it has to
  // replace.
  call("set_cast_assignment", {{"projectId", project_}, {"speaker", "Narrator"}, {"voiceId", voice("Narrator Warm")}});
  auto counts = call("import_studio_into_project", {{"projectId", project_}});
  // cast_copied counts the replaced row too: one studio entry for Narrator, one copied, although
  // the project already had that speaker.
  EXPECT_EQ(counts, (nlohmann::json{{"lexicon_copied", 2}, {"cast_copied", 1}}));
  EXPECT_EQ(call("list_cast", {{"projectId", project_}})[0]["voice_id"], deep);
  EXPECT_EQ(count("pronunciations"), 2);

  // An unknown project fails at its first row: nothing of the copy stays.
  EXPECT_EQ(refused("import_studio_into_project", {{"projectId", "nobody"}}), "FOREIGN KEY constraint failed");
  // Still the two rows of the first import: the refused one added none.
  EXPECT_EQ(count("pronunciations"), 2);
}

}  // namespace
}  // namespace qlm

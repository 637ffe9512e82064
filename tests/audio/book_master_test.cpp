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

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

void set_credits(test::Studio& s, const std::string& opening, const std::string& closing) {
  std::lock_guard lk(s.state().db_lock);
  ASSERT_TRUE(s.state().db.execute("UPDATE projects SET opening_credits=?1, closing_credits=?2 WHERE id=?3",
                                   {opening, closing, s.project_id()}));
}

std::string add_cloned_voice(test::Studio& s, const std::string& name, const std::string& sample) {
  std::string id = new_uuid();
  std::lock_guard lk(s.state().db_lock);
  auto r = s.state().db.execute(
      "INSERT INTO voices (id, name, source, engine, sample_path, is_stock, created_at) "
      "VALUES (?1,?2,'recorded','chatterbox',?3,0,?4)",
      {id, name, sample, now_rfc3339()});
  if (!r) ADD_FAILURE() << r.error().what();
  return id;
}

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
    SynthResponse r;
    r.ok = c.ok;
    r.engine = c.engine;
    r.cloned = c.cloned_answer;
    EXPECT_EQ(accept_credit_answer(r, c.cloned_narrator), c.accepted) << c.engine << c.cloned_answer;
  }
}

// A stock narrator and no voice engine: the chapters are mastered (one with a missing
// recording is passed over) and both credits are spoken by the system voice and mastered.
TEST(MasterProject, ChaptersAndSystemVoiceCredits) {
  test::Studio s;
  fs::path wav = s.dir() / "ch1.wav";
  test::flite_narration(wav, test::kNarrationText);
  std::string first = s.add_chapter(1, "Dawn", wav.string());
  std::string second = s.add_chapter(2, "Dusk", (s.dir() / "gone.wav").string());
  s.add_chapter(3, "Not yet narrated", std::nullopt);
  set_credits(s, "  Produced by the test studio.  ", "The end.");

  auto a = s.invoke("master_project", {{"projectId", s.project_id()}});
  ASSERT_TRUE(a.ok) << a.json;
  auto list = nlohmann::json::parse(a.json);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], first);
  EXPECT_EQ(list[0]["state"], "qc_pass");
  EXPECT_EQ(list[1]["id"], second);
  EXPECT_EQ(list[1]["state"], "generated");
  EXPECT_EQ(list[2]["state"], "split");
  EXPECT_EQ(names_in(s.masters()), (std::set<std::string>{"00_Opening_Credits.mp3", "00_Opening_Credits.wav",
                                                          "01_Dawn.mp3", "99_Closing_Credits.mp3",
                                                          "99_Closing_Credits.wav"}));
  // Spoken words plus a second of room tone before and two after.
  for (const char* credit : {"00_Opening_Credits.mp3", "99_Closing_Credits.mp3"}) {
    auto d = probe_duration(s.masters() / credit);
    ASSERT_TRUE(d) << credit << ": " << d.error().what();
    EXPECT_GT(*d, 3.5) << credit;
  }
}

// A cloned narrator: the engine's cloned answer is mastered; with no engine the credit is
// not replaced by another voice, its earlier master is removed and the command says so.
TEST(MasterProject, ClonedNarratorNeedsTheEngine) {
  test::Studio s;
  fs::path sample = s.dir() / "me.wav";
  test::flite_narration(sample, "This is my voice.");
  std::string voice = add_cloned_voice(s, "Me", sample.string());
  s.add_chapter(1, "Dawn", std::nullopt, voice);
  set_credits(s, "Read by me.", "");
  fs::create_directories(s.masters());
  const fs::path mp3 = s.masters() / "00_Opening_Credits.mp3";
  std::ofstream(mp3) << "a master of an earlier text";
  // What the engine would write for the request.
  fs::copy_file(sample, s.masters() / "00_Opening_Credits.wav");

  {
    std::string result = R"({"ok":true,"path":")" + (s.masters() / "00_Opening_Credits.wav").string() +
                         R"(","duration_seconds":1.5,"engine":"chatterbox","message":"","cloned":true})";
    test::CannedServer engine({R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}"});
    s.state().engine->port = engine.port();
    auto a = s.invoke("master_project", {{"projectId", s.project_id()}});
    ASSERT_TRUE(a.ok) << a.json;
    auto requests = engine.requests();
    ASSERT_EQ(requests.size(), 2u);  // the health check, then one synthesis
    auto req = nlohmann::json::parse(requests[1]);
    EXPECT_EQ(req["method"], "synthesize");
    EXPECT_EQ(req["params"]["text"], "Read by me.");
    EXPECT_EQ(req["params"]["voice_name"], "Me");
    EXPECT_EQ(req["params"]["reference_wav"], sample.string());
    EXPECT_EQ(req["params"]["model"], "nano");
    EXPECT_EQ(req["params"]["output_path"], (s.masters() / "00_Opening_Credits.wav").string());
    EXPECT_NE(*read_file(mp3, 64 << 20), "a master of an earlier text");
  }

  {
    // Running but unable to clone: the command says so with the engine's own reason, not
    // that the engine should be started.
    std::ofstream(mp3) << "a master of an earlier text";
    const std::string stock = R"({"ok":true,"path":")" + (s.masters() / "00_Opening_Credits.wav").string() +
                              R"(","duration_seconds":1.5,"engine":"flite","message":"stock voice","cloned":false})";
    const std::string refused =
        R"({"ok":false,"path":"","duration_seconds":0,"engine":"","message":"Voice cloning is not available here.","cloned":false})";
    struct Case {
      std::string result, reason;
    } cases[] = {
        {stock, "it cannot clone voices (flite spoke the text in a stock voice)"},
        {refused, "Voice cloning is not available here."},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.reason);
      test::CannedServer engine({R"({"jsonrpc":"2.0","id":1,"result":)" + c.result + "}"});
      s.state().engine->port = engine.port();
      const bool had_master = fs::exists(mp3);
      auto a = s.invoke("master_project", {{"projectId", s.project_id()}});
      ASSERT_FALSE(a.ok);
      EXPECT_EQ(nlohmann::json::parse(a.json),
                "Some credits are missing from the book: the opening credits could not be voiced (the voice engine "
                "could not speak them in the narrator's cloned voice \"Me\": " + c.reason + ")" +
                    (had_master ? ", so the earlier 00_Opening_Credits.mp3 was removed" : "") +
                    ". Master the book again once this is fixed.");
      EXPECT_FALSE(fs::exists(mp3));
    }
  }

  std::ofstream(mp3) << "a master of an earlier text";
  s.state().engine->port = test::closed_port();
  auto b = s.invoke("master_project", {{"projectId", s.project_id()}});
  ASSERT_FALSE(b.ok);
  EXPECT_EQ(nlohmann::json::parse(b.json),
            "Some credits are missing from the book: the opening credits could not be voiced (the voice engine did "
            "not speak them in the narrator's cloned voice \"Me\"; start the voice engine), so the earlier "
            "00_Opening_Credits.mp3 was removed. Master the book again once this is fixed.");
  EXPECT_FALSE(fs::exists(mp3));
}

TEST(MasterProject, NoChaptersMeansNoNarrator) {
  test::Studio s;
  set_credits(s, "Opening.", "Closing.");
  fs::create_directories(s.masters());
  std::ofstream(s.masters() / "99_Closing_Credits.mp3") << "old";
  // No chapters, so no narrator: the answer is the empty chapter list, and a credit master
  // of an earlier text still goes.
  auto a = s.invoke("master_project", {{"projectId", s.project_id()}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "[]");
  EXPECT_TRUE(names_in(s.masters()).empty());

  // Credits that are both empty: nothing to voice, nothing reported.
  set_credits(s, "", " ");
  auto b = s.invoke("master_project", {{"projectId", s.project_id()}});
  ASSERT_TRUE(b.ok) << b.json;
  EXPECT_EQ(b.json, "[]");

  auto c = s.invoke("master_project", {{"projectId", "no-such-project"}});
  ASSERT_FALSE(c.ok);
  EXPECT_EQ(c.json, "\"Query returned no rows\"");
}

}  // namespace
}  // namespace qlm

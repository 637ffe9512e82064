// The manuscript check on request and the project's report, as the page reaches them:
// through `quillmere invoke`, with a stand-in voice engine doing the recognition.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../faithfulness/stand_in_engine.hpp"
#include "db/sqlite.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const char* kText = "The boat left at dawn.\n\nGulls followed it out.\n\nMartha watched from the wall.";

class InvokeChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The project comes first because add_chapter stores its id in every chapter row. Settings are
    // read, changed in one field and sent back whole, so the other values survive the update.
    book = ok("create_project", {{"title", "Book"}, {"author", "A"}})["id"];
    auto settings = ok("get_settings");
    settings["sidecar_port"] = engine.port();
    ok("update_settings", {{"settings", settings}});
    recording = home.path() / "01.wav";
    // Four bytes are enough for a recording here, as the recognised words come from the engine's
    // fixed text and not from the sound.
    ASSERT_TRUE(write_file(recording, "RIFF"));
  }
  json ok(const std::string& name, const json& args = json::object()) { return test::invoke_ok(home.path(), name, args); }
  std::string refused(const std::string& name, const json& args) { return test::invoke_refused(home.path(), name, args); }
  // Keeps the answer as text, where ok hands back parsed JSON. Key order and number spelling, such
  // as 0.0 against 0, can then be compared exactly; only trailing newlines are dropped.
  std::string raw(const std::string& name, const json& args) {
    auto out = test::run_invoke(home.path(), name, args.dump());
    EXPECT_EQ(out.exit_code, 0) << name << ": " << out.err;
    while (!out.out.empty() && out.out.back() == '\n') out.out.pop_back();
    return out.out;
  }
  db::Connection& db() {
    // Opened on first use and then kept for the rest of the test. SetUp has already run commands
    // against this data directory by the time a test body gets here.
    if (!conn.raw()) {
      conn = std::move(*db::Connection::open((test::data_dir_for(home.path()) / "studio.db").string()));
      // SQLite applies this setting per connection, so it must be repeated here for the inserts
      // below to be held to their foreign keys.
      EXPECT_TRUE(conn.exec_batch("PRAGMA foreign_keys=ON"));
    }
    return conn;
  }
  std::string scalar(const std::string& sql) {
    auto v = db().query_row(sql, {}, [](const db::Statement& st) -> Result<std::string> { return st.text(0); });
    EXPECT_TRUE(v) << sql;
    return v.value_or("");
  }
  // A chapter with its three passages.
  std::string add_chapter(int number, std::optional<std::string> audio) {
    const std::string id = "ch-" + std::to_string(number);
    EXPECT_TRUE(db().execute("INSERT INTO chapters (id, project_id, chapter_number, title, text_content, state, "
                             "audio_raw_path) VALUES (?1, ?2, ?3, ?4, ?5, 'generated', ?6)",
                             {id, book, int64_t{number}, "Chapter " + std::to_string(number), kText,
                              db::opt_text(audio)}));
    // These are the paragraphs of kText in order, so passages and chapter text agree. Chapter 1
    // gets span ids ch-1-s0 to ch-1-s2, which the expected answers spell out.
    const char* passages[] = {"The boat left at dawn.", "Gulls followed it out.", "Martha watched from the wall."};
    for (int64_t i = 0; i < 3; ++i)
      EXPECT_TRUE(db().execute("INSERT INTO spans (id, chapter_id, span_index, text_content) VALUES (?1, ?2, ?3, ?4)",
                               {id + "-s" + std::to_string(i), id, i, passages[i]}));
    return id;
  }

  // Members are destroyed in reverse order: the connection closes before the temporary home is
  // removed, and the engine goes last.
  test::StandInEngine engine{"the boat left at dawn gulls followed it out martha watched from the wall", 0ms};
  test::TempDir home;
  std::string book;
  fs::path recording;
  db::Connection conn;
};

TEST_F(InvokeChecks, RefusalsChangeNothing) {
  add_chapter(1, std::nullopt);
  EXPECT_EQ(refused("verify_chapter", {{"chapterId", "ch-1"}}),
            "Generate chapter audio before checking it against the manuscript\n");
  EXPECT_EQ(refused("verify_chapter", {{"chapterId", "nope"}}), "Query returned no rows\n");
  // Neither refusal may leave a check behind, whether the chapter lacks audio or does not exist.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM chapter_qc"), "0");
}

TEST_F(InvokeChecks, AVerifiedChapterIsAnsweredAndReported) {
  const std::string id = add_chapter(1, recording.string());
  add_chapter(2, std::nullopt);  // never checked: left out of the report
  const std::string answer = raw("verify_chapter", {{"chapterId", id}});
  // The title is empty in this direct answer, although the row holds "Chapter 1"; the report
  // further down does carry it.
  EXPECT_EQ(answer,
            R"({"chapter_id":"ch-1","chapter_number":1,"title":"","summary":"Ch. 1 matches the manuscript","mean_wer":0.0,)"
            R"("failing_span_count":0,"names_wrong":0,"missing_sentence_count":0,"passed":true,"asr_engine":"stand-in",)"
            R"("spans":[{"span_id":"ch-1-s0","span_index":0,"wer":0.0,"passed":true,"fail_reasons":[],"missing_sentences":[],)"
            R"("missing_sentence_at":[],"lexicon_hits":[]},{"span_id":"ch-1-s1","span_index":1,"wer":0.0,"passed":true,)"
            R"("fail_reasons":[],"missing_sentences":[],"missing_sentence_at":[],"lexicon_hits":[]},{"span_id":"ch-1-s2",)"
            R"("span_index":2,"wer":0.0,"passed":true,"fail_reasons":[],"missing_sentences":[],"missing_sentence_at":[],)"
            R"("lexicon_hits":[]}]})");
  // A second check replaces the first one's rows. The counts stay at one chapter, three passages
  // and one studio row, where appending would give 2 6 2.
  ok("verify_chapter", {{"chapterId", id}});
  EXPECT_EQ(scalar("SELECT COUNT(*) || ' ' || (SELECT COUNT(*) FROM span_qc) || ' ' || (SELECT COUNT(*) FROM "
                   "studio_qc) FROM chapter_qc"),
            "1 3 1");

  const json report = ok("get_faithfulness_report", {{"projectId", book}});
  ASSERT_EQ(report["chapters"].size(), 1u);
  EXPECT_EQ(report["chapters"][0]["title"], "Chapter 1");
  // The overall summary speaks of the chapters only when recognition is reported available, so it
  // is compared only then; the chapter entries are expected either way.
  if (report["asr_available"]) {
    EXPECT_EQ(report["summary"], "All checked chapters match the manuscript.");
    EXPECT_FALSE(report.contains("asr_error"));
  }
}

TEST_F(InvokeChecks, TheEnginesSectionFlagsFoldIntoTheVerdict) {
  const std::string id = add_chapter(1, recording.string());
  // The flags sit beside 01.wav under the same stem. Sections pair with passages by text, not by
  // id: section 0 holds the second passage, so the flag lands on spans[1]. Section 1 is not
  // flagged, so its reason "fine" is ignored.
  ASSERT_TRUE(write_file(home.path() / "01.section-qc.json",
                         R"({"sections":[{"id":0,"flagged":true,"reasons":["clipped audio"],"text":"Gulls followed it out."},)"
                         R"({"id":1,"flagged":false,"reasons":["fine"],"text":"The boat left at dawn."}]})"));
  ok("verify_chapter", {{"chapterId", id}});
  const json report = ok("get_faithfulness_report", {{"projectId", book}});
  ASSERT_EQ(report["chapters"].size(), 1u);
  const json& chapter = report["chapters"][0];
  // The words still match, so the summary says so, yet one flagged section is enough to fail its
  // passage and with it the chapter.
  EXPECT_EQ(chapter["summary"], "Ch. 1 matches the manuscript · 1 section flagged at generate");
  EXPECT_EQ(chapter["failing_span_count"], 1);
  EXPECT_FALSE(chapter["passed"]);
  EXPECT_EQ(chapter["spans"][1]["fail_reasons"], json::array({"clipped audio"}));
  EXPECT_TRUE(chapter["spans"][0]["passed"]);
  if (report["asr_available"]) {
    // With a single checked chapter that has something to report, the project's summary is that
    // chapter's own line.
    EXPECT_EQ(report["summary"], chapter["summary"]);
  }
  EXPECT_EQ(scalar("SELECT flags_json FROM studio_qc"), R"(["1 section flagged at generate"])");
}

TEST_F(InvokeChecks, AProjectWithoutChecksSaysSo) {
  const json report = ok("get_faithfulness_report", {{"projectId", book}});
  EXPECT_EQ(report["chapters"], json::array());
  if (report["asr_available"]) {
    EXPECT_EQ(report["summary"],
              "No faithfulness check yet. Generate a chapter, then this panel scores it against the manuscript.");
  } else {
    EXPECT_EQ(report["summary"], report["asr_error"]);
  }
  // An unknown project is answered with an empty list, not refused.
  EXPECT_EQ(ok("get_faithfulness_report", {{"projectId", "unknown"}})["chapters"], json::array());
}

}  // namespace
}  // namespace qlm

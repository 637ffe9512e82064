// The chapter split of a project: which text it reads, which way it splits, and what it
// leaves in the store (chapters, spans, credits, cast), with the model gateway on loopback.
#include "manuscript/split_chapters.hpp"

#include <gtest/gtest.h>

#include "db/cast.hpp"
#include "db/chapter.hpp"
#include "db/project.hpp"
#include "db/span.hpp"
#include "db/store.hpp"
#include "db/voice.hpp"
#include "llm/llm_test_support.hpp"
#include "manuscript/manuscript_fixture.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/config.hpp"

namespace qlm::manuscript {
namespace {

namespace fs = std::filesystem;

class SplitProject : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_app_state(dir_.path() / "data", read_config());
    ASSERT_TRUE(s) << s.error().what();
    state_ = std::move(*s);
    auto p = create_project(*state_, "Harbour Lights", "Ann Lee", std::nullopt, std::nullopt);
    ASSERT_TRUE(p);
    project_ = p->id;
    folder_ = *project_dir(*state_, project_);
    options_.find_tool = [] { return std::optional<fs::path>(); };
    options_.gateway.retry_pause = std::chrono::milliseconds(0);
  }
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    std::lock_guard lk(state_->db_lock);
    auto r = state_->db.execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  std::string one(const std::string& sql, const std::vector<db::Value>& params) {
    std::lock_guard lk(state_->db_lock);
    auto r = state_->db.query_row(sql, params, [](db::Statement& s) { return s.text(0); });
    return r ? *r : "<" + r.error().what() + ">";
  }
  void write(const std::string& name, const std::string& bytes) { ASSERT_TRUE(write_file(folder_ / name, bytes)); }
  void imported_as(const std::string& format) {
    exec("UPDATE projects SET source_format=?1 WHERE id=?2", {format, project_});
  }
  Result<llm::SplitOutcome> split() { return split_project_chapters(*state_, project_, options_); }
  std::vector<Chapter> chapters() { return load_chapters(*state_, project_).value_or(std::vector<Chapter>{}); }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& c : chapters()) out.push_back(c.title);
    return out;
  }
  std::map<std::string, std::string> cast() {
    std::map<std::string, std::string> out;
    auto voices = list_voices_rows(*state_);
    for (const auto& a : list_cast(*state_, project_).value_or(std::vector<CastAssignment>{})) {
      std::string name = a.voice_id;
      for (const auto& v : *voices)
        if (v.id == a.voice_id) name = v.name;
      out[a.speaker] = name;
    }
    return out;
  }
  std::string voice_id(const std::string& name) { return one("SELECT id FROM voices WHERE name=?1", {name}); }
  // The gateway answers every request with `content` as the model's message.
  void gateway_answers(const std::string& content) {
    server_.http().Post("/v1/chat/completions", [content, this](const httplib::Request&, httplib::Response& res) {
      ++gateway_calls_;
      res.set_content(Json{{"choices", Json::array({Json{{"message", Json{{"content", content}}}}})}}.dump(),
                      "application/json");
    });
    server_.start();
    state_->config.gateway_api_key = "test-key";
    MutexLock lk(state_->settings_lock);
    state_->settings.helvaner_base_url = server_.url();
    state_->settings.helvaner_model = "fake-model";
  }

  test::ScopedEnv cleared_{test::cleared_llm_env()};
  test::LoopbackServer server_;
  std::atomic<int> gateway_calls_{0};
  test::TempDir dir_;
  std::unique_ptr<AppState> state_;
  std::string project_;
  fs::path folder_;
  llm::GenerateOptions options_;
};

const std::string kPlainBook =
    "It was a dark night on the quay.\n\nThe lamps swung in the wind.\n\n"
    "Then morning broke over the harbour.\n\nAnn said nothing at all.";

TEST_F(SplitProject, WithoutManuscriptTextItAsksForAnImport) {
  auto r = split();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), kImportBeforeSplit);
  write("manuscript.txt", "bad \xff bytes");
  EXPECT_EQ(split().error().what(), kImportBeforeSplit);
  EXPECT_EQ(split_project_chapters(*state_, "no-such-project", options_).error().what(), "Query returned no rows");
}

TEST_F(SplitProject, HeadingSplitWritesChaptersSpansCreditsAndStatus) {
  write("manuscript.txt",
        "# Chapter 1\nIt was a dark night.\n\nThe lamps swung.\n\n\nA dog barked twice.\n"
        "# Chapter 2\nMorning broke over the harbour.\n"
        "# Index\nalpha beta gamma");
  auto r = split();
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->method, "table of contents; not narrated: Index");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Chapter 1", "Chapter 2"}));
  auto list = chapters();
  EXPECT_EQ(list[0].state, "split");
  EXPECT_EQ(list[0].spoken_header, "Chapter 1");
  // Three paragraphs, three passages.
  EXPECT_EQ(list[0].text_content, "It was a dark night.\n\nThe lamps swung.\n\nA dog barked twice.");
  auto spans = load_spans(*state_, list[0].id);
  ASSERT_TRUE(spans);
  ASSERT_EQ(spans->size(), 3u);
  EXPECT_EQ((*spans)[2].text_content, "A dog barked twice.");
  EXPECT_EQ(one("SELECT status FROM projects WHERE id=?1", {project_}), "split");
  EXPECT_EQ(one("SELECT opening_credits FROM projects WHERE id=?1", {project_}),
            "Harbour Lights, written by Ann Lee. Narrated with digital voice assistance.");
  EXPECT_EQ(one("SELECT closing_credits FROM projects WHERE id=?1", {project_}),
            "This has been Harbour Lights, written by Ann Lee. Thank you for listening.");
  // Only "Narrator" was found: it gets "Narrator Warm".
  EXPECT_EQ(cast(), (std::map<std::string, std::string>{{"Narrator", "Narrator Warm"}}));
}

TEST_F(SplitProject, RunningItAgainReplacesChaptersAndTheirSpans) {
  write("manuscript.txt", "# First\nOne two three four.\n# Second\nFive six seven eight.");
  ASSERT_TRUE(split());
  const std::string old_id = chapters()[0].id;
  write("manuscript.txt", "# Only\nNine ten eleven twelve.");
  ASSERT_TRUE(split());
  EXPECT_EQ(titles(), (std::vector<std::string>{"Only"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM spans WHERE chapter_id=?1", {old_id}), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM spans", {}), "1");
}

TEST_F(SplitProject, AFailedWriteKeepsTheOldChapters) {
  write("manuscript.txt", "# First\nOne two three four.");
  ASSERT_TRUE(split());
  exec("CREATE TRIGGER refuse_spans BEFORE INSERT ON spans BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  exec("UPDATE projects SET status='imported' WHERE id=?1", {project_});
  write("manuscript.txt", "# Other\nFive six seven eight.");
  auto r = split();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "disk full");
  EXPECT_EQ(titles(), (std::vector<std::string>{"First"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM spans", {}), "1");
  EXPECT_EQ(one("SELECT status FROM projects WHERE id=?1", {project_}), "imported");
}

TEST_F(SplitProject, ReReadsTheCopyOfTheFormatLastImported) {
  write("manuscript.epub", test::small_epub(test::dc_metadata("T", "A")));
  write("manuscript.pdf", test::small_pdf());
  write("manuscript.txt", "stale text of an older import");
  imported_as("epub");
  ASSERT_TRUE(split());
  EXPECT_EQ(read_file(folder_ / "manuscript.txt", 1 << 20).value_or(""), test::kSmallEpubText);
  EXPECT_EQ(titles(), (std::vector<std::string>{"The Storm"}));  // "Calm came." is under three words

  imported_as("pdf");
  ASSERT_TRUE(split());
  EXPECT_EQ(read_file(folder_ / "manuscript.txt", 1 << 20).value_or(""), test::kSmallPdfText);

  // A Markdown file imported after the EPUB: the old EPUB copy must not come back.
  write("manuscript.txt", "# Fresh\nThe newer text of the book.");
  imported_as("md");
  ASSERT_TRUE(split());
  EXPECT_EQ(read_file(folder_ / "manuscript.txt", 1 << 20).value_or(""), "# Fresh\nThe newer text of the book.");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Fresh"}));
}

TEST_F(SplitProject, VerbatimModelSplitIsTaken) {
  gateway_answers(
      R"({"chapters":[{"title":"Night","text":"It was a dark night on the quay.\n\nThe lamps swung in the wind."},)"
      R"({"title":"Morning","text":"Then morning broke over the harbour.\n\nAnn said nothing at all."}],)"
      R"("speakers":["narrator","Ann","ANN"," "],"opening_credits":"Hello.","closing_credits":"Bye."})");
  write("manuscript.txt", kPlainBook);
  auto r = split();
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(gateway_calls_, 1);
  EXPECT_EQ(r->method, "helvaner:fake-model");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Night", "Morning"}));
  EXPECT_EQ(r->speakers, (std::vector<std::string>{"narrator", "Ann", "ANN", " "}));
  EXPECT_EQ(one("SELECT opening_credits FROM projects WHERE id=?1", {project_}), "Hello.");
  ASSERT_EQ(chapters().size(), 2u);
  // The model kept the blank-line paragraphs: two spans per chapter.
  EXPECT_EQ(load_spans(*state_, chapters()[1].id)->size(), 2u);
  EXPECT_EQ(cast(), (std::map<std::string, std::string>{{"Ann", "Narrator Warm"}, {"Narrator", "Narrator Warm"}}));
}

TEST_F(SplitProject, ParaphrasedModelSplitFallsToTheHeuristic) {
  gateway_answers(
      R"({"chapters":[{"title":"Night","text":"The quay was dark that night."},)"
      R"({"title":"Morning","text":"Morning broke."}]})");
  write("manuscript.txt", kPlainBook);
  auto r = split();
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_GE(gateway_calls_, 1);
  EXPECT_EQ(r->method, "heuristic");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Opening"}));
  EXPECT_EQ(r->speakers, (std::vector<std::string>{"Narrator", "Ann"}));
}

TEST_F(SplitProject, HeadingsAreFinalWithoutAskingTheModel) {
  gateway_answers(R"({"chapters":[{"title":"x","text":"x"}]})");
  write("manuscript.txt", "  # lower heading\nIt was a dark night on the quay.");
  auto r = split();
  ASSERT_TRUE(r);
  EXPECT_EQ(gateway_calls_, 0);
  EXPECT_TRUE(r->method.starts_with("table of contents")) << r->method;
}

TEST_F(SplitProject, CastKeepsExistingVoicesAndCopiesTheStudioCast) {
  exec("INSERT INTO cast_assignments (id, project_id, speaker, voice_id) VALUES ('c1', ?1, 'narrator', ?2)",
       {project_, voice_id("Character Deep")});
  exec("INSERT INTO studio_cast (id, speaker, voice_id, created_at, updated_at) VALUES ('s1', 'ANN', ?1, 't', 't')",
       {voice_id("Character Bright")});
  write("manuscript.txt", "Ann said hello to the sea.\n\nBob asked why it was so dark.");
  ASSERT_TRUE(split());
  EXPECT_EQ(cast(), (std::map<std::string, std::string>{
                        {"Ann", "Character Bright"}, {"Bob", "Narrator Warm"}, {"narrator", "Character Deep"}}));
}

TEST_F(SplitProject, WithoutVoicesNobodyIsCast) {
  exec("DELETE FROM voices");
  write("manuscript.txt", "Ann said hello to the sea.");
  auto r = split();
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(chapters().size(), 1u);
  EXPECT_TRUE(cast().empty());
}

TEST_F(SplitProject, WhiteSpaceLeavesTheProjectWithoutChapters) {
  write("manuscript.txt", "# Old\nOne two three four.");
  ASSERT_TRUE(split());
  write("manuscript.txt", "  \n\n  ");
  auto r = split();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "heuristic");
  EXPECT_TRUE(chapters().empty());
}

TEST(SplitOutcomeJson, KeysInOrderWithWholeChapters) {
  llm::SplitOutcome o;
  o.chapters.push_back(llm::SplitChapter{"id1", "p", 1, "One", "Chapter 1", "Text.", "split"});
  o.opening_credits = "Hi.";
  o.closing_credits = "Bye.";
  o.speakers = {"Narrator", "ann"};
  o.method = "heuristic";
  const Json j = split_outcome_to_json(o);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"chapters", "opening_credits", "closing_credits", "speakers", "method"}));
  EXPECT_EQ(j["chapters"][0].size(), 16u);
  EXPECT_EQ(j["chapters"][0]["chapter_number"], 1);
  EXPECT_TRUE(j["chapters"][0]["audio_raw_path"].is_null());
  EXPECT_EQ(j["speakers"], Json({"Narrator", "ann"}));
}

}  // namespace
}  // namespace qlm::manuscript

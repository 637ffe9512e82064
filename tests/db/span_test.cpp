/*
 * Checks how chapter text is cut into passages and how those passages are stored, read back,
 * marked as generated and written as JSON. The splitter tests need no database. The SpanStore
 * tests pass the splitter's result to insert_span and read it again with load_spans, under a
 * project and chapter that the fixture makes first.
 */
#include "db/span.hpp"

#include <gtest/gtest.h>

#include "db/project.hpp"
#include "db/store.hpp"
#include "test_support.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

std::vector<std::string> texts(const std::vector<Span>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans) out.push_back(s.text_content);
  return out;
}

TEST(SplitTextIntoSpans, BlankLineParagraphs) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> passages;
  };
  const std::string nbsp = "\u00A0";
  // A no-break space takes two bytes in UTF-8, so this is 600 characters in 1200 bytes. The
  // expected cut of 500 and 100 comes out only when characters are counted, not bytes.
  std::string nbsp600;
  for (int i = 0; i < 600; ++i) nbsp600 += nbsp;
  std::string nbsp500, nbsp100;
  for (int i = 0; i < 500; ++i) nbsp500 += nbsp;
  for (int i = 0; i < 100; ++i) nbsp100 += nbsp;
  // Text is cut at two adjacent line feeds and each piece is trimmed: "a\n\n\nb" gives "a" and
  // "\nb", which trims to "b". CR LF breaks never put two line feeds side by side. The cut at 500
  // applies only to text that is nothing but white space, so 1200 spaces give 500, 500 and 200
  // while 40000 letters stay whole.
  const std::vector<Case> cases = {
      {"two then four line feeds", "One.\n\nTwo.\n\n\n\nThree.", {"One.", "Two.", "Three."}},
      {"three line feeds leave the third with the next piece", "a\n\n\nb", {"a", "b"}},
      {"white-space pieces use no index", "  First para.  \n\n   \n\n Second para. ", {"First para.", "Second para."}},
      {"CR LF paragraph breaks are not cut", "One.\r\n\r\nTwo.", {"One.\r\n\r\nTwo."}},
      {"no-break spaces are trimmed", nbsp + "Hi" + nbsp, {"Hi"}},
      {"white space alone is cut in 500s", std::string(1200, ' '),
       {std::string(500, ' '), std::string(500, ' '), std::string(200, ' ')}},
      {"three spaces are one passage", "   ", {"   "}},
      {"counted in code points", nbsp600, {nbsp500, nbsp100}},
      {"a long paragraph is never cut", std::string(40000, 'a'), {std::string(40000, 'a')}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    auto spans = split_text_into_spans("ch", c.text);
    EXPECT_EQ(texts(spans), c.passages) << c.what;
    for (size_t i = 0; i < spans.size(); ++i) {
      // Indexes count the passages kept, so a dropped blank piece leaves no gap.
      EXPECT_EQ(spans[i].span_index, static_cast<int32_t>(i));
      EXPECT_EQ(spans[i].chapter_id, "ch");
      EXPECT_EQ(spans[i].speaker, "Narrator");
      EXPECT_EQ(spans[i].state, "pending");
      EXPECT_FALSE(spans[i].voice_id);
      EXPECT_FALSE(spans[i].audio_path);
      // The length of a UUID written with its hyphens.
      EXPECT_EQ(spans[i].id.size(), 36u);
    }
  }
}

class SpanStore : public ::testing::Test {
 protected:
  // The chapter goes in by plain SQL with the fixed id 'ch', which the spans of each test then
  // name as their chapter.
  void SetUp() override {
    auto s = open_database(dir_.path() / "data", read_config());
    ASSERT_TRUE(s) << s.error().what();
    state_ = std::move(*s);
    auto p = create_project(*state_, "Book", "Author", std::nullopt, std::nullopt);
    ASSERT_TRUE(p);
    std::lock_guard lk(state_->db_lock);
    ASSERT_TRUE(state_->db.execute("INSERT INTO chapters (id, project_id, chapter_number, title, text_content) "
                                   "VALUES ('ch', ?1, 1, 'One', 'x')",
                                   {p->id}));
  }
  test::TempDir dir_;
  // Declared after dir_ so that it is destroyed first, closing the database before the folder
  // object goes.
  std::unique_ptr<AppState> state_;
};

TEST_F(SpanStore, InsertLoadMarkAndJson) {
  auto spans = split_text_into_spans("ch", "First.\n\nSecond.");
  ASSERT_TRUE(insert_span(*state_, spans));
  auto loaded = load_spans(*state_, "ch");
  ASSERT_TRUE(loaded) << loaded.error().what();
  EXPECT_EQ(texts(*loaded), (std::vector<std::string>{"First.", "Second."}));
  ASSERT_TRUE(mark_span_generated(*state_, "/audio/01.wav", (*loaded)[1]));
  // An id that matches no row is not an error; the checks below show that it changed nothing.
  ASSERT_TRUE(mark_span_generated(*state_, "/audio/01.wav", Span{.id = "no-such-span"}));
  loaded = load_spans(*state_, "ch");
  EXPECT_EQ((*loaded)[0].state, "pending");
  EXPECT_EQ((*loaded)[1].state, "generated");
  EXPECT_EQ((*loaded)[1].audio_path, "/audio/01.wav");
  // Compares the exact text, so key order and the null for an unset voice are part of the format.
  EXPECT_EQ(spans_to_json({(*loaded)[1]}).dump(),
            R"([{"id":")" + (*loaded)[1].id +
                R"(","chapter_id":"ch","span_index":1,"text_content":"Second.","speaker":"Narrator","voice_id":null,)"
                R"("audio_path":"/audio/01.wav","state":"generated"}])");
  EXPECT_EQ(spans_to_json({}).dump(), "[]");
  EXPECT_TRUE(load_spans(*state_, "no-such-chapter")->empty());
}

TEST_F(SpanStore, AMistypedRowFailsTheWholeRead) {
  ASSERT_TRUE(insert_span(*state_, split_text_into_spans("ch", "Fine.")));
  {
    std::lock_guard lk(state_->db_lock);
    // SQLite keeps 'one' as text even in an integer column, so the insert works and the bad type
    // shows only on reading. The good passage is then not returned either.
    ASSERT_TRUE(state_->db.execute("INSERT INTO spans (id, chapter_id, span_index, text_content, state) "
                                   "VALUES ('bad', 'ch', 'one', 'x', 'pending')"));
  }
  EXPECT_FALSE(load_spans(*state_, "ch"));
}

TEST_F(SpanStore, AFailedInsertStopsAtTheFirstError) {
  auto spans = split_text_into_spans("ch", "A.\n\nB.\n\nC.");
  spans[1].id = spans[0].id;  // primary key clash on the second
  EXPECT_FALSE(insert_span(*state_, spans));
  // Rows are not undone together: "A." stays, "B." clashes, and "C." is never tried, or the count
  // would be 2.
  EXPECT_EQ(load_spans(*state_, "ch")->size(), 1u);
}

}  // namespace
}  // namespace qlm

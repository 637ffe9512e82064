// The engine's section flags: the file beside a recording, and the flagged sections folded
// into a stored check's records.
#include "faithfulness/section_flags.hpp"

#include <gtest/gtest.h>

#include "check_fixture.hpp"
#include "records_fixture.hpp"
#include "util/files.hpp"

namespace qlm::faithfulness {
namespace {

namespace fs = std::filesystem;
using fixtures::failing;
using fixtures::Records;

TEST(SectionFileName, SitsBesideTheRecording) {
  struct Case {
    const char* recording;
    const char* file;
  };
  // The last extension alone is replaced, so "01.take.wav" keeps ".take", and a leading dot does
  // not start an extension. A path without a file name, or with one that is not valid UTF-8, falls
  // back to the name "chapter".
  const Case cases[] = {
      {"audio/chapter_03.wav", "audio/chapter_03.section-qc.json"},
      {"audio/01.take.wav", "audio/01.take.section-qc.json"},
      {"audio/.hidden", "audio/.hidden.section-qc.json"},
      {"audio/plain", "audio/plain.section-qc.json"},
      {"audio/", "audio/chapter.section-qc.json"},
      {"audio/\xff\xfe.wav", "audio/chapter.section-qc.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(section_qc_json_path(c.recording).string(), c.file) << c.recording;
}

// Each test starts from a stored check, writes a sections file, merges it and reads the rows back,
// so what is compared is what reached the database.
class SectionFlags : public Records {
 protected:
  // Four passages, a stored check where passage 0 failed on its own.
  void SetUp() override {
    Records::SetUp();
    // Blank lines part the passages. Their lengths of 5, 14, 2 and 4 words matter to the cases
    // below, which cover whole passages, part of one, or too few words to match.
    chapter = add_chapter(1,
                          "The boat left at dawn.\n\nGulls followed it out past the old harbour wall and "
                          "over the grey water.\n\nMartha watched.\n\nThe end came quietly.");
    ChapterCheckReport r;
    r.spans = {failing(0, {"passage was not heard"}), failing(1, {}), failing(2, {}), failing(3, {})};
    r.failing_span_count = 1;
    r.summary = "1 passage don't match in Ch. 1";
    ASSERT_TRUE(save(chapter, r, {}));
    file = tmp.path() / "01.section-qc.json";
  }
  // Takes the bare JSON array and wraps it in the object the file holds. A failed merge returns
  // 99, a count no case expects, so the comparison in the caller fails as well.
  size_t merge(const std::string& sections) {
    EXPECT_TRUE(write_file(file, R"({"sections":)" + sections + "}"));
    // spans_of_locked takes no lock of its own, so one lock covers both reading the passages and
    // merging into them. It is released on return; save takes the same lock itself.
    std::lock_guard lk(state->db_lock);
    auto spans = spans_of_locked(chapter);
    auto n = merge_generate_time_flags(state->db, project_id, chapter, spans, file);
    EXPECT_TRUE(n) << n.error().what();
    return n.value_or(99);
  }
  // One string per passage, in order: index, colon, passed as 0 or 1, then the reasons as JSON.
  // Passage 1 failed for pace reads 1:0["pace"].
  std::vector<std::string> reasons() {
    return column("SELECT span_index || ':' || passed || fail_reasons_json FROM span_qc WHERE chapter_id=?1 "
                  "ORDER BY span_index",
                  {chapter});
  }
  std::string chapter;
  fs::path file;
};

TEST_F(SectionFlags, FlaggedSectionsFailThePassagesTheyCover) {
  struct Case {
    const char* sections;
    // Counts updates, not distinct passages or new reasons. One section over two passages gives 2,
    // and so do two sections on passage 3 whose shared reason is stored once.
    size_t written;
    std::vector<std::string> rows;
  };
  const std::vector<std::string> untouched = {R"(0:0["passage was not heard"])", "1:1[]", "2:1[]", "3:1[]"};
  // When the text does not settle it, "id" picks the passage: 2 is passage 2, while -1 and 1000
  // both land on the last, passage 3. 1.0 is not an integer and lands on passage 0. New reasons go
  // after those the passage already had.
  const Case cases[] = {
      // The whole second passage and the start of the third: the second only.
      {R"([{"flagged":true,"reasons":["pace"],"text":"Gulls followed it out past the old harbour wall and over the grey water. Martha"}])",
       1, {R"(0:0["passage was not heard"])", R"(1:0["pace"])", "2:1[]", "3:1[]"}},
      // No text: the span at "id".
      {R"([{"flagged":true,"reasons":["clip"],"id":2}])", 1, {untouched[0], "1:1[]", R"(2:0["clip"])", "3:1[]"}},
      // Two whole passages, across line breaks.
      {R"([{"flagged":true,"reasons":["r"],"text":"the boat left at dawn.\n\nmartha watched."}])", 2,
       {R"(0:0["passage was not heard","r"])", "1:1[]", R"(2:0["r"])", "3:1[]"}},
      // Nine words inside a longer passage match it; five words fall back to "id" (-1: the last).
      {R"([{"flagged":true,"reasons":["n"],"text":"followed it out past the old harbour wall and"}])", 1,
       {untouched[0], R"(1:0["n"])", "2:1[]", "3:1[]"}},
      {R"([{"flagged":true,"reasons":["n"],"text":"past the old harbour wall","id":-1}])", 1,
       {untouched[0], "1:1[]", "2:1[]", R"(3:0["n"])"}},
      {R"([{"flagged":true,"reasons":["n"],"id":1000}])", 1, {untouched[0], "1:1[]", "2:1[]", R"(3:0["n"])"}},
      {R"([{"flagged":true,"reasons":["n"],"id":1.0}])", 1, {R"(0:0["passage was not heard","n"])", "1:1[]", "2:1[]", "3:1[]"}},
      // Empty reasons, unflagged items and odd shapes change no passage.
      {R"([{"flagged":true,"reasons":[],"id":1},{"flagged":false,"reasons":["x"],"id":1},{"flagged":"yes","reasons":["x"]},7,{"flagged":true,"reasons":[3],"id":1}])",
       0, untouched},
      // The same reason twice lands once.
      {R"([{"flagged":true,"reasons":["r","r"],"id":3},{"flagged":true,"reasons":["r"],"id":3}])", 2,
       {untouched[0], "1:1[]", "2:1[]", R"(3:0["r"])"}},
  };
  ChapterCheckReport fresh;
  fresh.spans = {failing(0, {"passage was not heard"}), failing(1, {}), failing(2, {}), failing(3, {})};
  fresh.failing_span_count = 1;
  fresh.summary = "1 passage don't match in Ch. 1";
  for (const auto& c : cases) {
    // Merging adds to the stored rows, so the check is saved again before each case. Without that,
    // reasons from one case would show up in the next.
    ASSERT_TRUE(save(chapter, fresh, {}));
    EXPECT_EQ(merge(c.sections), c.written) << c.sections;
    EXPECT_EQ(reasons(), c.rows) << c.sections;
  }
}

TEST_F(SectionFlags, TheChapterAndStudioRowsNoteTheFlaggedSectionsOnce) {
  // The third section has neither reasons nor a place, so it fails no passage but still counts in
  // the note. The two threes differ: failing passages are 0, 1 and 2, while the note counts
  // flagged sections.
  merge(R"([{"flagged":true,"reasons":["a"],"id":1},{"flagged":true,"reasons":["b"],"id":2},{"flagged":true}])");
  EXPECT_EQ(one("SELECT failing_span_count || ' ' || summary FROM chapter_qc WHERE chapter_id=?1", {chapter}),
            "3 1 passage don't match in Ch. 1 · 3 sections flagged at generate");
  EXPECT_EQ(one("SELECT flags_json FROM studio_qc WHERE chapter_id=?1", {chapter}),
            R"(["passage was not heard","3 sections flagged at generate"])");
  // A second merge of another count leaves a summary that already notes flags alone.
  merge(R"([{"flagged":true,"reasons":["a"],"id":1}])");
  EXPECT_EQ(one("SELECT summary FROM chapter_qc WHERE chapter_id=?1", {chapter}),
            "1 passage don't match in Ch. 1 · 3 sections flagged at generate");
  // Unlike the summary, the studio row's list takes a note with a new count beside the old one.
  EXPECT_EQ(one("SELECT flags_json FROM studio_qc WHERE chapter_id=?1", {chapter}),
            R"(["passage was not heard","3 sections flagged at generate","1 section flagged at generate"])");

  // With no summary to extend, the note must stand alone, without the separator in front.
  exec("UPDATE chapter_qc SET summary='' WHERE chapter_id=?1", {chapter});
  merge(R"([{"flagged":true,"reasons":["a"],"id":1}])");
  EXPECT_EQ(one("SELECT summary FROM chapter_qc WHERE chapter_id=?1", {chapter}), "1 section flagged at generate");
}

TEST_F(SectionFlags, NoFileChangesNothingAndABrokenOneIsAnError) {
  // These calls go straight to the merge, because the merge helper expects success and takes the
  // lock itself.
  std::lock_guard lk(state->db_lock);
  auto spans = spans_of_locked(chapter);
  auto none = merge_generate_time_flags(state->db, project_id, chapter, spans, tmp.path() / "absent.json");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  ASSERT_TRUE(write_file(file, "{not json"));
  EXPECT_FALSE(merge_generate_time_flags(state->db, project_id, chapter, spans, file));
  // Valid JSON whose "sections" is an object counts as no sections, not as an error. value_or(99)
  // tells the two apart, since an error would give 99 instead of 0.
  ASSERT_TRUE(write_file(file, R"({"sections":{"flagged":true}})"));
  EXPECT_EQ(merge_generate_time_flags(state->db, project_id, chapter, spans, file).value_or(99), 0u);
}

}  // namespace
}  // namespace qlm::faithfulness

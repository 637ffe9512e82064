// The check's records: what one stored check leaves in chapter_qc, span_qc and studio_qc,
// what a later check keeps, how rows read back, and the engine's section flags folded in.
#include <gtest/gtest.h>

#include "check_fixture.hpp"
#include "faithfulness/chapter_qc.hpp"
#include "faithfulness/check_report.hpp"
#include "faithfulness/section_flags.hpp"
#include "util/files.hpp"

namespace qlm::faithfulness {
namespace {

const char* kText = "One two three four. Five six seven.\n\nEight nine ten eleven.\n\nTwelve thirteen fourteen.";

SpanCheck failing(int32_t index, std::vector<std::string> reasons, std::vector<LexiconHit> hits = {}) {
  SpanCheck s;
  s.span_index = index;
  s.wer = 0.5;
  s.fail_reasons = std::move(reasons);
  s.lexicon_hits = std::move(hits);
  s.passed = s.fail_reasons.empty();
  return s;
}

class Records : public test::CheckStudio {
 protected:
  Status save(const std::string& chapter, const ChapterCheckReport& r, const CheckMetadata& meta,
              std::optional<std::string> asr_error = std::nullopt) {
    std::lock_guard lk(state->db_lock);
    return save_chapter_qc(state->db, project_id, chapter, spans_of_locked(chapter), r, "heard words",
                           asr_error ? std::nullopt : std::optional<std::string>("pocketsphinx"), asr_error, meta);
  }
  std::vector<Span> spans_of_locked(const std::string& chapter) {
    std::vector<Span> out;
    (void)state->db.query("SELECT id, span_index, text_content FROM spans WHERE chapter_id=?1 ORDER BY span_index",
                          {chapter}, [&](const db::Statement& st) {
                            Span s;
                            s.id = st.text(0);
                            s.span_index = static_cast<int32_t>(st.int64(1));
                            s.text_content = st.text(2);
                            out.push_back(s);
                          });
    return out;
  }
};

TEST_F(Records, ACheckLeavesOneRowOfEachKindAndALaterCheckKeepsWhatItDoesNotSay) {
  const std::string ch = add_chapter(1, kText);
  ChapterCheckReport r;
  r.spans = {failing(0, {"passage does not match (WER 50%)", "1 name wrong (Ana)"}, {{"Ana", "AH-na", false}}),
             failing(1, {"passage does not match (WER 50%)"}, {{"ANA", "AH-na", false}, {"Bo", "bo", true}}),
             failing(2, {})};
  r.spans[2].wer = 0.0;
  r.mean_wer = 1.0 / 3.0;
  r.failing_span_count = 2;
  r.names_wrong = 2;
  r.summary = "2 names wrong in Ch. 1";
  CheckMetadata meta{"flite", "cpu", "voice-1", "Narrator Neutral", "2026-01-01T00:00:00+00:00", "sha256:ab"};
  ASSERT_TRUE(save(ch, r, meta));
  exec("UPDATE studio_qc SET keep_best_wer=0.1, keep_best_take=3 WHERE chapter_id=?1", {ch});

  // Again, with no narration facts: the stored ones stay; keep-best stays too.
  CheckMetadata bare;
  bare.voice_name = "unknown";
  ASSERT_TRUE(save(ch, r, bare));
  EXPECT_EQ(column("SELECT tts_engine || '|' || tts_device || '|' || voice_id || '|' || consent_confirmed_at || '|' "
                   "|| model_hash || '|' || voice_name FROM chapter_qc WHERE chapter_id=?1",
                   {ch}),
            std::vector<std::string>{"flite|cpu|voice-1|2026-01-01T00:00:00+00:00|sha256:ab|unknown"});
  EXPECT_EQ(one("SELECT COUNT(*) FROM span_qc WHERE chapter_id=?1", {ch}), "3");
  EXPECT_EQ(one("SELECT flags_json FROM studio_qc WHERE chapter_id=?1", {ch}),
            R"x(["passage does not match (WER 50%)","1 name wrong (Ana)"])x");
  EXPECT_EQ(one("SELECT failed_names_json FROM studio_qc WHERE chapter_id=?1", {ch}), R"(["Ana"])");
  EXPECT_EQ(one("SELECT keep_best_take || ' ' || keep_best_wer || ' ' || project_title || ' ' || chapter_title "
                "FROM studio_qc WHERE chapter_id=?1",
                {ch}),
            "3 0.1 The Harbour Chapter 1");

  // A recognition failure: no mean anywhere, no passage rows, empty studio lists.
  ChapterCheckReport unavailable;
  unavailable.summary = "Faithfulness check unavailable for Ch. 1: audio file is missing: x";
  ASSERT_TRUE(save(ch, unavailable, bare, "audio file is missing: x"));
  EXPECT_EQ(one("SELECT COALESCE(mean_wer, 'NULL') || ' ' || asr_error FROM chapter_qc WHERE chapter_id=?1", {ch}),
            "NULL audio file is missing: x");
  EXPECT_EQ(one("SELECT COUNT(*) FROM span_qc WHERE chapter_id=?1", {ch}), "0");
  EXPECT_EQ(one("SELECT COALESCE(mean_wer, 'NULL') || flags_json || failed_names_json FROM studio_qc "
                "WHERE chapter_id=?1",
                {ch}),
            "NULL[][]");
}

TEST_F(Records, MoreResultsOrMoreSpansPairOnlyAsFarAsTheShorterList) {
  const std::string ch = add_chapter(1, "a b c d.\n\ne f g h.\n\ni j k l.\n\nm n o p.\n\nq r s t.");
  ChapterCheckReport r;
  r.spans = {failing(0, {}), failing(1, {}), failing(2, {"x"})};
  ASSERT_TRUE(save(ch, r, {}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM span_qc WHERE chapter_id=?1", {ch}), "3");
}

TEST_F(Records, TheStudioRowOutlivesItsChapterAndProject) {
  StudioQcEntry e;
  e.chapter_id = "gone-chapter";
  e.project_id = "gone-project";
  e.summary = "s";
  std::lock_guard lk(state->db_lock);
  ASSERT_TRUE(upsert_studio_qc(state->db, e));
  std::string row;
  (void)state->db.query("SELECT project_title || ' ' || chapter_number || ' ' || chapter_title FROM studio_qc", {},
                        [&](const db::Statement& st) { row = st.text(0); });
  EXPECT_EQ(row, "Untitled 0 Chapter");
}

TEST_F(Records, AKeepBestWinnerIsRecordedOnlyForAChapterThatWasChecked) {
  const std::string checked = add_chapter(1, kText), unchecked = add_chapter(2, kText);
  exec("INSERT INTO chapter_qc (chapter_id, project_id, summary, created_at) VALUES (?1, ?2, 'Ch. 1 ok', 't')",
       {checked, project_id});
  Chapter a, b;
  a.id = checked;
  b.id = unchecked;
  ASSERT_TRUE(record_keep_best_history(*state, a, 0.12, 2));
  ASSERT_TRUE(record_keep_best_history(*state, b, 0.2, 1));
  EXPECT_EQ(column("SELECT chapter_id || ' ' || mean_wer || ' ' || keep_best_wer || ' ' || keep_best_take || ' ' || "
                   "summary FROM studio_qc"),
            std::vector<std::string>{checked + " 0.12 0.12 2 Ch. 1 ok"});
  ASSERT_TRUE(record_keep_best_history(*state, a, 0.05, 4));
  EXPECT_EQ(one("SELECT mean_wer || ' ' || keep_best_wer || ' ' || keep_best_take FROM studio_qc"), "0.12 0.05 4");
}

TEST_F(Records, StoredPassagesReadBackLeniently) {
  const std::string ch = add_chapter(1, "a b c d.\n\ne f g h.\n\ni j k l.");
  const auto spans = spans_of(ch);
  const std::string now = "2026-01-01T00:00:00+00:00";
  exec("INSERT INTO chapter_qc (chapter_id, project_id, mean_wer, summary, created_at) VALUES (?1, ?2, 0.5, 's', ?3)",
       {ch, project_id, now});
  exec("INSERT INTO span_qc (span_id, chapter_id, project_id, span_index, transcript, wer, missing_sentences_json, "
       "lexicon_hits_json, passed, fail_reasons_json, created_at, missing_at_json) VALUES "
       "(?1, ?4, ?5, 0, 'heard', 0.25, '[\"Gone.\"]', '[{\"word\":\"Ana\",\"expected_respell\":\"AH-na\",\"heard\":"
       "false,\"x\":1}]', 1, '[]', ?6, '[1.5,null]'), "
       "(?2, ?4, ?5, 1, '', NULL, 'not json', 'not json', 2, '[\"a\",3]', ?6, '{}'), "
       "(?3, ?4, ?5, 2, '', 0, '[]', '[{\"word\":\"Ana\"}]', 0, '[]', ?6, '[]')",
       {spans[0].id, spans[1].id, spans[2].id, ch, project_id, now});
  std::lock_guard lk(state->db_lock);
  auto report = load_faithfulness_report(state->db, project_id);
  ASSERT_TRUE(report) << report.error().what();
  ASSERT_EQ(report->chapters.size(), 1u);
  const Json spans_json = serialize_chapter_qc(report->chapters[0])["spans"];
  EXPECT_EQ(json_dump(spans_json),
            std::string(R"([{"span_id":")") + spans[0].id +
                R"(","span_index":0,"wer":0.25,"passed":true,"fail_reasons":[],"missing_sentences":["Gone."],)"
                R"("missing_sentence_at":[1.5,null],"lexicon_hits":[{"word":"Ana","expected_respell":"AH-na","heard":false}],)"
                R"("transcript":"heard"},{"span_id":")" +
                spans[1].id +
                R"(","span_index":1,"wer":null,"passed":false,"fail_reasons":[],"missing_sentences":[],)"
                R"("missing_sentence_at":[],"lexicon_hits":[]},{"span_id":")" +
                spans[2].id +
                R"(","span_index":2,"wer":0.0,"passed":false,"fail_reasons":[],"missing_sentences":[],)"
                R"("missing_sentence_at":[],"lexicon_hits":[]}])");
}

TEST(SectionFileName, SitsBesideTheRecording) {
  struct Case {
    const char* recording;
    const char* file;
  };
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

class SectionFlags : public Records {
 protected:
  // Four passages, a stored check where passage 0 failed on its own.
  void SetUp() override {
    Records::SetUp();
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
  size_t merge(const std::string& sections) {
    EXPECT_TRUE(write_file(file, R"({"sections":)" + sections + "}"));
    std::lock_guard lk(state->db_lock);
    auto spans = spans_of_locked(chapter);
    auto n = merge_generate_time_flags(state->db, project_id, chapter, spans, file);
    EXPECT_TRUE(n) << n.error().what();
    return n.value_or(99);
  }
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
    size_t written;
    std::vector<std::string> rows;
  };
  const std::vector<std::string> untouched = {R"(0:0["passage was not heard"])", "1:1[]", "2:1[]", "3:1[]"};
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
    ASSERT_TRUE(save(chapter, fresh, {}));
    EXPECT_EQ(merge(c.sections), c.written) << c.sections;
    EXPECT_EQ(reasons(), c.rows) << c.sections;
  }
}

TEST_F(SectionFlags, TheChapterAndStudioRowsNoteTheFlaggedSectionsOnce) {
  merge(R"([{"flagged":true,"reasons":["a"],"id":1},{"flagged":true,"reasons":["b"],"id":2},{"flagged":true}])");
  EXPECT_EQ(one("SELECT failing_span_count || ' ' || summary FROM chapter_qc WHERE chapter_id=?1", {chapter}),
            "3 1 passage don't match in Ch. 1 · 3 sections flagged at generate");
  EXPECT_EQ(one("SELECT flags_json FROM studio_qc WHERE chapter_id=?1", {chapter}),
            R"(["passage was not heard","3 sections flagged at generate"])");
  // A second merge of another count leaves a summary that already notes flags alone.
  merge(R"([{"flagged":true,"reasons":["a"],"id":1}])");
  EXPECT_EQ(one("SELECT summary FROM chapter_qc WHERE chapter_id=?1", {chapter}),
            "1 passage don't match in Ch. 1 · 3 sections flagged at generate");
  EXPECT_EQ(one("SELECT flags_json FROM studio_qc WHERE chapter_id=?1", {chapter}),
            R"(["passage was not heard","3 sections flagged at generate","1 section flagged at generate"])");

  exec("UPDATE chapter_qc SET summary='' WHERE chapter_id=?1", {chapter});
  merge(R"([{"flagged":true,"reasons":["a"],"id":1}])");
  EXPECT_EQ(one("SELECT summary FROM chapter_qc WHERE chapter_id=?1", {chapter}), "1 section flagged at generate");
}

TEST_F(SectionFlags, NoFileChangesNothingAndABrokenOneIsAnError) {
  std::lock_guard lk(state->db_lock);
  auto spans = spans_of_locked(chapter);
  auto none = merge_generate_time_flags(state->db, project_id, chapter, spans, tmp.path() / "absent.json");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  ASSERT_TRUE(write_file(file, "{not json"));
  EXPECT_FALSE(merge_generate_time_flags(state->db, project_id, chapter, spans, file));
  ASSERT_TRUE(write_file(file, R"({"sections":{"flagged":true}})"));
  EXPECT_EQ(merge_generate_time_flags(state->db, project_id, chapter, spans, file).value_or(99), 0u);
}

}  // namespace
}  // namespace qlm::faithfulness

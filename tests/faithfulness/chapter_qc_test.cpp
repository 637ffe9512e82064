// The check's records: what one stored check leaves in chapter_qc, span_qc and studio_qc,
// what a later check keeps, and how rows read back.
#include <gtest/gtest.h>

#include "check_fixture.hpp"
#include "records_fixture.hpp"
#include "faithfulness/chapter_qc.hpp"
#include "faithfulness/check_report.hpp"
#include "util/files.hpp"

namespace qlm::faithfulness {
namespace {

using fixtures::failing;
using fixtures::Records;

// Blank lines cut this into three passages, matching the indices 0 to 2 used in the reports below;
// the first passage holds two sentences.
const char* kText = "One two three four. Five six seven.\n\nEight nine ten eleven.\n\nTwelve thirteen fourteen.";

TEST_F(Records, ACheckLeavesOneRowOfEachKindAndALaterCheckKeepsWhatItDoesNotSay) {
  const std::string ch = add_chapter(1, kText);
  ChapterCheckReport r;
  // The same reason appears in two passages, and the same name in two spellings, "Ana" and "ANA",
  // so that the studio row has repeats to merge. "Bo" was heard and must not be listed as failed.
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
  // Written straight into the row, so that the next save has keep-best values it could lose.
  exec("UPDATE studio_qc SET keep_best_wer=0.1, keep_best_take=3 WHERE chapter_id=?1", {ch});

  // Again, with no narration facts: the stored ones stay; keep-best stays too.
  CheckMetadata bare;
  // The voice name is the exception among the narration facts: the given "unknown" replaces the
  // stored "Narrator Neutral", while the facts left unset keep their earlier values.
  bare.voice_name = "unknown";
  ASSERT_TRUE(save(ch, r, bare));
  EXPECT_EQ(column("SELECT tts_engine || '|' || tts_device || '|' || voice_id || '|' || consent_confirmed_at || '|' "
                   "|| model_hash || '|' || voice_name FROM chapter_qc WHERE chapter_id=?1",
                   {ch}),
            std::vector<std::string>{"flite|cpu|voice-1|2026-01-01T00:00:00+00:00|sha256:ab|unknown"});
  // Three rows after two saves: the second check replaces the passage rows of the first rather
  // than adding to them.
  EXPECT_EQ(one("SELECT COUNT(*) FROM span_qc WHERE chapter_id=?1", {ch}), "3");
  // A reason shared by two passages is listed once, in the order first met.
  EXPECT_EQ(one("SELECT flags_json FROM studio_qc WHERE chapter_id=?1", {ch}),
            R"x(["passage does not match (WER 50%)","1 name wrong (Ana)"])x");
  // Names are merged without regard to case, and the first spelling is the one kept.
  EXPECT_EQ(one("SELECT failed_names_json FROM studio_qc WHERE chapter_id=?1", {ch}), R"(["Ana"])");
  EXPECT_EQ(one("SELECT keep_best_take || ' ' || keep_best_wer || ' ' || project_title || ' ' || chapter_title "
                "FROM studio_qc WHERE chapter_id=?1",
                {ch}),
            "3 0.1 The Harbour Chapter 1");

  // A recognition failure: no mean anywhere, no passage rows, empty studio lists.
  ChapterCheckReport unavailable;
  unavailable.summary = "Faithfulness check unavailable for Ch. 1: audio file is missing: x";
  ASSERT_TRUE(save(ch, unavailable, bare, "audio file is missing: x"));
  // COALESCE is needed because joining NULL to text in SQL gives NULL, which would hide the error
  // text too.
  EXPECT_EQ(one("SELECT COALESCE(mean_wer, 'NULL') || ' ' || asr_error FROM chapter_qc WHERE chapter_id=?1", {ch}),
            "NULL audio file is missing: x");
  // The three rows of the earlier check are gone, so old passage results cannot be read as
  // belonging to the failed one.
  EXPECT_EQ(one("SELECT COUNT(*) FROM span_qc WHERE chapter_id=?1", {ch}), "0");
  EXPECT_EQ(one("SELECT COALESCE(mean_wer, 'NULL') || flags_json || failed_names_json FROM studio_qc "
                "WHERE chapter_id=?1",
                {ch}),
            "NULL[][]");
}

TEST_F(Records, MoreResultsOrMoreSpansPairOnlyAsFarAsTheShorterList) {
  // Five passages meet three results: three rows are stored, and two passages get none.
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
  // The upsert works on the bare connection, so the lock is taken here. The fixture's helpers lock
  // for themselves, which is why the query below also goes to the connection directly.
  std::lock_guard lk(state->db_lock);
  ASSERT_TRUE(upsert_studio_qc(state->db, e));
  std::string row;
  (void)state->db.query("SELECT project_title || ' ' || chapter_number || ' ' || chapter_title FROM studio_qc", {},
                        [&](const db::Statement& st) { row = st.text(0); });
  // Neither id exists, yet the row is stored, with "Untitled", 0 and "Chapter" in place of the
  // titles and number that could not be looked up.
  EXPECT_EQ(row, "Untitled 0 Chapter");
}

TEST_F(Records, AKeepBestWinnerIsRecordedOnlyForAChapterThatWasChecked) {
  const std::string checked = add_chapter(1, kText), unchecked = add_chapter(2, kText);
  // No mean is given for this check, which leaves room for the winner's score to fill it in the
  // studio row.
  exec("INSERT INTO chapter_qc (chapter_id, project_id, summary, created_at) VALUES (?1, ?2, 'Ch. 1 ok', 't')",
       {checked, project_id});
  Chapter a, b;
  a.id = checked;
  b.id = unchecked;
  ASSERT_TRUE(record_keep_best_history(*state, a, 0.12, 2));
  // Success although nothing is written: an unchecked chapter is not an error, it just gets no
  // row.
  ASSERT_TRUE(record_keep_best_history(*state, b, 0.2, 1));
  // The query has no WHERE, so a row for the unchecked chapter would show up as a second entry.
  // The summary comes from the stored check.
  EXPECT_EQ(column("SELECT chapter_id || ' ' || mean_wer || ' ' || keep_best_wer || ' ' || keep_best_take || ' ' || "
                   "summary FROM studio_qc"),
            std::vector<std::string>{checked + " 0.12 0.12 2 Ch. 1 ok"});
  ASSERT_TRUE(record_keep_best_history(*state, a, 0.05, 4));
  // A later winner updates the keep-best score and take, but the mean set by the first one, 0.12,
  // stays.
  EXPECT_EQ(one("SELECT mean_wer || ' ' || keep_best_wer || ' ' || keep_best_take FROM studio_qc"), "0.12 0.05 4");
}

TEST_F(Records, StoredPassagesReadBackLeniently) {
  const std::string ch = add_chapter(1, "a b c d.\n\ne f g h.\n\ni j k l.");
  const auto spans = spans_of(ch);
  const std::string now = "2026-01-01T00:00:00+00:00";
  exec("INSERT INTO chapter_qc (chapter_id, project_id, mean_wer, summary, created_at) VALUES (?1, ?2, 0.5, 's', ?3)",
       {ch, project_id, now});
  // Row 0 is well formed apart from an unknown key. Row 1 has broken JSON, a list mixing text and
  // a number, an object where a list belongs, and 2 for `passed`. Row 2 has a lexicon hit with
  // just its word.
  exec("INSERT INTO span_qc (span_id, chapter_id, project_id, span_index, transcript, wer, missing_sentences_json, "
       "lexicon_hits_json, passed, fail_reasons_json, created_at, missing_at_json) VALUES "
       "(?1, ?4, ?5, 0, 'heard', 0.25, '[\"Gone.\"]', '[{\"word\":\"Ana\",\"expected_respell\":\"AH-na\",\"heard\":"
       "false,\"x\":1}]', 1, '[]', ?6, '[1.5,null]'), "
       "(?2, ?4, ?5, 1, '', NULL, 'not json', 'not json', 2, '[\"a\",3]', ?6, '{}'), "
       "(?3, ?4, ?5, 2, '', 0, '[]', '[{\"word\":\"Ana\"}]', 0, '[]', ?6, '[]')",
       {spans[0].id, spans[1].id, spans[2].id, ch, project_id, now});
  // Taken after the inserts, as `exec` locks the database itself.
  std::lock_guard lk(state->db_lock);
  auto report = load_faithfulness_report(state->db, project_id);
  ASSERT_TRUE(report) << report.error().what();
  ASSERT_EQ(report->chapters.size(), 1u);
  const Json spans_json = serialize_chapter_qc(report->chapters[0])["spans"];
  // The comparison is by text, so key order and absent keys count. A faulty list reads as empty as
  // a whole: ["a",3] does not keep its "a". A NULL score stays null while 0 reads as 0.0, `passed`
  // 2 reads as false, and an empty transcript is left out.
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

}  // namespace
}  // namespace qlm::faithfulness

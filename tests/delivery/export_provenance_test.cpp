// An export's provenance gathered from the check records of a book put straight into a
// private store: which engine, device, voices and consents it claims, and which notes say
// what was not verified.
#include "delivery/export_provenance.hpp"

#include <gtest/gtest.h>

#include "audio/audio_fixtures.hpp"
#include "audio/studio_fixture.hpp"
#include "db/chapter.hpp"
#include "delivery/evidence.hpp"

#include <fstream>

namespace qlm::delivery {
namespace {

namespace fs = std::filesystem;

// Rows go straight into the tables through the helpers below, then build() gathers them. Each test
// gets a new fixture and so starts with its own store.
class GatheredProvenance : public ::testing::Test {
 protected:
  // The lock is held for one statement and released on return. ASSERT_TRUE leaves only this
  // function, so a failed insert is reported while the calling test runs on.
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    std::lock_guard lk(s_.state().db_lock);
    auto r = s_.state().db.execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  // ?1 fills both id and name, so a voice made here is named after its id. Its engine is
  // 'chatterbox', which lets a test tell the voice list's engine from the one in a check record.
  void voice(const std::string& id, const std::optional<std::string>& consent) {
    exec("INSERT INTO voices (id, name, source, engine, is_stock, created_at, consent_confirmed_at) "
         "VALUES (?1, ?1, 'user-cloned', 'chatterbox', 0, 't', ?2)",
         {id, db::opt_text(consent)});
  }
  // Tests set these by designated initializers, which must follow the order of declaration. What a
  // test leaves out stays absent, apart from the zero count and the empty summary.
  struct CheckRow {
    std::optional<double> mean_wer;
    int64_t names_wrong = 0;
    std::string summary;
    std::optional<std::string> asr_error, engine, device, voice_id, consent, hash;
  };
  // ?9 is used twice, so the voice's name is its id here too. Each row gets the same created_at,
  // so time cannot tell one row from another.
  void check_row(const std::string& chapter, const CheckRow& r) {
    exec("INSERT INTO chapter_qc (chapter_id, project_id, mean_wer, names_wrong, summary, asr_error, tts_engine, "
         "tts_device, voice_id, voice_name, consent_confirmed_at, model_hash, created_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, ?10, ?11, 't')",
         {chapter, s_.project_id(), r.mean_wer ? db::Value(*r.mean_wer) : db::Value(nullptr), r.names_wrong,
          r.summary, db::opt_text(r.asr_error), db::opt_text(r.engine), db::opt_text(r.device),
          db::opt_text(r.voice_id), db::opt_text(r.consent), db::opt_text(r.hash)});
  }
  // The flags are given as ready JSON text, as the column stores them. No keep-best WER is
  // inserted.
  void studio_row(const std::string& chapter, int n, const std::string& flags, std::optional<int64_t> take) {
    exec("INSERT INTO studio_qc (chapter_id, project_id, project_title, chapter_number, chapter_title, "
         "keep_best_take, flags_json, created_at) VALUES (?1, ?2, 'Book', ?3, 'T', ?4, ?5, 't')",
         {chapter, s_.project_id(), int64_t{n}, take ? db::Value(*take) : db::Value(nullptr), flags});
  }
  // Project and chapters are read afresh on each call, so rows and files have to be in place
  // before it.
  Provenance build() {
    auto project = load_project(s_.state(), s_.project_id());
    auto chapters = load_chapters(s_.state(), s_.project_id());
    EXPECT_TRUE(project && chapters);
    return build_export_provenance(s_.state(), *project, *chapters);
  }

  test::Studio s_;
};

TEST_F(GatheredProvenance, ABookWithNothingRecordedClaimsNothing) {
  s_.add_chapter(1, "One", std::nullopt);
  auto p = build();
  EXPECT_EQ(p.engine, "unknown");
  EXPECT_FALSE(p.device || p.model_hash);
  EXPECT_TRUE(p.voices.empty());
  EXPECT_EQ(p.qc_summary.files_analyzed, 0u);
  EXPECT_EQ(p.wer_summary.chapters_scored, 0u);
  // The vectors are compared whole, so the order of the notes counts as well as their wording. The
  // first note does not depend on anything missing: the test with flags and keep-best below
  // expects it too.
  EXPECT_EQ(p.checks.notes, (std::vector<std::string>{
                                "Wide-distribution pack. Standard ACX requires human narration; this is not an ACX "
                                "or Audible listing.",
                                "Manuscript WER was not run for this export.",
                                "No lexicon rows were attached to this book.",
                                "Keep-best was not recorded for this export.",
                                "No clone consent timestamp was recorded on the voices in this pack.",
                                "Audio Lab did not analyze mastered MP3s for this export.",
                            }));
}

TEST_F(GatheredProvenance, EnginesVoicesAndConsentFollowTheChapterRecords) {
  const std::string c1 = s_.add_chapter(1, "One", std::nullopt);
  const std::string c2 = s_.add_chapter(2, "Two", std::nullopt);
  const std::string c3 = s_.add_chapter(3, "Three", std::nullopt);
  s_.add_chapter(4, "Four", std::nullopt);  // no record: adds nothing
  voice("v-a", std::nullopt);
  voice("v-b", "2026-11-02T08:00:00+00:00");
  // The empty consent is a value, not an absent one, and that difference decides what voice v-a
  // ends up with.
  check_row(c1, {.mean_wer = 0.1, .engine = "engine-a", .voice_id = "v-a", .consent = "", .hash = "hash-1"});
  check_row(c2, {.engine = "engine-b", .device = "cpu", .voice_id = "v-b", .hash = "hash-2"});
  check_row(c3, {.mean_wer = 0.3, .device = "gpu", .voice_id = "v-a", .consent = "2026-10-01T00:00:00+00:00"});
  auto p = build();
  // Chapter 3 has a record but names no engine, so chapter 2's stays the last.
  EXPECT_EQ(p.engine, "engine-b");  // the last chapter that names one
  // Chapter 1 has no device, so the first is chapter 2's "cpu" and not chapter 3's "gpu".
  EXPECT_EQ(p.device, "cpu");       // the first
  EXPECT_EQ(p.model_hash, "hash-1");
  ASSERT_EQ(p.voices.size(), 2u);
  // Met first in chapter 1 with engine A and an empty consent text, which is kept: chapter
  // 3's consent does not replace it.
  EXPECT_EQ(p.voices[0].voice_id, "v-a");
  // Taken from the check record, not from the voice list, where this voice has 'chatterbox'.
  EXPECT_EQ(p.voices[0].engine, "engine-a");
  EXPECT_EQ(p.voices[0].consent_confirmed_at, "");
  // Its record has no consent; the studio's voice list has one.
  EXPECT_EQ(p.voices[1].consent_confirmed_at, "2026-11-02T08:00:00+00:00");
  // One voice with a consent time is enough: v-b has one, while v-a's text is empty.
  EXPECT_TRUE(p.checks.consent);
  // Counts the chapters with a check record, so chapter 2 is in although it has no WER, and
  // chapter 4 is out.
  EXPECT_EQ(p.wer_summary.chapters_scored, 3u);
  ASSERT_TRUE(p.wer_summary.mean_wer);
  // The mean is taken over the WERs that exist: (0.1 + 0.3) / 2 = 0.2. Counting chapter 2 as zero
  // would give 0.133. The comparison allows for rounding in the sum.
  EXPECT_DOUBLE_EQ(*p.wer_summary.mean_wer, 0.2);
  EXPECT_TRUE(p.checks.manuscript_wer);
}

// Each delivered file names who spoke it: a chapter master by its check record, a credit by
// the record mastering left beside it; a file without a record says so, a chapter without a
// master is no file, and the evidence lists them all.
TEST_F(GatheredProvenance, EachFileNamesWhoSpokeIt) {
  // An ofstream does not create missing folders, so without this the files below would silently
  // not be written.
  fs::create_directories(s_.masters());
  // Writes a few letters rather than audio, which will do because this test looks at who spoke a
  // file, not at how it measures. The path goes back to the caller for the chapter's row.
  auto master = [&](const std::string& name) {
    std::ofstream(s_.masters() / name) << "mp3";
    return (s_.masters() / name).string();
  };
  const std::string c1 = s_.add_chapter(1, "One", std::nullopt);
  const std::string c2 = s_.add_chapter(2, "Two", std::nullopt);
  s_.add_chapter(3, "Three", std::nullopt);  // no master
  exec("UPDATE chapters SET audio_master_path=?1 WHERE id=?2", {master("01_One.mp3"), c1});
  exec("UPDATE chapters SET audio_master_path=?1 WHERE id=?2", {master("02_Two.mp3"), c2});
  // Only chapter 1 gets a record. Chapter 2 has a master without one, so its engine and voice are
  // both expected as "unknown".
  check_row(c1, {.engine = "flite", .voice_id = "Narrator Neutral"});
  // The returned path is dropped because a credit has no chapter row; only its place in the
  // masters folder leads to it.
  master("00_Opening_Credits.mp3");
  // The record shares the credit's name up to the extension, with .speech.json in place of .mp3.
  // That is how the two are paired.
  std::ofstream(s_.masters() / "00_Opening_Credits.speech.json")
      << R"({"engine":"system voice","voice":"Narrator Neutral"})";
  master("99_Closing_Credits.mp3");  // no record beside it
  auto p = build();
  // Listed in the order expected of the result: opening credits, chapters, closing credits, which
  // is also the order of the file names.
  struct Want {
    std::string file, engine, voice;
  } want[] = {{"00_Opening_Credits.mp3", "system voice", "Narrator Neutral"},
              {"01_One.mp3", "flite", "Narrator Neutral"},
              {"02_Two.mp3", "unknown", "unknown"},
              {"99_Closing_Credits.mp3", "unknown", "unknown"}};
  // Must stop the test on a mismatch, since the loop below indexes both lists by this size.
  ASSERT_EQ(p.spoken_by.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(p.spoken_by[i].file, want[i].file);
    EXPECT_EQ(p.spoken_by[i].engine, want[i].engine) << want[i].file;
    EXPECT_EQ(p.spoken_by[i].voice, want[i].voice) << want[i].file;
  }
  // The list must also survive being written to JSON and read back.
  auto back = deserialize_provenance(serialize_provenance(p));
  ASSERT_TRUE(back) << back.error().what();
  EXPECT_EQ(back->spoken_by.size(), std::size(want));
  EXPECT_EQ(back->spoken_by[0].engine, "system voice");
  const std::string evidence = wide_pack_evidence_text(p);
  EXPECT_NE(evidence.find("- 00_Opening_Credits.mp3: system voice, voice Narrator Neutral\n"), std::string::npos)
      << evidence;
  EXPECT_NE(evidence.find("- 01_One.mp3: flite, voice Narrator Neutral\n"), std::string::npos) << evidence;
}

TEST_F(GatheredProvenance, AnEmptyConsentTextIsNotConsent) {
  const std::string c1 = s_.add_chapter(1, "One", std::nullopt);
  voice("v-a", std::nullopt);
  check_row(c1, {.voice_id = "v-a", .consent = ""});
  EXPECT_FALSE(build().checks.consent);
}

// The studio rows go in with chapter 5 first, yet chapter 2's flags are expected first: the order
// follows the chapters, not the inserts.
TEST_F(GatheredProvenance, FlagsKeepBestAndTheNotesOfWhatWasNotVerified) {
  const std::string c2 = s_.add_chapter(2, "Two", std::nullopt);
  const std::string c5 = s_.add_chapter(5, "Five", std::nullopt);
  // Has both a WER and a recogniser error. The error wins: the manuscript check below is expected
  // to be false despite the 0.2.
  check_row(c2, {.mean_wer = 0.2, .names_wrong = 2, .summary = "2 names wrong in Ch. 2", .asr_error = "no model"});
  check_row(c5, {.names_wrong = 0, .summary = ""});
  studio_row(c5, 5, R"(["Shared","Late"])", 3);  // a take without a WER still counts
  studio_row(c2, 2, R"(["Early","Shared"])", std::nullopt);
  exec("INSERT INTO pronunciations (id, project_id, word, ipa_or_respell) VALUES ('p', ?1, 'Mirel', 'MEER-el')",
       {s_.project_id()});
  fs::create_directories(s_.masters());
  // A real tone this time, because the audio lab has to measure the file and pass it.
  test::tone_file(s_.masters() / "01_Two.mp3", test::ToneFile{});
  test::tone_file(s_.masters() / "01_Two.MP3", test::ToneFile{});  // not an "mp3" extension
  auto p = build();
  // Chapter 2 gives Early and Shared, chapter 5 gives Shared and Late. The repeat is dropped and
  // the first place kept.
  EXPECT_EQ(p.flags, (std::vector<std::string>{"Early", "Shared", "Late"}));
  // Chapter 2's studio row has neither a take nor a WER, so it yields no keep-best entry.
  ASSERT_EQ(p.keep_best.size(), 1u);
  EXPECT_EQ(p.keep_best[0].chapter_number, 5);
  EXPECT_EQ(p.keep_best[0].keep_best_take, 3);
  EXPECT_FALSE(p.keep_best[0].keep_best_wer);
  EXPECT_EQ(p.qc_summary.files_analyzed, 1u);
  EXPECT_EQ(p.qc_summary.files_passed, 1u);
  // Chapter 5's empty summary is left out instead of adding an empty string.
  EXPECT_EQ(p.wer_summary.chapter_summaries, (std::vector<std::string>{"2 names wrong in Ch. 2"}));
  EXPECT_EQ(p.wer_summary.asr_error, "no model");
  EXPECT_FALSE(p.checks.manuscript_wer);
  EXPECT_EQ(p.lexicon.size(), 1u);
  // The count of 2 is the sum of names_wrong over the chapters, 2 + 0. The notes on lexicon,
  // keep-best and audio lab are gone because each now has something recorded, and the recogniser's
  // error takes the place of "was not run".
  EXPECT_EQ(p.checks.notes, (std::vector<std::string>{
                                "Wide-distribution pack. Standard ACX requires human narration; this is not an ACX "
                                "or Audible listing.",
                                "Manuscript WER was not invented. Local ASR error: no model",
                                "2 lexicon name(s) were not heard. The product names bar is not claimed passed.",
                                "No clone consent timestamp was recorded on the voices in this pack.",
                            }));
}

}  // namespace
}  // namespace qlm::delivery

/*
 * Checks that records, their field tables, the JSON written from them and the rows read into them
 * agree. Compile-time asserts compare the member count of a record with the size of its table. The
 * tests then compare keys with fixed lists, send JSON through a record and back, and read database
 * rows into records that are written out again. JSON is compared as exact text, so key order and
 * number format count as much as the values.
 */
#include "db/record_fields.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "db/chapter.hpp"
#include "db/project.hpp"
#include "db/settings.hpp"
#include "db/store.hpp"
#include "db/studio_library.hpp"
#include "db/voice.hpp"
#include "delivery/provenance.hpp"
#include "faithfulness/chapter_qc.hpp"
#include "status/model_status.hpp"
#include "test_support.hpp"
#include "util/config.hpp"
#include "voices/sample_check.hpp"

namespace qlm {
namespace {

// How many members an aggregate has: the most initialisers its braces accept. A member
// added to a record but not to its field table makes the two counts differ.
struct AnyValue {
  // Converts to whatever type a member has. It is declared without a body, which is enough because
  // it is only used inside a requires expression, where nothing is evaluated.
  template <class T>
  operator T() const;
};
// True when T can be brace-initialised from as many values as the sequence has indexes. The cast
// to void discards the index, which serves only to repeat AnyValue{}: with I = 0, 1 the test is
// T{AnyValue{}, AnyValue{}}.
template <class T, size_t... I>
constexpr bool accepts(std::index_sequence<I...>) {
  // Inside a template an ill-formed expression makes requires false instead of stopping the build.
  return requires { T{((void)I, AnyValue{})...}; };
}
// Counts upwards: for a struct of two members, one and two initialisers are accepted and three are
// not, so the recursion stops at N = 2. T must be an aggregate, and a built-in array in it would
// count once per element, because no conversion yields a whole array.
template <class T, size_t N = 0>
constexpr size_t member_count() {
  if constexpr (!accepts<T>(std::make_index_sequence<N + 1>{})) return N;
  else return member_count<T, N + 1>();
}

// Lists the keys in the order the object iterates them, which for a Json is the order they were
// written; the comparisons below depend on that.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}
template <class Table>
std::vector<std::string> table_keys(const Table& t) {
  std::vector<std::string> out;
  for (auto k : fields::keys(t)) out.emplace_back(k);
  return out;
}

TEST(RecordFields, EveryMemberIsInItsTableAndTheJsonKeysFollowIt) {
  // A mismatch stops the build, so a member cannot be added without its table entry. Only the
  // counts are compared here; names and order are checked against the fixed lists below, for the
  // first four records.
  static_assert(member_count<AppSettings>() == fields::kCount<decltype(kSettingsFields)>);
  static_assert(member_count<Project>() == fields::kCount<decltype(kProjectFields)>);
  static_assert(member_count<Chapter>() == fields::kCount<decltype(kChapterFields)>);
  static_assert(member_count<Voice>() == fields::kCount<decltype(kVoiceFields)>);
  // The answers written only through their tables (each pinned byte for byte in its own test).
  static_assert(member_count<ModelStatus>() == fields::kCount<decltype(kModelStatusFields)>);
  static_assert(member_count<VoiceSampleCheck>() == fields::kCount<decltype(kVoiceSampleCheckFields)>);
  static_assert(member_count<StudioLexiconEntry>() == fields::kCount<decltype(kStudioLexiconEntryFields)>);
  static_assert(member_count<StudioCastEntry>() == fields::kCount<decltype(kStudioCastEntryFields)>);
  static_assert(member_count<StudioQcRow>() == fields::kCount<decltype(kStudioQcRowFields)>);
  static_assert(member_count<ConsentedVoice>() == fields::kCount<decltype(kConsentedVoiceFields)>);
  static_assert(member_count<StudioLibrary>() == fields::kCount<decltype(kStudioLibraryFields)>);
  static_assert(member_count<faithfulness::LexiconHit>() == fields::kCount<decltype(faithfulness::kLexiconHitFields)>);
  static_assert(member_count<faithfulness::SpanQc>() == fields::kCount<decltype(faithfulness::kSpanQcFields)>);
  static_assert(member_count<delivery::VoiceProvenance>() ==
                fields::kCount<decltype(delivery::kVoiceProvenanceFields)>);
  static_assert(member_count<delivery::SpokenFile>() == fields::kCount<decltype(delivery::kSpokenFileFields)>);
  static_assert(member_count<delivery::LexiconUsed>() == fields::kCount<decltype(delivery::kLexiconUsedFields)>);
  static_assert(member_count<delivery::QcSummary>() == fields::kCount<decltype(delivery::kQcSummaryFields)>);
  static_assert(member_count<delivery::WerSummary>() == fields::kCount<decltype(delivery::kWerSummaryFields)>);
  static_assert(member_count<delivery::KeepBestRecord>() == fields::kCount<decltype(delivery::kKeepBestRecordFields)>);
  static_assert(member_count<delivery::ChecksPerformed>() ==
                fields::kCount<decltype(delivery::kChecksPerformedFields)>);
  // One record seen three ways: the keys its table declares, the keys its writer puts out, and a
  // fixed list. Comparing both with the list catches a rename that changes table and output
  // together.
  struct Case {
    const char* record;
    std::vector<std::string> table;
    Json written;
    std::vector<std::string> pinned;  // the keys the studio has always written, in order
  };
  // Default-constructed records are enough, since a key is written even when its value is unset.
  std::vector<Case> cases = {
      {"settings", table_keys(kSettingsFields), settings_to_json(AppSettings{}),
       {"output_dir", "default_channels", "target_rms_db", "peak_ceiling_db", "noise_floor_db", "llm_model_path",
        "tts_model", "use_gpu", "sidecar_port", "helvaner_base_url", "helvaner_api_key", "helvaner_model",
        "feed_media_base_url", "feed_disclosure", "last_project_id", "normalize_text"}},
      {"project", table_keys(kProjectFields), project_to_json(Project{}),
       {"id", "title", "author", "source_path", "source_format", "status", "output_dir", "project_type",
        "source_book_id", "created_at", "updated_at"}},
      {"chapter", table_keys(kChapterFields), chapter_to_json(Chapter{}),
       {"id", "project_id", "chapter_number", "title", "spoken_header", "text_content", "state", "audio_raw_path",
        "audio_master_path", "duration_seconds", "voice_id", "audio_voice_id", "previous_audio_raw_path",
        "previous_audio_master_path", "previous_duration_seconds", "previous_voice_id"}},
      {"voice", table_keys(kVoiceFields), voice_to_json(Voice{}),
       {"id", "name", "source", "engine", "sample_path", "is_stock", "created_at", "consent_confirmed_at"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.table, c.pinned) << c.record;
    EXPECT_EQ(keys_of(c.written), c.pinned) << c.record;
  }
}

// JSON -> record -> JSON gives the same text for the two records the page sends back.
TEST(RecordFields, JsonRoundTripsKeepTheText) {
  // Whole numbers in floating-point fields are spelled with a decimal, -3.0 here and 12.0 in the
  // chapter, so the text comparison also notices a double written as an integer. Optional members
  // appear both null and set.
  const std::string settings =
      R"({"output_dir":"/o","default_channels":"stereo","target_rms_db":-21.5,"peak_ceiling_db":-3.0,)"
      R"("noise_floor_db":-61.0,"llm_model_path":null,"tts_model":"turbo","use_gpu":false,"sidecar_port":19000,)"
      R"("helvaner_base_url":"https://g.example","helvaner_api_key":"k","helvaner_model":null,)"
      R"("feed_media_base_url":"https://media","feed_disclosure":"d","last_project_id":"p","normalize_text":false})";
  auto s = settings_from_text(settings);
  ASSERT_TRUE(s) << s.error().what();
  EXPECT_EQ(json_dump(settings_to_json(*s)), settings);

  const std::string chapter =
      R"({"id":"c","project_id":"p","chapter_number":-3,"title":"T","spoken_header":"H","text_content":"x",)"
      R"("state":"mastered","audio_raw_path":"/r.wav","audio_master_path":null,"duration_seconds":12.0,)"
      R"("voice_id":"v","audio_voice_id":null,"previous_audio_raw_path":"/p.wav","previous_audio_master_path":"/p.mp3",)"
      R"("previous_duration_seconds":0.25,"previous_voice_id":"w"})";
  // nlohmann::json sorts its object keys, so the chapter arrives here with the order of the text
  // lost; the order in the output comes from the writer alone.
  auto c = chapter_from_json(nlohmann::json::parse(chapter));
  ASSERT_TRUE(c) << c.error().what();
  EXPECT_EQ(json_dump(chapter_to_json(*c)), chapter);
  // The sequence form reads the same record.
  Json in_order = Json::array();
  // Json keeps the order of the text, so the array becomes "c", "p", -3, "T" and so on: position
  // now says which member a value belongs to.
  for (const auto& v : Json::parse(chapter)) in_order.push_back(v);
  // Dumping and parsing again turns the Json into the nlohmann::json that chapter_from_json is
  // given above.
  auto from_array = chapter_from_json(nlohmann::json::parse(in_order.dump()));
  ASSERT_TRUE(from_array) << from_array.error().what();
  EXPECT_EQ(json_dump(chapter_to_json(*from_array)), chapter);
}

// row -> record -> JSON for the records the store reads, every column set.
TEST(RecordFields, RowsReadIntoTheSameJson) {
  test::TempDir dir;
  auto opened = open_database(dir.path(), read_config());
  ASSERT_TRUE(opened) << opened.error().what();
  AppState& st = **opened;
  // The test runs SQL on the connection directly, so it holds the lock itself until the end of its
  // scope.
  std::lock_guard lk(st.db_lock);
  // Project p sets every column. Project q gives only id, title and the two times, so its other
  // values are the schema's: status imported, type book and an empty author. That differs from
  // create_project, which starts a project as draft.
  auto inserted = st.db.exec_batch(
      "INSERT INTO projects (id, title, author, source_path, source_format, status, output_dir, created_at, "
      "updated_at, project_type, source_book_id) VALUES ('p', 'T', 'A', '/s.epub', 'epub', 'split', '/out', "
      "'2024-01-01T00:00:00+00:00', '2024-01-02T00:00:00+00:00', 'show', 'q');"
      "INSERT INTO projects (id, title, created_at, updated_at) VALUES ('q', 'Q', 't', 't');"
      "INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state, "
      "audio_raw_path, audio_master_path, duration_seconds, voice_id, audio_voice_id, previous_audio_raw_path, "
      "previous_audio_master_path, previous_duration_seconds, previous_voice_id) VALUES ('c', 'p', 2, 'T', 'H', "
      "'x', 'generated', '/r.wav', '/m.mp3', 7, 'v', 'av', '/pr.wav', '/pm.mp3', 1.5, 'pv');"
      "INSERT INTO voices (id, name, source, engine, sample_path, is_stock, created_at, consent_confirmed_at) "
      "VALUES ('u', 'Una', 'user-cloned', 'chatterbox', '/u.wav', 0, 't', 'c');");
  ASSERT_TRUE(inserted) << inserted.error().what();
  // The row readers return different record types; the read function joins a reader to its JSON
  // writer so that one loop can run all the cases.
  struct Case {
    const char* name;
    std::string sql;
    std::function<Result<Json>(const db::Row&)> read;
    std::string json;
  };
  auto project = [](const db::Row& r) -> Result<Json> { return project_to_json(QLM_TRY(row_to_project(r))); };
  // The column constants supply the SELECT list for the row readers. The chapter's duration was
  // inserted as the integer 7 and must be written as 7.0.
  std::vector<Case> cases = {
      {"project", std::string("SELECT ") + kProjectColumns + " FROM projects WHERE id='p'", project,
       R"({"id":"p","title":"T","author":"A","source_path":"/s.epub","source_format":"epub","status":"split",)"
       R"("output_dir":"/out","project_type":"show","source_book_id":"q","created_at":"2024-01-01T00:00:00+00:00",)"
       R"("updated_at":"2024-01-02T00:00:00+00:00"})"},
      {"project with the column defaults", std::string("SELECT ") + kProjectColumns + " FROM projects WHERE id='q'", project,
       R"({"id":"q","title":"Q","author":"","source_path":null,"source_format":null,"status":"imported",)"
       R"("output_dir":null,"project_type":"book","source_book_id":null,"created_at":"t","updated_at":"t"})"},
      {"chapter", std::string("SELECT ") + kChapterColumns + " FROM chapters WHERE id='c'",
       [](const db::Row& r) -> Result<Json> { return chapter_to_json(QLM_TRY(row_to_chapter(r))); },
       R"({"id":"c","project_id":"p","chapter_number":2,"title":"T","spoken_header":"H","text_content":"x",)"
       R"("state":"generated","audio_raw_path":"/r.wav","audio_master_path":"/m.mp3","duration_seconds":7.0,)"
       R"("voice_id":"v","audio_voice_id":"av","previous_audio_raw_path":"/pr.wav","previous_audio_master_path":"/pm.mp3",)"
       R"("previous_duration_seconds":1.5,"previous_voice_id":"pv"})"},
      {"voice", std::string("SELECT ") + kVoiceColumns + " FROM voices WHERE id='u'",
       [](const db::Row& r) -> Result<Json> { return voice_to_json(QLM_TRY(row_to_voice(r))); },
       R"({"id":"u","name":"Una","source":"user-cloned","engine":"chatterbox","sample_path":"/u.wav",)"
       R"("is_stock":false,"created_at":"t","consent_confirmed_at":"c"})"},
  };
  for (const auto& c : cases) {
    auto j = st.db.query_row(c.sql, {}, [&](db::Row row) { return c.read(row); });
    ASSERT_TRUE(j) << c.name << ": " << j.error().what();
    EXPECT_EQ(json_dump(*j), c.json) << c.name;
  }
}

// A voice row is read as SQLite converts its values and never refused; a chapter row
// with the same fault is.
TEST(RecordFields, VoiceRowsAreReadAsConvertedChapterRowsStrictly) {
  // An empty in-memory database is enough, because both queries build their row from literals.
  auto c = db::Connection::open(":memory:");
  ASSERT_TRUE(c);
  // These literals carry no column names such as id or name, so the values are matched by
  // position. Required text is converted: NULL becomes an empty string, 5 becomes "5", the blob
  // "A" and 2.5 "2.5". NULL in the two optional columns stays null.
  auto voice = c->query_row("SELECT NULL, 5, X'41', 's', NULL, 1, 2.5, NULL", {}, row_to_voice);
  ASSERT_TRUE(voice) << voice.error().what();
  EXPECT_EQ(json_dump(voice_to_json(*voice)),
            R"({"id":"","name":"5","source":"A","engine":"s","sample_path":null,"is_stock":true,"created_at":"2.5",)"
            R"("consent_confirmed_at":null})");
  // The subquery gives each literal the name that kChapterColumns selects. title is the only
  // required column set to NULL; the other NULLs stand in optional ones. Counting from 0, id,
  // project_id and chapter_number come first, which puts title at index 3.
  auto chapter = c->query_row(std::string("SELECT ") + kChapterColumns +
                                  " FROM (SELECT 'c' AS id, 'p' AS project_id, 1 AS chapter_number, NULL AS title, "
                                  "'' AS spoken_header, '' AS text_content, 's' AS state, NULL AS audio_raw_path, "
                                  "NULL AS audio_master_path, NULL AS duration_seconds, NULL AS voice_id, "
                                  "NULL AS audio_voice_id, NULL AS previous_audio_raw_path, "
                                  "NULL AS previous_audio_master_path, NULL AS previous_duration_seconds, "
                                  "NULL AS previous_voice_id)",
                              {}, row_to_chapter);
  ASSERT_FALSE(chapter);
  EXPECT_EQ(chapter.error().what(), "Invalid column type Null at index: 3, name: title");
}

}  // namespace
}  // namespace qlm

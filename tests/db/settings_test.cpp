/*
 * Checks how the settings record is read from JSON text, written back, and kept in the 'app' row
 * of the settings table with the API key held apart. The SettingsReader tests work on strings
 * alone. The SettingsStore tests open a database in a temporary folder, change the row behind the
 * program's back, let that state end, and open the same folder again, because loading, repairing
 * and moving the key all happen at open. The in-memory credential entry outlives the state that
 * wrote it, which is how a key can come back on the second open.
 */
#include "db/settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "db/store.hpp"
#include "platform/credentials.hpp"
#include "test_support.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

using test::TempDir;

// All sixteen fields are given, in the order the array form uses. normalize_text is false on
// purpose: a missing one reads as true, so a field dropped on the way would show.
const char* kFull = R"({"output_dir":"/o","default_channels":"stereo","target_rms_db":-21.5,"peak_ceiling_db":-3.5,
  "noise_floor_db":-61.0,"llm_model_path":"/m.gguf","tts_model":"turbo","use_gpu":false,"sidecar_port":19000,
  "helvaner_base_url":"https://g.example","helvaner_api_key":"k","helvaner_model":"m","feed_media_base_url":"https://media",
  "feed_disclosure":"d","last_project_id":"p","normalize_text":false})";

AppSettings full_record() {
  auto s = settings_from_text(kFull);
  EXPECT_TRUE(s) << (s ? "" : s.error().what());
  return *s;
}

// Each case is one input with its exact error text, so a change of wording in the reader has to be
// made here too.
TEST(SettingsReader, ObjectAndArrayForms) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
  };
  // The array form goes by position. sidecar_port is the ninth value and the last required one, so
  // nine values read, eight fail, and seventeen are one too many. In an object the required fields
  // are looked for in table order, not text order: with only tts_model and default_channels given,
  // output_dir is the one named. A port of 65536 is one past the largest 16-bit unsigned number,
  // and -1 is one below the smallest.
  std::vector<Case> cases = {
      {"full object", kFull, ""},
      {"missing normalize_text reads true", R"({"output_dir":"/o","default_channels":"mono","target_rms_db":-20,"peak_ceiling_db":-3,"noise_floor_db":-60,"tts_model":"nano","use_gpu":true,"sidecar_port":18765})", ""},
      {"unknown key skipped", R"({"output_dir":"/o","default_channels":"mono","target_rms_db":-20,"peak_ceiling_db":-3,"noise_floor_db":-60,"tts_model":"nano","use_gpu":true,"sidecar_port":1,"extra":{"x":1}})", ""},
      {"first missing key in table order", R"({"tts_model":"nano","default_channels":"mono"})", "missing field `output_dir`"},
      {"missing port", R"({"output_dir":"/o","default_channels":"mono","target_rms_db":-20,"peak_ceiling_db":-3,"noise_floor_db":-60,"tts_model":"nano","use_gpu":true})", "missing field `sidecar_port`"},
      {"duplicate key", R"({"output_dir":"/o","output_dir":"/p","default_channels":"mono","target_rms_db":-20,"peak_ceiling_db":-3,"noise_floor_db":-60,"tts_model":"nano","use_gpu":true,"sidecar_port":1})", "duplicate field `output_dir`"},
      {"port too big", R"({"output_dir":"/o","default_channels":"mono","target_rms_db":-20,"peak_ceiling_db":-3,"noise_floor_db":-60,"tts_model":"nano","use_gpu":true,"sidecar_port":65536})", "invalid value: integer `65536`, expected u16"},
      {"port negative", R"({"output_dir":"/o","default_channels":"mono","target_rms_db":-20,"peak_ceiling_db":-3,"noise_floor_db":-60,"tts_model":"nano","use_gpu":true,"sidecar_port":-1})", "invalid value: integer `-1`, expected u16"},
      {"port fraction", R"({"output_dir":"/o","default_channels":"mono","target_rms_db":-20,"peak_ceiling_db":-3,"noise_floor_db":-60,"tts_model":"nano","use_gpu":true,"sidecar_port":18765.5})", "invalid type: floating point `18765.5`, expected u16"},
      {"string in float", R"({"output_dir":"/o","default_channels":"mono","target_rms_db":"loud","peak_ceiling_db":-3,"noise_floor_db":-60,"tts_model":"nano","use_gpu":true,"sidecar_port":1})", "invalid type: string \"loud\", expected f64"},
      {"null boolean", R"({"output_dir":"/o","default_channels":"mono","target_rms_db":-20,"peak_ceiling_db":-3,"noise_floor_db":-60,"tts_model":"nano","use_gpu":true,"sidecar_port":1,"normalize_text":null})", "invalid type: null, expected a boolean"},
      {"sixteen-value array", R"(["/o","mono",-20.0,-3.0,-60.0,null,"nano",true,18765,"u","k","m","f","d","p",false])", ""},
      {"nine-value array", R"(["/o","mono",-20.0,-3.0,-60.0,null,"nano",true,18765])", ""},
      {"eight-value array", R"(["/o","mono",-20.0,-3.0,-60.0,null,"nano",true])", "invalid length 8, expected struct AppSettings with 16 elements"},
      {"seventeen-value array", R"(["/o","mono",-20.0,-3.0,-60.0,null,"nano",true,18765,"u","k","m","f","d","p",false,1])", "invalid length 17, expected struct AppSettings with 16 elements"},
      {"not an object", R"("text")", "invalid type: string \"text\", expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    auto r = settings_from_text(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().what());
    } else {
      // Ends the test here if the text was read after all, because a successful result has no
      // error to compare on the next line.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().what(), c.error) << c.name;
    }
  }
}

// Fields that may be left out take the same values in both forms: normalize_text becomes true and
// the optional texts stay unset.
TEST(SettingsReader, DefaultsOnlyApplyToAWholeRecord) {
  auto r = settings_from_text(R"({"output_dir":"/o","default_channels":"mono","target_rms_db":-23,"peak_ceiling_db":-3,"noise_floor_db":-60,"tts_model":"nano","use_gpu":true,"sidecar_port":18765})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->normalize_text);
  EXPECT_FALSE(r->helvaner_model);
  // A whole number reads as a float and is written back with its point.
  EXPECT_NE(json_dump(settings_to_json(*r)).find("\"target_rms_db\":-23.0"), std::string::npos);
  // Nine values leave the last seven fields, from helvaner_base_url to normalize_text, to their
  // defaults.
  auto arr = settings_from_text(R"(["/o","mono",-20.0,-3.0,-60.0,null,"nano",true,18765])");
  ASSERT_TRUE(arr);
  EXPECT_FALSE(arr->feed_disclosure);
  EXPECT_TRUE(arr->normalize_text);
}

// The API key makes this round trip as well, so settings_to_json keeps it; taking it out of the
// stored row is the work of saving, not of this conversion.
TEST(SettingsReader, AllSixteenFieldsRoundTrip) {
  AppSettings s = full_record();
  auto back = settings_from_json(nlohmann::json::parse(json_dump(settings_to_json(s))));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  // Shows that the text is compact. This holds only as long as no value in kFull contains a space
  // itself.
  EXPECT_EQ(json_dump(settings_to_json(s)).find(' '), std::string::npos);
}

class SettingsStore : public ::testing::Test {
 protected:
  // The variable is set before a test calls read_config. The credential entry belongs to the
  // process and not to a database folder, so a key left by one test would reach the next if it
  // were not removed here.
  void SetUp() override {
    ::setenv("QLM_CREDENTIAL_STORE", "memory", 1);
    ASSERT_TRUE(platform::credential_remove(/*in_memory=*/true));
  }
  // Reads the row's text as stored, past the settings held in memory. It takes db_lock itself, so
  // call it before taking that lock in the same scope.
  std::string stored_row(AppState& st) {
    std::lock_guard lk(st.db_lock);
    return *st.db.query_row("SELECT value FROM settings WHERE key = 'app'", {}, [](db::Statement& s) { return s.text(0); });
  }
  TempDir tmp;
};

TEST_F(SettingsStore, KeyLivesInTheCredentialStoreNotTheRow) {
  AppSettings s = full_record();
  {
    // The inner scope ends the first state, so the open below has to load everything from the
    // folder and the credential store.
    auto st = open_database(tmp.path(), read_config());
    ASSERT_TRUE(st);
    ASSERT_TRUE(save_settings(**st, s));
    auto row = nlohmann::json::parse(stored_row(**st));
    // The field stays in the row with a null value; only the key itself is kept out.
    EXPECT_TRUE(row["helvaner_api_key"].is_null());
    EXPECT_EQ(row["helvaner_model"], "m");
  }
  auto st = open_database(tmp.path(), read_config());
  ASSERT_TRUE(st);
  // Equality covers the key too, so the open must have joined the row with the credential entry.
  EXPECT_EQ((*st)->settings, s);
  // A null key removes the entry.
  s.helvaner_api_key.reset();
  ASSERT_TRUE(save_settings(**st, s));
  auto key = platform::credential_get(/*in_memory=*/true);
  ASSERT_TRUE(key);
  // Two layers: the result says the lookup worked, and the empty optional inside it says there is
  // no key.
  EXPECT_FALSE(*key);
}

TEST_F(SettingsStore, KeyLeftInAnOldRowMovesAtOpen) {
  {
    auto st = open_database(tmp.path(), read_config());
    ASSERT_TRUE(st);
    // Declared after st, so the lock is released before the state that owns it is destroyed.
    std::lock_guard lk((*st)->db_lock);
    // Writing this text with plain SQL goes around save_settings, which leaves the key "k" in the
    // row as an old store would have it.
    Json row = settings_to_json(full_record());
    ASSERT_TRUE((*st)->db.execute("UPDATE settings SET value = ?1 WHERE key = 'app'", {json_dump(row)}));
  }
  auto st = open_database(tmp.path(), read_config());
  ASSERT_TRUE(st);
  // The move has three sides: the loaded settings have the key, the row no longer does, and the
  // credential store holds it.
  EXPECT_EQ((*st)->settings.helvaner_api_key, "k");
  EXPECT_TRUE(nlohmann::json::parse(stored_row(**st))["helvaner_api_key"].is_null());
  EXPECT_EQ(*platform::credential_get(/*in_memory=*/true), std::optional<std::string>("k"));
}

TEST_F(SettingsStore, UnreadableRowIsReplacedValidRowKeptByteForByte) {
  {
    auto st = open_database(tmp.path(), read_config());
    std::lock_guard lk((*st)->db_lock);
    // A number where output_dir needs a text makes the whole row unreadable, so every field falls
    // back to its default and the row is rewritten.
    ASSERT_TRUE((*st)->db.execute("UPDATE settings SET value = '{\"output_dir\": 5}' WHERE key = 'app'"));
  }
  {
    auto st = open_database(tmp.path(), read_config());
    EXPECT_EQ((*st)->settings, default_settings(tmp.path()));
    EXPECT_EQ(stored_row(**st), json_dump(settings_to_json(default_settings(tmp.path()))));
    // Taken only after stored_row above has returned, since that call locks too.
    std::lock_guard lk((*st)->db_lock);
    ASSERT_TRUE((*st)->db.execute(
        "UPDATE settings SET value = ?1 WHERE key = 'app'",
        {std::string(R"({"output_dir": "/x", "default_channels":"mono","target_rms_db":-20,"peak_ceiling_db":-3,"noise_floor_db":-60,"tts_model":"nano","use_gpu":true,"sidecar_port":18765,"zzz":1})")}));
  }
  auto st = open_database(tmp.path(), read_config());
  EXPECT_EQ((*st)->settings.output_dir, "/x");
  // An unknown key is skipped on reading and would be lost if the record were written back, so
  // finding it proves that the open left a good row alone.
  EXPECT_NE(stored_row(**st).find("\"zzz\":1"), std::string::npos);
}

// A store from before output folders had to be full paths: a relative folder reads as not
// set (the data folder's exports), never as a folder under wherever the studio started, and
// the row is rewritten so that the next start has nothing more to say.
TEST_F(SettingsStore, ARelativeOutputFolderFromAnOlderStoreReadsAsNotSet) {
  const std::filesystem::path exports = tmp / "exports";
  struct Case {
    const char* stored;
    std::optional<std::string> reads_as;  // nullopt: kept as stored
  } cases[] = {{"legacy/out", exports.string()},
               {"./shown", exports.string()},
               {"", exports.string()},
               {"/srv/books", std::nullopt}};
  for (const auto& c : cases) {
    AppSettings s = default_settings(tmp.path());
    s.output_dir = c.stored;
    const auto note = settle_stored_output_dir(s, tmp.path());
    EXPECT_EQ(s.output_dir, c.reads_as.value_or(c.stored)) << c.stored;
    // A note comes back exactly when the folder was replaced; a full path such as /srv/books
    // passes without one.
    EXPECT_EQ(note.has_value(), c.reads_as.has_value()) << c.stored;
  }
  AppSettings s = default_settings(tmp.path());
  s.output_dir = "legacy/out";
  EXPECT_EQ(settle_stored_output_dir(s, tmp.path()),
            "The stored output folder \"legacy/out\" is not a full path; exports now go to " + exports.string() +
                ". Choose another output folder in Settings to change it.");

  {
    auto st = open_database(tmp.path(), read_config());
    ASSERT_TRUE(st);
    Json row = settings_to_json(default_settings(tmp.path()));
    row["output_dir"] = "legacy/out";
    std::lock_guard lk((*st)->db_lock);
    ASSERT_TRUE((*st)->db.execute("UPDATE settings SET value = ?1 WHERE key = 'app'", {json_dump(row)}));
  }
  auto st = open_database(tmp.path(), read_config());
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)->settings_copy().output_dir, exports.string());
  // The row now holds a full path, which the next open takes as it stands.
  EXPECT_EQ(nlohmann::json::parse(stored_row(**st))["output_dir"], exports.string());
}

}  // namespace
}  // namespace qlm

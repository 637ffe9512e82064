/*
 * Follows the order in which the narrator's voice is looked for: the project's cast, the studio's
 * cast, then a stock voice. The fixture opens a store in a temporary folder and writes voices and
 * cast rows with plain SQL; the tests then resolve the voice for project p1. A voice has to be
 * added before the cast row that names it, because the database enforces that link unless a test
 * turns the check off.
 */
#include "tts/voice_lookup.hpp"

#include <gtest/gtest.h>

#include "db/store.hpp"
#include "test_support.hpp"
#include "tts/store_rows_fixture.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

using test::add_project;
using test::exec;
using test::open_store;

class CastLookup : public ::testing::Test {
 protected:
  // Declared before the store so that it outlives it: members are destroyed in reverse order.
  test::TempDir t;
  std::unique_ptr<AppState> s = open_store(t);
  std::string add_voice(const std::string& name, std::optional<std::string> sample) {
    std::string id = new_uuid();
    exec(*s, "INSERT INTO voices (id, name, source, engine, sample_path, is_stock, created_at) "
             "VALUES (?1, ?2, 'recorded', 'chatterbox', ?3, 0, ?4)",
         {id, name, db::opt_text(sample), now_rfc3339()});
    return id;
  }
  void cast(const std::string& project, const std::string& speaker, const std::string& voice) {
    exec(*s, "INSERT INTO cast_assignments (id, project_id, speaker, voice_id) VALUES (?1, ?2, ?3, ?4)",
         {new_uuid(), project, speaker, voice});
  }
  void studio_cast(const std::string& speaker, const std::string& voice) {
    exec(*s, "INSERT INTO studio_cast (id, speaker, voice_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4)",
         {new_uuid(), speaker, voice, now_rfc3339()});
  }
};

TEST_F(CastLookup, ProjectThenStudioThenFirstStockVoice) {
  add_project(*s, "p1");
  // No cast row exists yet, so the answer comes from the stock voices a new store already holds.
  auto stock = resolve_speaker_voice(*s, "p1");
  ASSERT_TRUE(stock) << stock.error().what();
  EXPECT_EQ(stock->name, "Character Bright");
  EXPECT_EQ(stock->sample_path, std::nullopt);

  std::string studio_voice = add_voice("Studio Reader", std::nullopt);
  studio_cast("NARRATOR", studio_voice);
  EXPECT_EQ(resolve_speaker_voice(*s, "p1")->name, "Studio Reader");

  std::string mine = add_voice("My Voice", "/voices/take.wav");
  cast("p1", "narrator", mine);
  auto cloned = resolve_speaker_voice(*s, "p1");
  ASSERT_TRUE(cloned);
  EXPECT_EQ(cloned->name, "My Voice");
  EXPECT_EQ(cloned->sample_path, "/voices/take.wav");

  // Deleting a voice takes its cast rows with it: the next source answers.
  exec(*s, "DELETE FROM voices WHERE id=?1", {mine});
  EXPECT_EQ(resolve_speaker_voice(*s, "p1")->name, "Studio Reader");
  exec(*s, "DELETE FROM voices WHERE id=?1", {studio_voice});
  EXPECT_EQ(resolve_speaker_voice(*s, "p1")->name, "Character Bright");
}

TEST_F(CastLookup, ProjectRowForAMissingVoiceIsAnError) {
  add_project(*s, "p1");
  // SQLite would refuse a cast row that names no existing voice while foreign keys are enforced,
  // so the check is off for that one insert.
  exec(*s, "PRAGMA foreign_keys=OFF", {});
  cast("p1", "Narrator", "no-such-voice");
  exec(*s, "PRAGMA foreign_keys=ON", {});
  studio_cast("Narrator", add_voice("Studio Reader", std::nullopt));
  auto r = resolve_speaker_voice(*s, "p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
  // The dangling row surfaces as the database's no-rows error, not as the studio voice added
  // above.
  EXPECT_EQ(r.error().what(), db::kNoRows);
}

}  // namespace
}  // namespace qlm

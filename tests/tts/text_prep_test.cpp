/*
 * Checks how text is made ready for speech: lexicon replacement, loading the lexicon, the outside
 * normalising script, and the choice of the narrator's voice. Apart from the pure replacement
 * test, the tests open a real store in a temporary folder, fill it with plain SQL through exec,
 * and call the function under test on that store. Small Python scripts stand in for the
 * normaliser, and both the returned text and the diagnostic lines are compared. Helpers that write
 * rows take db_lock themselves, so rows must be in place before a test takes it.
 */
#include "tts/text_prep.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "db/store.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "tts/voice_lookup.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// Throws instead of asserting, because an ASSERT macro needs a void function and the fixtures call
// this from a member initialiser.
std::unique_ptr<AppState> open_store(const test::TempDir& t) {
  auto s = open_app_state(t / "data");
  if (!s) throw std::runtime_error(s.error().what());
  return std::move(*s);
}

// Holds db_lock for one statement. A failed ASSERT returns from exec but not from the calling
// test, which runs on with the failure recorded.
void exec(AppState& s, const std::string& sql, const std::vector<db::Value>& params) {
  std::lock_guard lk(s.db_lock);
  auto r = s.db.execute(sql, params);
  ASSERT_TRUE(r) << r.error().what();
}

void add_project(AppState& s, const std::string& id) {
  exec(s, "INSERT INTO projects (id, title, created_at, updated_at) VALUES (?1, 'Book', ?2, ?2)", {id, now_rfc3339()});
}
void add_studio_word(AppState& s, const std::string& word, const std::string& spoken) {
  exec(s, "INSERT INTO studio_lexicon (id, word, ipa_or_respell, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4)",
       {new_uuid(), word, spoken, now_rfc3339()});
}
void add_pronunciation(AppState& s, const std::string& project, const std::string& word, const std::string& spoken) {
  exec(s, "INSERT INTO pronunciations (id, project_id, word, ipa_or_respell) VALUES (?1, ?2, ?3, ?4)",
       {new_uuid(), project, word, spoken});
}

fs::path script(const test::TempDir& t, const std::string& name, const std::string& body) {
  fs::path p = t / name;
  // The temporary stream dies at the end of this statement, which closes the file before a test
  // runs it.
  std::ofstream(p) << "import sys, pathlib\n" << body;
  return p;
}

// A capitalised ASCII spoken form follows the case of the word it replaces.
TEST(ApplyLexicon, WholeWordsLongestFirstNoReplacementTwice) {
  // York is listed before New York on purpose: replaced in that order, the phrase would come out
  // as New Yawk. An apostrophe belongs to the word, so anya's stays, while a hyphen ends it and
  // cat-like becomes kat-like. A pair with a blank word or a blank spoken form changes nothing.
  struct Case {
    std::string text;
    LexiconPairs lexicon;
    std::string expected;
  } cases[] = {
      {"Anya met ANYA and anya's friend.", {{"anya", "AHN-ya"}}, "Ahn-ya met Ahn-ya and anya's friend."},
      {"New York and York", {{"York", "Yawk"}, {"New York", "Noo Yawk"}}, "Noo Yawk and Yawk"},
      {"cat catalog bobcat cat-like", {{"cat", "kat"}}, "kat catalog bobcat cat-like"},
      {"Ana\u2019s Ana", {{"ana", "AH-na"}}, "Ana\u2019s Ah-na"},
      {"Io io", {{"io", "EE-oh"}, {"EE", "ignored"}}, "Ee-oh ee-oh"},  // a replacement is not matched again
      {"Stay same", {{"stay", "STAY"}, {"same", " "}, {"  ", "x"}}, "Stay same"},
      {"\u00c9mile \u00e9mile", {{"\u00e9mile", "ay-MEEL"}}, "Ay-meel ay-meel"},
      {"", {{"a", "b"}}, ""},
      {"nothing", {}, "nothing"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_lexicon(c.text, c.lexicon), c.expected) << c.text;
}

// The project's " anya" displaces the studio's Anya because the two are compared trimmed and
// without case, yet the key comes back with its space as stored. The blank studio word is dropped,
// and p2's row does not reach p1.
TEST(Lexicon, ProjectOverridesStudioIgnoringCaseAndSpaces) {
  test::TempDir t;
  auto s = open_store(t);
  add_project(*s, "p1");
  add_project(*s, "p2");
  add_studio_word(*s, "Anya", "AHN-ya");
  add_studio_word(*s, "   ", "blank");
  add_studio_word(*s, "Quillon", "KWIL-on");
  add_pronunciation(*s, "p1", " anya", "AN-ya");
  add_pronunciation(*s, "p2", "Other", "UH-thur");
  // Taken after the inserts, since exec locks db_lock itself; load_lexicon gets the bare database,
  // so its caller does the locking.
  std::lock_guard lk(s->db_lock);
  auto lex = load_lexicon(s->db, "p1");
  ASSERT_TRUE(lex) << lex.error().what();
  std::map<std::string, std::string> got(lex->begin(), lex->end());
  EXPECT_EQ(got, (std::map<std::string, std::string>{{" anya", "AN-ya"}, {"Quillon", "KWIL-on"}}));
}

class Normalize : public ::testing::Test {
 protected:
  test::TempDir t;
  std::unique_ptr<AppState> s = open_store(t);
  std::string diag;
  void SetUp() override {
    add_project(*s, "p1");
    add_pronunciation(*s, "p1", "Anya", "AHN-ya");
  }
  std::string run(const fs::path& script, const std::string& text, bool enabled = true) {
    {
      // The inner block releases settings_lock before normalize_text is handed the same state.
      std::lock_guard lk(s->settings_lock);
      s->settings.normalize_text = enabled;
    }
    diag.clear();
    return normalize_text(*s, "p1", text, script, [&](const std::string& line) { diag += line; });
  }
};

TEST_F(Normalize, ScriptOutcomes) {
  fs::path marker = t / "ran";
  std::string mark = "pathlib.Path(r'" + marker.string() + "').write_text('x')\n";
  // Upper-casing shows the order of the steps: "Anya reads." leaves the script as "Anya READS.",
  // and the lexicon then makes it "Ahn-ya READS."; a lexicon applied first would have been
  // upper-cased too. The first engine tag on stderr wins and is trimmed, so the engine is nemo and
  // not x.
  fs::path upper = script(t, "upper.py",
                          mark + "sys.stdout.write(sys.stdin.read().upper().replace('ANYA', 'Anya'))\n"
                                 "sys.stderr.write('loading\\nNORMALIZE_ENGINE= nemo \\r\\nNORMALIZE_ENGINE=x\\n')\n");
  // A script that is missing, fails or prints invalid UTF-8 leaves the original text to the
  // lexicon, and the engine is reported as skipped. Exit code 0 with no output is a valid answer,
  // hence the empty text for silent.py. With no tag the engine is regex; the tag off suppresses
  // the line. The started flag is compared for upper.py alone, the script that writes the marker.
  struct Case {
    std::string name;
    fs::path script;
    std::string text;
    bool enabled;
    std::string expected;
    std::string diag;
    bool started;
  } cases[] = {
      {"off", upper, "Anya reads.", false, "Ahn-ya reads.", "", false},
      {"blank", upper, "  \n", true, "  \n", "normalize_text: engine=skipped\n", false},
      {"missing", t / "none.py", "Anya reads.", true, "Ahn-ya reads.",
       "normalize_text: script not found: " + (t / "none.py").string() + "\nnormalize_text: engine=skipped\n", false},
      {"tagged", upper, "Anya reads.", true, "Ahn-ya READS.", "normalize_text: engine=nemo\n", true},
      {"silent", script(t, "silent.py", ""), "Anya reads.", true, "", "normalize_text: engine=regex\n", false},
      {"empty tag", script(t, "empty.py", "sys.stdout.write('x')\nsys.stderr.write('NORMALIZE_ENGINE=\\n')\n"), "a",
       true, "x", "normalize_text: engine=\n", false},
      {"tag off", script(t, "off.py", "sys.stdout.write('y')\nsys.stderr.write('NORMALIZE_ENGINE=off\\n')\n"), "a",
       true, "y", "", false},
      {"fails", script(t, "fail.py", "sys.stderr.write('boom')\nsys.exit(1)\n"), "Anya reads.", true,
       "Ahn-ya reads.", "normalize_text: process failed: boom\nnormalize_text: engine=skipped\n", false},
      {"bad utf8", script(t, "bad.py", "sys.stdout.buffer.write(b'ok \\xff')\n"), "Anya reads.", true,
       "Ahn-ya reads.",
       "normalize_text: invalid UTF-8 in output: invalid utf-8 sequence from index 3\nnormalize_text: engine=skipped\n",
       false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(marker, ec);
    EXPECT_EQ(run(c.script, c.text, c.enabled), c.expected) << c.name;
    EXPECT_EQ(diag, c.diag) << c.name;
    if (c.script == upper) {
      EXPECT_EQ(fs::exists(marker), c.started) << c.name;
    }
  }
}

TEST_F(Normalize, LargeTextPassesThroughWithoutStalling) {
  fs::path echo = script(t, "echo.py", "data = sys.stdin.read()\nsys.stdout.write(data)\nsys.stderr.write('x' * 200000)\n");
  // The loop ends at 88,889 sentences of 45 bytes, 4,000,005 bytes in all. A pipe usually holds
  // far less than this or the 200,000 bytes on stderr, so if either output went unread the script
  // would block on its write and not exit.
  std::string big;
  while (big.size() < 4'000'000) big += "The quick brown fox jumps over the lazy dog. ";
  EXPECT_EQ(run(echo, big), big);
  EXPECT_EQ(diag, "normalize_text: engine=regex\n");
}

class CastLookup : public ::testing::Test {
 protected:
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
  auto stock = resolve_speaker_voice(*s, "p1");
  ASSERT_TRUE(stock) << stock.error().what();
  EXPECT_EQ(stock->name, "Character Bright");
  EXPECT_EQ(stock->sample_path, std::nullopt);

  std::string studio_voice = add_voice("Studio Reader", std::nullopt);
  // The lookup is given a project but no speaker; NARRATOR here and narrator below both match, so
  // case is ignored.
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
  exec(*s, "PRAGMA foreign_keys=OFF", {});
  cast("p1", "Narrator", "no-such-voice");
  exec(*s, "PRAGMA foreign_keys=ON", {});
  // A usable studio voice is on offer, so the error proves that a broken project row is not passed
  // over.
  studio_cast("Narrator", add_voice("Studio Reader", std::nullopt));
  auto r = resolve_speaker_voice(*s, "p1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(r.error().what(), db::kNoRows);
}

}  // namespace
}  // namespace qlm

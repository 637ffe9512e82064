// Pronunciations, names, the studio library and the evolution report as the page reaches
// them: through `quillmere invoke`.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>

#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/project.hpp"
#include "db/sqlite.hpp"
#include "tts/engine_handle.hpp"
#include "env_guard.hpp"
#include "free_port.hpp"
#include "narration/scripted_engine.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Drives the pronunciation, studio library, name scan and evolution report commands against a
// temporary home. Answers are read parsed through ok or as exact text through raw, while db opens
// the same studio.db to seed voices, chapters and check history and to look at stored rows. Tests
// that must do without a voice engine point the settings at a free port and make the engine's
// Python /bin/false. The test of waiting commands stands outside this fixture, since it has to
// hold the engine's lock inside its own process.
class InvokePronunciations : public ::testing::Test {
 protected:
  json ok(const std::string& name, const json& args = json::object()) { return test::invoke_ok(home_.path(), name, args); }
  std::string refused(const std::string& name, const json& args) { return test::invoke_refused(home_.path(), name, args); }
  // The answer's text as written, members in their own order.
  std::string raw(const std::string& name, const json& args = json::object()) {
    // nlohmann::json sorts object keys when it parses, so the order of members can be checked only
    // on the text itself.
    auto out = test::run_invoke(home_.path(), name, args.dump());
    EXPECT_EQ(out.exit_code, 0) << name << ": " << out.err;
    while (!out.out.empty() && (out.out.back() == '\n' || out.out.back() == '\r')) out.out.pop_back();
    return out.out;
  }
  fs::path data() { return test::data_dir_for(home_.path()); }
  db::Connection& db() {
    if (!conn_.raw()) {
      auto c = db::Connection::open((data() / "studio.db").string());
      EXPECT_TRUE(c);
      conn_ = std::move(*c);
      // SQLite leaves foreign keys unenforced on a new connection unless told otherwise; with this
      // on, the inserts and deletes made here by SQL obey them too.
      EXPECT_TRUE(conn_.exec_batch("PRAGMA foreign_keys=ON"));
    }
    return conn_;
  }
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    auto r = db().execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  std::string new_book(const std::string& title = "Book") {
    return ok("create_project", {{"title", title}, {"author", "A"}})["id"];
  }
  // The caller picks the number, so chapters can be stored out of order. The title is always 'T';
  // names under test belong in the header or the text.
  void add_chapter(const std::string& project, int n, const std::string& header, const std::string& text) {
    exec("INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content) "
         "VALUES (?1, ?2, ?3, 'T', ?4, ?5)",
         {project + "-c" + std::to_string(n), project, int64_t{n}, header, text});
  }
  // Without a consent time the column is NULL, which the library answers as null.
  void add_voice(const std::string& id, const std::string& name, std::optional<std::string> consent, int stock = 0) {
    exec("INSERT INTO voices (id, name, source, engine, is_stock, created_at, consent_confirmed_at) "
         "VALUES (?1, ?2, 'user-cloned', 'chatterbox', ?3, 't', ?4)",
         {id, name, int64_t{stock}, db::opt_text(consent)});
  }
  // Keeps the order of the list, so a comparison checks the sorting too.
  static std::vector<std::string> words(const json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["word"]);
    return out;
  }
  // The command can be swapped because accept_name_decision takes the same arguments as
  // upsert_pronunciation.
  json save(const std::string& project, const std::string& word, const std::string& spoken, bool studio = false,
            const char* command = "upsert_pronunciation") {
    return ok(command, {{"projectId", project}, {"word", word}, {"ipaOrRespell", spoken}, {"saveToStudio", studio}});
  }

  test::TempDir home_;
  db::Connection conn_;
};

TEST_F(InvokePronunciations, BookAndStudioEntriesMergeAndTheBookWins) {
  const std::string book = new_book();
  // Spaces around the word are trimmed before it is stored.
  auto first = save(book, "  Siobhan ", "shi-VAWN");
  EXPECT_EQ(first["word"], "Siobhan");
  EXPECT_EQ(first["source"], "project");
  EXPECT_EQ(first["project_id"], book);
  // Saved again: one row, and the answer names that row.
  auto second = save(book, "Siobhan", "shiv-AWN", false, "accept_name_decision");
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(second["ipa_or_respell"], "shiv-AWN");

  // The studio's form of the same word leaves the book's own entry in charge.
  auto studio = save(book, "siobhan", "SHOV-an", true);
  // A studio entry carries "studio" in place of a project id, although the request named the book.
  EXPECT_EQ(studio["project_id"], "studio");
  EXPECT_EQ(studio["source"], "studio");
  auto niamh = save(book, "Niamh", "NEEV", true);
  save(book, "éric", "ay-REEK");
  save(book, "Éric", "AIR-ik", true);  // hidden: the book has the word in another case

  auto list = ok("list_pronunciations", {{"projectId", book}});
  // Five entries are stored, two for the book and three for the studio. The studio's "siobhan" and
  // "Éric" are hidden by the book's "Siobhan" and "éric", which leaves three.
  ASSERT_EQ(list.size(), 3u) << list.dump();
  // Sorted by the lower-cased word's bytes: "é" comes after every ASCII letter.
  EXPECT_EQ(words(list), (std::vector<std::string>{"Niamh", "Siobhan", "éric"}));
  EXPECT_EQ(list[0].dump(), json({{"id", niamh["id"]}, {"project_id", "studio"}, {"word", "Niamh"},
                                  {"ipa_or_respell", "NEEV"}, {"source", "studio"}}).dump());
  EXPECT_EQ(list[1]["ipa_or_respell"], "shiv-AWN");
  EXPECT_EQ(list[1]["id"], first["id"]);

  // A book without entries lists the studio lexicon; the studio entry keeps one row per
  // word in any ASCII case and takes the latest spelling.
  const std::string other = new_book("Other");
  // "SIOBHAN" replaces the studio's "siobhan" in the same row, spelling included. Saving it from
  // another book makes no difference, as the studio lexicon is shared.
  auto upper = save(other, "SIOBHAN", "shi-VAWN", true);
  EXPECT_EQ(upper["id"], studio["id"]);
  auto other_list = ok("list_pronunciations", {{"projectId", other}});
  EXPECT_EQ(words(other_list), (std::vector<std::string>{"Niamh", "SIOBHAN", "Éric"}));

  // A value of nothing but spaces or tabs counts as missing, whether it is meant for the book or
  // for the studio.
  for (auto [word, spoken] : {std::pair{"   ", "x"}, std::pair{"Ava", " \t"}}) {
    EXPECT_EQ(refused("upsert_pronunciation", {{"projectId", book}, {"word", word}, {"ipaOrRespell", spoken}}),
              "Name and spoken form are required\n");
    EXPECT_EQ(refused("upsert_pronunciation",
                      {{"projectId", book}, {"word", word}, {"ipaOrRespell", spoken}, {"saveToStudio", true}}),
              "Name and spoken form are required\n");
  }
  // An unknown project is caught by the database's foreign key, and SQLite's own message reaches
  // the page.
  EXPECT_EQ(refused("upsert_pronunciation", {{"projectId", "no-such-book"}, {"word", "Ava"}, {"ipaOrRespell", "AY-va"}}),
            "FOREIGN KEY constraint failed\n");
}

// Every road into a lexicon bounds a word and its spoken form and refuses invisible characters.
TEST_F(InvokePronunciations, WordsAndSpokenFormsAreBoundedAndVisible) {
  const std::string book = new_book();
  const std::string long_word = "The word is too long: at most 200 characters.\n";
  const std::string long_spoken = "The spoken form is too long: at most 200 characters.\n";
  const std::string hidden = " must not hold control or invisible formatting characters (line breaks, zero-width "
                             "characters, direction marks).\n";
  // The limit counts characters: 200 accented letters take 400 bytes and are stored, 201 plain
  // letters are refused. The word with a NUL is built with an explicit length, since a plain C
  // string would end at "Av".
  struct Case {
    const char* what;
    std::string word;
    std::string spoken;
    std::string refusal;  // empty: stored
  } cases[] = {
      {"200 letters each", std::string(200, 'a'), std::string(200, 'b'), ""},
      {"200 accented letters", [] { std::string t; for (int i = 0; i < 200; ++i) t += "\xC3\xA9"; return t; }(), "ay", ""},
      {"201 letters", std::string(201, 'a'), "x", long_word},
      {"a long spoken form", "Ava", std::string(10000, 'b'), long_spoken},
      {"a NUL", std::string("Av\0a", 4), "AY-va", "The word" + hidden},
      {"a line feed", "Ava", "AY\nva", "The spoken form" + hidden},
      {"a zero-width space", "A\u200Bva", "AY-va", "The word" + hidden},
      {"a right-to-left override", "Ava", "\u202EAY-va", "The spoken form" + hidden},
      {"a byte-order mark", "\uFEFFAva", "AY-va", "The word" + hidden},
  };
  for (const auto& c : cases) {
    // One case goes down four roads: into the book, into the studio through the flag, through an
    // accepted name decision, and straight into the studio lexicon, which takes no project.
    const json project_args = {{"projectId", book}, {"word", c.word}, {"ipaOrRespell", c.spoken}};
    json studio_args = project_args;
    studio_args["saveToStudio"] = true;
    const json lexicon_args = {{"word", c.word}, {"ipaOrRespell", c.spoken}};
    for (const auto& [command, args] : {std::pair{"upsert_pronunciation", project_args},
                                        std::pair{"upsert_pronunciation", studio_args},
                                        std::pair{"accept_name_decision", project_args},
                                        std::pair{"upsert_studio_lexicon", lexicon_args}}) {
      if (c.refusal.empty())
        ok(command, args);
      else
        EXPECT_EQ(refused(command, args), c.refusal) << c.what << " via " << command;
    }
  }
  // Only the two stored cases are in either lexicon (the book's entries shadow the studio's).
  EXPECT_EQ(ok("get_studio_library")["lexicon"].size(), 2u);
  EXPECT_EQ(ok("list_pronunciations", {{"projectId", book}}).size(), 2u);
}

TEST_F(InvokePronunciations, StudioLibraryListsEditsAndCopiesIntoABook) {
  // Compared as text, so the names and order of the members and the wording of the note are fixed
  // as well.
  EXPECT_EQ(raw("get_studio_library"),
            R"({"lexicon":[],"cast":[],"qc_history":[],"failed_names":[],"consent":[],"lock_in_note":"These names, voices, consent timestamps, and manuscript-check results live on this computer. They apply to every new book here. They are not synced to the cloud. Leaving this app means starting that library over."})");
  const std::string book = new_book();
  EXPECT_EQ(raw("import_studio_into_project", {{"projectId", book}}), R"({"lexicon_copied":0,"cast_copied":0})");

  // Bella is written in lower case on purpose: sorted by bytes, "Zed" would come before "bella" in
  // the consent list checked below.
  add_voice("v-bella", "bella", "2026-01-01T00:00:00+00:00");
  add_voice("v-zed", "Zed", std::nullopt);
  add_voice("v-gone", "Gone", std::nullopt);
  auto anna = ok("upsert_studio_lexicon", {{"word", " Anna "}, {"ipaOrRespell", "AH-na"}});
  EXPECT_EQ(anna["word"], "Anna");
  ok("upsert_studio_lexicon", {{"word", "Zoe"}, {"ipaOrRespell", "ZOH-ee"}});
  // The speaker is trimmed, and the voice's name is looked up from its id.
  auto narrator = ok("upsert_studio_cast", {{"speaker", " Narrator "}, {"voiceId", "v-bella"}});
  EXPECT_EQ(narrator["speaker"], "Narrator");
  EXPECT_EQ(narrator["voice_name"], "bella");
  // Speakers match whatever their ASCII case: the row keeps its id and takes the new spelling and
  // the new voice.
  auto again = ok("upsert_studio_cast", {{"speaker", "NARRATOR"}, {"voiceId", "v-zed"}});
  EXPECT_EQ(again["id"], narrator["id"]);
  ok("upsert_studio_cast", {{"speaker", "Ghost"}, {"voiceId", "v-gone"}});
  // With its voice deleted, Ghost must vanish from the library's cast, which therefore holds one
  // entry below.
  exec("DELETE FROM voices WHERE id='v-gone'");
  EXPECT_EQ(refused("upsert_studio_cast", {{"speaker", " "}, {"voiceId", "v-zed"}}), "Speaker is required\n");
  // Unlike the speaker, a voice id is taken exactly as sent, so the leading space makes it
  // unknown.
  EXPECT_EQ(refused("upsert_studio_cast", {{"speaker", "Hero"}, {"voiceId", " v-zed"}}), "Voice not found\n");

  // 41 checks: the oldest is not shown, and neither are its failed names.
  for (int i = 0; i < 41; ++i) {
    char stamp[40];
    // Seconds padded to two digits, 00 to 40, make the stamps sort as text in the order of time.
    std::snprintf(stamp, sizeof stamp, "2026-01-01T00:00:%02d+00:00", i);
    // Check 0 falls off the end of the history, 40 and 39 supply the failed names, and the rest
    // hold text that is not JSON, which must count as no names instead of failing the whole
    // library.
    std::string failed = i == 0 ? R"(["Oldest"])" : i == 40 ? R"([" Zoë ", "anna"])" : i == 39 ? R"(["ANNA","zoë","ZOË"])" : "not json";
    exec("INSERT INTO studio_qc (chapter_id, project_id, project_title, chapter_number, chapter_title, "
         "failed_names_json, created_at) VALUES (?1, ?2, 'Book', ?3, 'T', ?4, ?5)",
         {"ch" + std::to_string(i), book, int64_t{i}, failed, std::string(stamp)});
  }
  auto lib = ok("get_studio_library");
  EXPECT_EQ(words(lib["lexicon"]), (std::vector<std::string>{"Anna", "Zoe"}));
  ASSERT_EQ(lib["cast"].size(), 1u);
  EXPECT_EQ(lib["cast"][0]["speaker"], "NARRATOR");
  EXPECT_EQ(lib["cast"][0]["voice_name"], "Zed");
  ASSERT_EQ(lib["qc_history"].size(), 40u);
  // The newest check comes first, so index 0 is ch40 and index 1 is ch39.
  EXPECT_EQ(lib["qc_history"][0]["chapter_id"], "ch40");
  EXPECT_EQ(lib["qc_history"][1]["flags"], json::array());
  // One entry per name ignoring ASCII case, spelled as in the newest check; "Ë" is not ASCII.
  EXPECT_EQ(lib["failed_names"], json({"Zoë", "anna", "ZOË"}));
  std::vector<std::string> consent;
  for (const auto& v : lib["consent"]) consent.push_back(v["voice_name"]);
  EXPECT_EQ(consent, (std::vector<std::string>{"bella", "Zed"}));
  EXPECT_TRUE(lib["consent"][1]["consent_confirmed_at"].is_null());

  // The book's exact word and speaker are overwritten; a word in another case stays beside.
  add_voice("v-old", "Old", std::nullopt);
  // "Zoe" equals the studio's word exactly and will be overwritten; "anna" differs from "Anna" in
  // case and will be kept beside it.
  exec("INSERT INTO pronunciations (id, project_id, word, ipa_or_respell) VALUES ('p1', ?1, 'Zoe', 'zo'), "
       "('p2', ?1, 'anna', 'ANN-a')", {book});
  exec("INSERT INTO cast_assignments (id, project_id, speaker, voice_id) VALUES ('c1', ?1, 'NARRATOR', 'v-old')",
       {book});
  // The counts cover entries written, new or overwritten, so a second import answers the same two
  // words and one speaker and adds no rows.
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(raw("import_studio_into_project", {{"projectId", book}}), R"({"lexicon_copied":2,"cast_copied":1})");
  auto list = ok("list_pronunciations", {{"projectId", book}});
  ASSERT_EQ(list.size(), 3u) << list.dump();
  EXPECT_EQ(list[0]["word"], "Anna");
  EXPECT_EQ(list[1]["word"], "anna");
  // The id is still p1: the import changed the book's row in place and did not replace it with a
  // new one.
  EXPECT_EQ(list[2].dump(), json({{"id", "p1"}, {"project_id", book}, {"word", "Zoe"}, {"ipa_or_respell", "ZOH-ee"},
                                  {"source", "project"}}).dump());
  auto cast_voice = db().query_row("SELECT voice_id FROM cast_assignments WHERE id='c1'", {},
                                   [](db::Statement& st) { return st.text(0); });
  ASSERT_TRUE(cast_voice);
  EXPECT_EQ(*cast_voice, "v-zed");

  // A copy that fails half-way leaves the book as it was.
  const std::string fresh = new_book("Fresh");
  // The trigger is stored in the database itself, so it also fires for the command's own
  // connection, and it refuses cast rows of this one book. The id is joined into the text because
  // SQLite allows no bound parameters inside a trigger.
  exec("CREATE TRIGGER refuse_cast BEFORE INSERT ON cast_assignments WHEN NEW.project_id = '" + fresh +
       "' BEGIN SELECT RAISE(ABORT, 'cast refused'); END");
  EXPECT_EQ(refused("import_studio_into_project", {{"projectId", fresh}}), "cast refused\n");
  // Words and cast are copied in one transaction: the refused cast row must take the copied words
  // back with it.
  auto kept = db().query_row("SELECT COUNT(*) FROM pronunciations WHERE project_id=?1", {fresh},
                             [](db::Statement& st) { return st.int64(0); });
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, 0);
  EXPECT_EQ(refused("import_studio_into_project", {{"projectId", "no-such-book"}}), "FOREIGN KEY constraint failed\n");

  ok("delete_studio_lexicon", {{"id", anna["id"]}});
  // Deleting an id that does not exist is accepted.
  ok("delete_studio_lexicon", {{"id", "never-was"}});
  ok("delete_studio_cast", {{"id", narrator["id"]}});
  auto after = ok("get_studio_library");
  EXPECT_EQ(words(after["lexicon"]), (std::vector<std::string>{"Zoe"}));
  EXPECT_EQ(after["cast"], json::array());
}

TEST_F(InvokePronunciations, ChapterNamesLandInTheirGroups) {
  const std::string book = new_book();
  // Chapter 2 is stored before chapter 1. The groups list names in order of first appearance by
  // chapter number, so names from chapter 1 must still come first.
  add_chapter(book, 2, "Chapter Two", "Later Niamh met Siobhan's cousin Tadhg at Worcester. Zorblax waved.");
  add_chapter(book, 1, "Chapter One",
              "The rose grew. Suddenly siobhan and Siobhan ran past Niamh; R2D2 beeped, É sighed. "
              "Ava’s dog barked at Ava’s cat. The Mr. Dr Smith-Jones left.");
  // One name is saved for the book and one for the studio; either lexicon puts a name into the
  // "already" group.
  save(book, "Niamh", "NEEV");
  save(book, "Worcester", "WUSS-ter", true);
  const std::string text = raw("scan_chapter_names", {{"projectId", book}});
  // "siobhan" and "Siobhan" in chapter 1 make the count of 2, shown in the spelling met first.
  // "Siobhan's" in chapter 2 is not added to it and turns up among the unknown names.
  EXPECT_NE(text.find(R"({"word":"siobhan","phonetic":"shi-VAWN","origin":"Irish","confidence":0.95,"bucket":"known","audio_path":null,"count":2})"),
            std::string::npos) << text;
  EXPECT_NE(
      text.find(
          R"({"word":"Zorblax","phonetic":"","origin":"Unknown","confidence":0.3,"bucket":"unknown","audio_path":null,"count":1})"),
      std::string::npos)
      << text;
  auto scan = json::parse(text);
  // Recognised without a capital: "siobhan" opens no sentence and is written in lower case, yet it
  // lands among the known names.
  EXPECT_EQ(words(scan["known"]), (std::vector<std::string>{"siobhan", "Tadhg"}));
  EXPECT_EQ(words(scan["already_in_lexicon"]), (std::vector<std::string>{"Niamh", "Worcester"}));
  // With the system's word list (wamerican): "One" and "Two" of the headers are ordinary
  // words, "Zorblax" a name although it only opens a sentence.
  EXPECT_EQ(words(scan["unknown"]), (std::vector<std::string>{"É", "Smith-Jones", "Siobhan's", "Zorblax"}));
  EXPECT_EQ(scan["already_in_lexicon"][0]["bucket"], "already");
  EXPECT_EQ(raw("scan_chapter_names", {{"projectId", new_book("Empty")}}),
            R"({"known":[],"unknown":[],"already_in_lexicon":[]})");
}

TEST_F(InvokePronunciations, BlankSampleRequestsMakeNothing) {
  const std::string book = new_book();
  // A blank word answers null, and the sample folder is not even created.
  EXPECT_TRUE(ok("preview_name_sample", {{"projectId", book}, {"word", "  "}, {"phonetic", "x"}}).is_null());
  EXPECT_FALSE(fs::exists(data() / "name-samples"));
  // No answering engine: no sample, no error.
  auto settings = ok("get_settings");
  // Nothing listens on a free port, and /bin/false exits at once when started in place of Python,
  // so no engine can be reached or launched.
  settings["sidecar_port"] = test::free_port();
  ok("update_settings", {{"settings", settings}});
  test::ScopedEnv no_engine("QLM_SIDECAR_PYTHON", "/bin/false");
  EXPECT_TRUE(ok("preview_name_sample", {{"projectId", book}, {"word", "Ava"}, {"phonetic", "AY-va"}}).is_null());
}

// The sample limit counts bytes after trimming, unlike the lexicon's limit of 200 characters, so a
// word that can be stored may still be too long to speak as a sample.
TEST_F(InvokePronunciations, SampleTextsAreBounded) {
  const std::string book = new_book();
  auto settings = ok("get_settings");
  settings["sidecar_port"] = test::free_port();
  ok("update_settings", {{"settings", settings}});
  test::ScopedEnv no_engine("QLM_SIDECAR_PYTHON", "/bin/false");
  const std::string too_long =
      "That is too long for a name sample: the name and its spoken form may each hold at most 120 bytes.\n";
  std::string accents;  // 61 letters, 122 bytes
  for (int i = 0; i < 61; ++i) accents += "\u00e9";
  struct Case {
    std::string word, phonetic;
    bool refused;
  };
  // 121 bytes on either side are refused, and so are 61 accented letters, which fill 122. The last
  // case passes: its spoken form is 124 bytes as sent but 120 once trimmed.
  const std::vector<Case> cases = {
      {std::string(121, 'a'), "AY-va", true},
      {"Ava", std::string(121, 'a'), true},
      {"Ava", accents, true},
      {std::string(40000, 'a'), std::string(40000, 'b'), true},
      {std::string(120, 'a'), "  " + std::string(120, 'b') + "  ", false},
  };
  for (const auto& c : cases) {
    const json args = {{"projectId", book}, {"word", c.word}, {"phonetic", c.phonetic}};
    if (c.refused) {
      EXPECT_EQ(refused("preview_name_sample", args), too_long) << c.word.size() << "/" << c.phonetic.size();
      // The refusal comes before any folder or file is made.
      EXPECT_FALSE(fs::exists(data() / "name-samples"));
    } else {
      // Within the limit, the missing engine is what stops the sample, and that answers null
      // instead of an error.
      EXPECT_TRUE(ok("preview_name_sample", args).is_null());
    }
  }
}

// A sample waits for the voice engine off the command thread: while it waits, the other
// synchronous commands answer.
TEST(PreviewNameSample, OtherCommandsAnswerWhileASampleWaitsForTheEngine) {
  using namespace std::chrono_literals;
  // The commands run inside this process here, so they have to be registered before one can be
  // invoked.
  commands::register_all_commands();
  test::TempDir dir;
  test::ScopedEnv no_engine("QLM_SIDECAR_PYTHON", "/bin/false");
  auto opened = open_app_state(dir / "data", read_config());
  ASSERT_TRUE(opened) << opened.error().what();
  std::unique_ptr<AppState> state = std::move(*opened);
  // Set on the engine directly instead of through the settings, as this state is already open.
  state->engine->port = test::free_port();
  auto project = create_project(*state, "Book", "A", std::nullopt, std::nullopt);
  ASSERT_TRUE(project) << project.error().what();

  // Declared outside the locked scope because a future from std::async waits for its task when
  // destroyed, and this task cannot finish while the lock is held.
  std::future<Answer> sample;
  {
    // The engine is busy (its lock held) until this scope ends.
    MutexLock busy(state->engine->lock);
    // The async policy forces a thread of its own; a deferred task would not start until someone
    // asked for its result.
    sample = std::async(std::launch::async, [&] {
      return invoke_and_wait(state.get(), "preview_name_sample",
                             {{"projectId", project->id}, {"word", "Ava"}, {"phonetic", "AY-va"}});
    });
    auto listed = std::async(std::launch::async, [&] {
      return invoke_and_wait(state.get(), "list_projects", json::object());
    });
    // Twenty seconds is an upper bound for a slow machine, not the time expected.
    ASSERT_EQ(listed.wait_for(20s), std::future_status::ready) << "list_projects waited behind the sample";
    EXPECT_TRUE(listed.get().ok);
    // A wait of zero only looks: the sample must still be pending, or the list would not have been
    // answered during its wait.
    EXPECT_NE(sample.wait_for(0s), std::future_status::ready);
  }
  // The lock was released at the end of the scope, so the sample can go on, find no engine and
  // answer null.
  Answer a = sample.get();
  EXPECT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
}

TEST_F(InvokePronunciations, FlaggedWordsWithoutSpeechRecognitionCarryTheReason) {
  const std::string book = new_book();
  // No engine can start, so no recogniser of its own.
  auto settings = ok("get_settings");
  settings["sidecar_port"] = test::free_port();
  ok("update_settings", {{"settings", settings}});
  test::ScopedEnv no_engine("QLM_SIDECAR_PYTHON", "/bin/false");
  // A book without chapters has no words to check, which gives an empty report and no error.
  auto none = ok("verify_flagged_words", {{"projectId", book}});
  EXPECT_EQ(none["words"], json::array());
  // 30 candidate names give 24 results; a failed name of the history in another case is not tried twice.
  std::string text;
  // The two letters keep the names distinct past 26: 0 gives "Nameaa", 25 "Nameza", 26 "Nameab"
  // and 29 "Namedb".
  for (int i = 0; i < 30; ++i) text += "Name" + std::string(1, char('a' + i % 26)) + std::string(1, char('a' + i / 26)) + " ";
  add_chapter(book, 1, "", "Siobhan met " + text);
  // The history names the word in capitals, while the chapter and the report spell it "Siobhan".
  exec("INSERT INTO studio_qc (chapter_id, project_id, project_title, chapter_number, chapter_title, "
       "failed_names_json, created_at) VALUES ('x', ?1, 'B', 1, 'T', '[\"SIOBHAN\"]', 't')",
       {book});
  auto report = ok("verify_flagged_words", {{"projectId", book}});
  ASSERT_EQ(report["words"].size(), 24u);
  EXPECT_FALSE(report["asr_available"]);
  EXPECT_EQ(report["words"][0]["word"], "Siobhan");
  EXPECT_EQ(report["words"][0]["dictionary"], "shi-VAWN");
  // The reason is given twice, once for the whole report and again as the note of the word, so a
  // row explains itself.
  EXPECT_EQ(report["words"][0]["notes"], report["asr_error"]);
  EXPECT_TRUE(report["words"][0]["audio_path"].is_null());
  // Without an engine no sample is spoken, so the folder for samples is not made either.
  EXPECT_FALSE(fs::exists(data() / "name-samples"));
}

// With no local recogniser installed, a running engine that has one of its own (as the stock
// engine's pocketsphinx) hears the samples, as it hears narration for the manuscript check.
TEST_F(InvokePronunciations, FlaggedWordsAreHeardByTheEnginesRecogniser) {
  // Plays the engine by answering three methods: status claims a recogniser, synthesize leaves a
  // file, and transcribe returns a fixed sentence.
  test::ScriptedEngine engine([](const std::string& method, const json& params) -> std::optional<json> {
    if (method == "status")
      return json{{"ok", true}, {"engine", "flite"}, {"supports_cloning", false}, {"device", "cpu"},
                  {"models_dir", ""}, {"asr_engine", "pocketsphinx"}, {"asr_available", true}};
    if (method == "synthesize") {
      // Writes where the request asked: "RIFF" and 400 filler bytes, 404 in all. The temporary
      // stream closes at the end of the statement, so the file is complete before the answer names
      // it.
      std::ofstream(params["output_path"].get<std::string>()) << "RIFF" << std::string(400, 'x');
      return json{{"ok", true}, {"path", params["output_path"]}, {"duration_seconds", 1.0}, {"engine", "flite"},
                  {"message", ""}, {"cloned", false}};
    }
    // The transcript says "anna" in lower case, so the match with the chapter's "Anna" has to
    // ignore case.
    if (method == "transcribe")
      return json{{"ok", true}, {"text", "anna walked home"}, {"engine", "pocketsphinx"}, {"message", ""},
                  {"segments", json::array({{{"word", "anna"}, {"start", 0.1}, {"end", 0.4}}})}};
    return std::nullopt;
  });
  auto settings = ok("get_settings");
  // From here on the commands find the scripted engine at the port where a real one would listen.
  settings["sidecar_port"] = engine.port();
  ok("update_settings", {{"settings", settings}});
  const std::string book = new_book();
  add_chapter(book, 1, "", "Anna walked home.");
  auto report = ok("verify_flagged_words", {{"projectId", book}});
  EXPECT_TRUE(report["asr_available"]) << report.dump();
  EXPECT_TRUE(report["asr_error"].is_null());
  ASSERT_EQ(report["words"].size(), 1u) << report.dump();
  EXPECT_EQ(report["words"][0]["word"], "Anna");
  EXPECT_EQ(report["words"][0]["asr_text"], "anna walked home");
  EXPECT_EQ(report["words"][0]["match_ok"], true);
  EXPECT_EQ(report["words"][0]["notes"], "Heard as expected.");
}

// The shipped voice engine speaks the sample and hears it back.
TEST_F(InvokePronunciations, RealEngineRendersAndVerifiesNames) {
  const fs::path server = fs::path(QLM_SOURCE_DIR) / "sidecar" / "chatterbox_server.py";
  // Skipped, not failed, where the server script is absent, as this test needs the real engine.
  if (!fs::exists(server)) GTEST_SKIP() << "no voice-engine server in this checkout";
  test::ScopedEnv python{"QLM_SIDECAR_PYTHON", "/usr/bin/python3"};
  test::ScopedEnv mode{"QLM_TTS_ENGINE", nullptr};
  const std::string book = new_book();
  auto settings = ok("get_settings");
  settings["sidecar_port"] = test::free_port();
  ok("update_settings", {{"settings", settings}});
  auto sample = ok("preview_name_sample", {{"projectId", book}, {"word", "Anna"}, {"phonetic", "AH na / x"}});
  ASSERT_TRUE(sample.is_string()) << sample.dump();
  // A space or a slash in the spoken form becomes an underscore one for one: "AH na / x" turns
  // into "AH_na___x". A slash left in place would name a subfolder.
  EXPECT_EQ(fs::path(sample.get<std::string>()), data() / "name-samples" / "Anna-AH_na___x.wav");
  // More than 100 bytes means that there is sound behind the usual 44-byte WAV header.
  EXPECT_GT(fs::file_size(sample.get<std::string>()), 100u);
  // A name too long to speak as a sample is refused, saying why (never a silent null).
  const std::string long_word(200, 'a');
  EXPECT_EQ(refused("preview_name_sample", {{"projectId", book}, {"word", long_word}, {"phonetic", long_word}}),
            "That is too long for a name sample: the name and its spoken form may each hold at most 120 bytes.\n");

  // Speech recognition counts as installed once a recognizer model is in place; the engine
  // then hears each sample.
  fs::create_directories(data() / "models" / "asr");
  // Filler bytes, not a working model: the file only makes recognition count as installed, and the
  // engine does the hearing.
  ASSERT_TRUE(write_file(data() / "models" / "asr" / "tiny.en.pt", std::string(1000001, 'm')));
  add_chapter(book, 1, "", "Anna walked home.");
  auto report = ok("verify_flagged_words", {{"projectId", book}});
  ASSERT_EQ(report["words"].size(), 1u) << report.dump();
  EXPECT_TRUE(report["asr_available"]);
  const auto& anna = report["words"][0];
  EXPECT_EQ(anna["word"], "Anna");
  // The spoken form is found although neither the book nor the studio lexicon holds Anna.
  EXPECT_EQ(anna["dictionary"], "AH-na");
  ASSERT_TRUE(anna["audio_path"].is_string()) << anna.dump();
  ASSERT_TRUE(anna["asr_text"].is_string()) << anna.dump();
  // Whether the engine hears the name correctly is left open; the test asks for a definite yes or
  // no and for the note that belongs to it.
  EXPECT_EQ(anna["match_ok"].is_boolean(), true) << anna.dump();
  EXPECT_EQ(anna["notes"], anna["match_ok"].get<bool>() ? "Heard as expected." : "ASR did not hear this name.");
}

TEST_F(InvokePronunciations, EvolutionHypothesesAreAcceptedIntoTheStudioLexicon) {
  // No report file yet: the path is null, in contrast to a file that exists but cannot be read,
  // further below.
  EXPECT_EQ(raw("get_evolution_report"), R"({"current_cycle":0,"hypotheses":[],"applied":[],"path":null})");
  const fs::path file = data() / "evolution_report.json";
  // The file tests tolerance: an unknown member, a path pointing elsewhere, a whole number as an
  // error rate, and a second hypothesis written as a plain array of values instead of an object.
  ASSERT_TRUE(write_file(file, R"({"current_cycle": 3, "extra": {"x": 1}, "path": "/elsewhere.json",
    "hypotheses": [
      {"hypothesis_id": "h1", "description": "Irish names", "category": "lexicon", "baseline_wer": 0, "expected_wer": 0.125, "test_status": "pending"},
      ["h2", "Stress", "prosody", 0.3, 0.25, "pending"]],
    "applied": []})"));
  auto shown = ok("get_evolution_report");
  // The path shown is where the report was read, not the one written inside it.
  EXPECT_EQ(shown["path"], file.string());
  // The 0 in the file is read as a floating-point number and answered as 0.0.
  EXPECT_EQ(shown["hypotheses"][0]["baseline_wer"].dump(), "0.0");

  auto accepted = ok("accept_evolution_hypothesis", {{"hypothesisId", "h1"}, {"word", "Siobhan"}, {"ipaOrRespell", "shi-VAWN"}});
  // Accepting h1 again without a spoken form learns no word, and h1 still stands only once in the
  // applied list below.
  ok("accept_evolution_hypothesis", {{"hypothesisId", "h1"}, {"word", "Ava"}, {"ipaOrRespell", nullptr}});
  // A hypothesis the report does not hold is refused, and nothing is recorded or learnt.
  for (const char* unknown : {"h9", "", "H1", "h1 "}) {
    EXPECT_EQ(refused("accept_evolution_hypothesis", {{"hypothesisId", unknown}, {"word", "Zed"}, {"ipaOrRespell", "zed"}}),
              std::string("The evolution report has no such hypothesis: ") + unknown + "\n")
        << unknown;
  }
  // A blank word does not stop the acceptance: h2 is marked, and the lexicon still holds only
  // Siobhan.
  accepted = ok("accept_evolution_hypothesis", {{"hypothesisId", "h2"}, {"word", " "}, {"ipaOrRespell", "x"}});
  EXPECT_EQ(accepted["applied"], json({"h1", "h2"}));
  EXPECT_EQ(accepted["hypotheses"][0]["test_status"], "accepted");
  EXPECT_EQ(accepted["hypotheses"][1]["test_status"], "accepted");
  EXPECT_EQ(accepted["path"], file.string());
  auto lib = ok("get_studio_library");
  EXPECT_EQ(words(lib["lexicon"]), (std::vector<std::string>{"Siobhan"}));
  auto text = read_file(file, 1 << 20);
  ASSERT_TRUE(text);
  // The saved file ends at the closing brace, without a newline, and is indented by two spaces.
  EXPECT_EQ(text->back(), '}');
  EXPECT_NE(text->find("\n  \"current_cycle\": 3,\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\"baseline_wer\": 0.0,"), std::string::npos) << *text;
  // Saving also replaces the foreign path in the file with its real one.
  EXPECT_NE(text->find("\"path\": \"" + file.string() + "\""), std::string::npos) << *text;

  // A report that does not parse is shown empty and never replaced by an acceptance.
  const std::string broken = R"({"current_cycle": 1, "hypotheses": [{"hypothesis_id": "h1"}], "applied": []})";
  ASSERT_TRUE(write_file(file, broken));
  // Shown as empty, yet with the path, so the page can still say which file is meant.
  EXPECT_EQ(raw("get_evolution_report"),
            R"({"current_cycle":0,"hypotheses":[],"applied":[],"path":")" + file.string() + R"("})");
  auto why = refused("accept_evolution_hypothesis", {{"hypothesisId", "h1"}, {"word", "Zoe"}, {"ipaOrRespell", "ZOH-ee"}});
  EXPECT_TRUE(why.starts_with("The evolution report at " + file.string() + " could not be read")) << why;
  // The file stays the same byte for byte, and the word sent along is not learnt.
  EXPECT_EQ(*read_file(file, 1 << 20), broken);
  EXPECT_EQ(words(ok("get_studio_library")["lexicon"]), (std::vector<std::string>{"Siobhan"}));
}

}  // namespace
}  // namespace qlm

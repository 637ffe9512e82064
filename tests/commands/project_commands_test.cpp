// The project and chapter commands as the page reaches them: through `quillmere invoke`.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/sqlite.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// Runs the project and chapter commands against a temporary home and checks their answers as well
// as what they leave on disk and in the database. ok and refused go through the commands, while db
// opens the same studio.db directly, so a test can seed a state by SQL, such as a web source
// format, and read columns that an answer hides. Each test runs a command before its first exec,
// because the SQL here fills tables and never creates them.
class InvokeProjects : public ::testing::Test {
 protected:
  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return test::invoke_ok(home_.path(), name, args);
  }
  // The text keeps its closing newline, which is why the expected messages end in "\n".
  std::string refused(const std::string& name, const nlohmann::json& args) {
    return test::invoke_refused(home_.path(), name, args);
  }
  fs::path data() { return test::data_dir_for(home_.path()); }
  // Opened on first use and kept for the rest of the test; a null raw() marks a connection that is
  // not open yet.
  db::Connection& db() {
    if (!conn_.raw()) {
      auto c = db::Connection::open((data() / "studio.db").string());
      EXPECT_TRUE(c);
      conn_ = std::move(*c);
    }
    return conn_;
  }
  // ASSERT_TRUE needs a function that returns void, and a failure leaves this helper, not the test
  // that called it.
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    auto r = db().execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  std::string new_book(const std::string& title = "Book") { return ok("create_project", {{"title", title}, {"author", "A"}})["id"]; }
  // Chapters get the numbers 1 to n and ids made of the project id's first eight characters, "-c"
  // and the number. A second call for the same book would produce the same ids again, so call it
  // once per book.
  std::vector<std::string> add_chapters(const std::string& project, int n, const std::string& text = "One. Two.") {
    std::vector<std::string> ids;
    for (int i = 1; i <= n; ++i) {
      std::string id = project.substr(0, 8) + "-c" + std::to_string(i);
      exec("INSERT INTO chapters (id, project_id, chapter_number, title, text_content) VALUES (?1, ?2, ?3, ?4, ?5)",
           {id, project, int64_t{i}, "T" + std::to_string(i), text});
      ids.push_back(id);
    }
    return ids;
  }
  // Keeps the order of the answer, so comparing with 1, 2, 3 checks the sorting along with the
  // numbering.
  static std::vector<int> numbers(const nlohmann::json& chapters) {
    std::vector<int> out;
    for (const auto& c : chapters) out.push_back(c["chapter_number"].get<int>());
    return out;
  }

  test::TempDir home_;
  db::Connection conn_;
};

TEST_F(InvokeProjects, CreateListGetDelete) {
  std::string first = new_book("First");
  nlohmann::json second = ok("create_project", {{"title", "Second"}, {"author", ""}, {"projectType", "show"}});
  EXPECT_EQ(second["status"], "draft");
  EXPECT_EQ(second["project_type"], "show");
  std::string id = second["id"];
  // Creating the project makes its folders at once; the recording test below writes into audio and
  // masters without creating them.
  for (const char* sub : {"audio", "masters", "episodes", "feed"})
    EXPECT_TRUE(fs::is_directory(data() / "projects" / id / sub)) << sub;

  // The project made last is expected first.
  nlohmann::json list = ok("list_projects");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_EQ(list[1]["id"], first);

  // Reading a project also records it as the last one opened; the refused read of an unknown id
  // must leave that record alone.
  EXPECT_EQ(ok("get_project", {{"projectId", first}})["title"], "First");
  EXPECT_EQ(ok("get_settings")["last_project_id"], first);
  EXPECT_EQ(refused("get_project", {{"projectId", "missing"}}), "Query returned no rows\n");
  EXPECT_EQ(ok("get_settings")["last_project_id"], first);

  // A history row and two chapters give the deletion something to keep and something to remove.
  exec("INSERT INTO studio_qc (chapter_id, project_id, project_title, chapter_number, chapter_title, created_at) "
       "VALUES ('c1', ?1, 'Second', 1, 'One', 't')",
       {id});
  add_chapters(id, 2);
  EXPECT_TRUE(ok("delete_project", {{"projectId", id}}).is_null());
  EXPECT_FALSE(fs::exists(data() / "projects" / id));
  list = ok("list_projects");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], first);
  // A deleted project's chapters read as an empty list, not as a refusal.
  EXPECT_EQ(ok("list_chapters", {{"projectId", id}}), nlohmann::json::array());
  EXPECT_EQ(*db().query_row("SELECT COUNT(*) FROM studio_qc WHERE project_id=?1", {id},
                            [](db::Statement& r) { return r.int64(0); }),
            1)
      << "the studio's history keeps the deleted book's rows";
  // Deleting an id that is already gone answers null just like the first time.
  EXPECT_TRUE(ok("delete_project", {{"projectId", id}}).is_null());
}

TEST_F(InvokeProjects, ShowFromAWebBookIsRefused) {
  std::string web = new_book("Article");
  // The source format is set by SQL, so no import from the web is needed.
  exec("UPDATE projects SET source_format='web' WHERE id=?1", {web});
  EXPECT_EQ(refused("create_project", {{"title", "Show"}, {"author", "A"}, {"sourceBookId", web}}),
            "This project was imported from a web link. The writing belongs to its author, so the app will not pack "
            "it for a store, a podcast feed or any other publishing. You can listen to it and save the audio for your "
            "own listening with Save audio.\n");
  // Still one project: the refused creation left no row behind.
  EXPECT_EQ(ok("list_projects").size(), 1u);
}

TEST_F(InvokeProjects, AConversationsSourceBookIsLinkedChangedAndUnlinked) {
  const std::string first = new_book("First");
  const std::string second = new_book("Second");
  const std::string talk =
      ok("create_project", {{"title", "Talk"}, {"author", ""}, {"projectType", "conversation"}, {"sourceBookId", first}})
          ["id"];
  EXPECT_EQ(ok("get_project", {{"projectId", talk}})["source_book_id"], first);
  EXPECT_EQ(ok("set_source_book", {{"projectId", talk}, {"sourceBookId", second}})["source_book_id"], second);
  // A null source clears the link, which is the state the refusals below must preserve.
  EXPECT_TRUE(ok("set_source_book", {{"projectId", talk}, {"sourceBookId", nullptr}})["source_book_id"].is_null());

  std::string web = new_book("Article");
  exec("UPDATE projects SET source_format='web' WHERE id=?1", {web});
  const std::string show = ok("create_project", {{"title", "S"}, {"author", ""}, {"projectType", "show"}})["id"];
  struct Case {
    std::string book, refusal;
  };
  // The conversation fails as its own source, and the show fails because it is not a book.
  for (const Case& c : std::vector<Case>{{talk, "A project cannot be its own source book.\n"},
                                         {show, "Choose a book as the source.\n"}}) {
    SCOPED_TRACE(c.book);
    EXPECT_EQ(refused("set_source_book", {{"projectId", talk}, {"sourceBookId", c.book}}), c.refusal);
  }
  EXPECT_NE(refused("set_source_book", {{"projectId", talk}, {"sourceBookId", web}}).find("web link"),
            std::string::npos);
  EXPECT_TRUE(ok("get_project", {{"projectId", talk}})["source_book_id"].is_null()) << "a refusal changes nothing";
}

TEST_F(InvokeProjects, MergeAndSplitKeepNumbersOneToN) {
  std::string book = new_book();
  auto ids = add_chapters(book, 5);
  // Offset 4 cuts "One. Two." after the first full stop. The space that then opens the second half
  // is dropped, and chapters 3 to 5 move up to 4 to 6.
  nlohmann::json after_split = ok("split_chapter_at", {{"chapterId", ids[1]}, {"charOffset", 4}});
  EXPECT_EQ(numbers(after_split), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(after_split[1]["text_content"], "One.");
  EXPECT_EQ(after_split[2]["title"], "T2 (cont.)");
  EXPECT_EQ(after_split[2]["text_content"], "Two.");
  EXPECT_EQ(after_split[3]["id"], ids[2]);

  // Chapters are named here in reverse, last before first. The merged text takes the first place,
  // joined by a blank line, and six chapters become five, numbered without a gap.
  nlohmann::json after_merge = ok("merge_chapters", {{"projectId", book}, {"chapterIds", {ids[4], ids[0]}}});
  EXPECT_EQ(numbers(after_merge), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(after_merge[0]["text_content"], "One. Two.\n\nOne. Two.");
  // The answer of a merge is the whole stored list, so the page need not ask for it again.
  EXPECT_EQ(ok("list_chapters", {{"projectId", book}}), after_merge);

  EXPECT_EQ(refused("merge_chapters", {{"projectId", book}, {"chapterIds", {ids[0]}}}),
            "Select at least two chapters to merge\n");
  // Offset 0 would leave the first half empty.
  EXPECT_EQ(refused("split_chapter_at", {{"chapterId", ids[0]}, {"charOffset", 0}}),
            "Split offset must leave content on both sides\n");
}

TEST_F(InvokeProjects, SplitInsideAnEmojiKeepsTheCharacterWhole) {
  std::string book = new_book();
  // The offset counts bytes: "ab" fills 0 and 1, the emoji 2 to 5, so offset 4 falls inside it and
  // the cut moves back to 2. The literal is written in two pieces because "cd" would otherwise be
  // read as more hex digits of the last escape.
  auto ids = add_chapters(book, 1, "ab\xF0\x9F\x98\x80" "cd");
  nlohmann::json r = ok("split_chapter_at", {{"chapterId", ids[0]}, {"charOffset", 4}});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["text_content"], "ab");
  EXPECT_EQ(r[1]["text_content"], "\xF0\x9F\x98\x80" "cd");
}

TEST_F(InvokeProjects, RecordingNewerThanMasterReadsAsGenerated) {
  std::string book = new_book();
  auto ids = add_chapters(book, 1);
  fs::path raw = data() / "projects" / book / "audio" / "01.wav";
  fs::path master = data() / "projects" / book / "masters" / "01.mp3";
  ASSERT_TRUE(write_file(raw, "RIFF"));
  ASSERT_TRUE(write_file(master, "ID3"));
  // Access time, then modification time, both 1000 seconds after the epoch. Setting the master far
  // back makes the recording newer without waiting for the clock.
  struct timespec older[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, master.c_str(), older, 0), 0);
  // The stored state says qc_pass, so "generated" in the answer can come only from comparing the
  // files.
  exec("UPDATE chapters SET audio_raw_path=?1, audio_master_path=?2, state='qc_pass', duration_seconds=90 WHERE id=?3",
       {raw.string(), master.string(), ids[0]});

  nlohmann::json c = ok("list_chapters", {{"projectId", book}})[0];
  EXPECT_TRUE(c["audio_master_path"].is_null());
  EXPECT_EQ(c["state"], "generated");
  EXPECT_EQ(c["audio_raw_path"], raw.string());

  // Saving the record as loaded stores the derived state and answers the stored chapter.
  c["text_content"] = "Edited.";
  nlohmann::json saved = ok("update_chapter", {{"chapter", c}});
  EXPECT_EQ(saved["state"], "generated");
  EXPECT_EQ(saved["text_content"], "Edited.");
  // Read by SQL because the command hides an outdated master; saving the chapter with a null
  // master path must not erase the stored one.
  auto stored_master = db().query_row("SELECT audio_master_path FROM chapters WHERE id=?1", {ids[0]},
                                      [](db::Statement& r) { return r.text(0); });
  EXPECT_EQ(*stored_master, master.string());

  c["id"] = "no-such-chapter";
  EXPECT_EQ(refused("update_chapter", {{"chapter", c}}), "Query returned no rows\n");
}

// The page sends the whole chapter with the header it last read: a new title carries a header
// made from the old one along, a header written by hand or edited in the same save stays.
TEST_F(InvokeProjects, ARenamedChapterIsAnnouncedByItsNewName) {
  std::string book = new_book();
  auto ids = add_chapters(book, 3);
  // Three kinds of header: one made from the title, one written by hand, and one made from the
  // title but edited together with it below.
  exec("UPDATE chapters SET spoken_header='Chapter 1. T1' WHERE id=?1", {ids[0]});
  exec("UPDATE chapters SET spoken_header='In which nothing happens' WHERE id=?1", {ids[1]});
  exec("UPDATE chapters SET spoken_header='Chapter 3. T3' WHERE id=?1", {ids[2]});
  nlohmann::json chapters = ok("list_chapters", {{"projectId", book}});

  nlohmann::json first = chapters[0];
  first["title"] = "The Harbour";
  nlohmann::json saved = ok("update_chapter", {{"chapter", first}});
  // Only the title part is exchanged: "Chapter 1. T1" keeps its "Chapter 1. " and gets the new
  // name.
  EXPECT_EQ(saved["spoken_header"], "Chapter 1. The Harbour");
  EXPECT_EQ(ok("list_chapters", {{"projectId", book}})[0]["spoken_header"], "Chapter 1. The Harbour");
  // The announcement changed, so the text did: a recording from before reads as out of date.
  auto changed = db().query_row("SELECT text_changed_ns FROM chapters WHERE id=?1", {ids[0]},
                                [](db::Statement& r) { return r.opt_int64(0); });
  // The outer result says that the row was read, the inner optional that the column is not NULL.
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->has_value());

  nlohmann::json second = chapters[1];
  second["title"] = "Renamed";
  EXPECT_EQ(ok("update_chapter", {{"chapter", second}})["spoken_header"], "In which nothing happens");

  // The old header was made from the title, yet the one sent along wins because it differs from
  // the stored one.
  nlohmann::json third = chapters[2];
  third["title"] = "Renamed";
  third["spoken_header"] = "Chapter Three";
  EXPECT_EQ(ok("update_chapter", {{"chapter", third}})["spoken_header"], "Chapter Three");
}

}  // namespace
}  // namespace qlm

// The manuscript import as the page reaches it: through `quillmere invoke`, into a project
// made the same way, with the files and the row it leaves looked at directly.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>

#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/project.hpp"
#include "db/sqlite.hpp"
#include "db/store.hpp"
#include "manuscript/manuscript_fixture.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// Imports manuscripts through the command line into projects made the same way, then checks three
// things against each other: the command's answer, the database row and the project folder. Source
// files live in a directory apart from the application's home, so whatever appears in a project
// folder was put there by the application. Tests take a snapshot before an import and compare
// afterwards to show what must not change. The last test leaves the fixture aside and drives the
// application state in-process, because it has to put a time limit on a command that might hang.
class InvokeImport : public ::testing::Test {
 protected:
  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return test::invoke_ok(home_.path(), name, args);
  }
  std::string refused(const std::string& name, const nlohmann::json& args) {
    return test::invoke_refused(home_.path(), name, args);
  }
  std::string new_project(const std::string& title, const std::string& author) {
    return ok("create_project", {{"title", title}, {"author", author}})["id"];
  }
  fs::path source(const std::string& name, const std::string& bytes) {
    return test::write_file_bytes(sources_ / name, bytes);
  }
  nlohmann::json import(const std::string& project, const fs::path& file) {
    return ok("import_manuscript", {{"projectId", project}, {"path", file.string()}});
  }
  fs::path folder(const std::string& project) { return test::data_dir_for(home_.path()) / "projects" / project; }
  // A failed read is recorded and gives an empty string, so the test carries on and the caller's
  // comparison normally fails too.
  std::string contents(const fs::path& p) {
    auto r = read_file(p, 64 << 20);
    EXPECT_TRUE(r) << p;
    return r ? *r : std::string();
  }
  // Lists one level only. A set is used because directory iteration has no fixed order.
  std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }
  // The row as stored: source_path, source_format, title, author, status.
  std::vector<std::string> row(const std::string& project) {
    auto c = db::Connection::open((test::data_dir_for(home_.path()) / "studio.db").string());
    EXPECT_TRUE(c);
    // COALESCE turns a missing path or format into an empty string, so a project with no import
    // still reads as five fields. A failed query gives an empty vector, which cannot equal any
    // expected row.
    auto r = c->query_row(
        "SELECT COALESCE(source_path,''), COALESCE(source_format,''), title, author, status FROM projects WHERE id=?1",
        {project}, [](db::Statement& s) {
          return std::vector<std::string>{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)};
        });
    EXPECT_TRUE(r) << project;
    return r ? *r : std::vector<std::string>{};
  }
  // Writes the chapter directly, so it exists independently of any import. Its id derives from the
  // project's, which allows one such chapter per project.
  void add_chapter(const std::string& project) {
    auto c = db::Connection::open((test::data_dir_for(home_.path()) / "studio.db").string());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute("INSERT INTO chapters (id, project_id, chapter_number, title, text_content) "
                           "VALUES (?1, ?2, 1, 'Kept', 'Kept text.')",
                           {project + "-c1", project}));
  }

  test::TempDir home_;
  test::TempDir sources_;
};

TEST_F(InvokeImport, EveryFormatIntoAFreshProject) {
  struct Case {
    std::string file;
    std::string bytes;
    std::string format, title, author, text;
  };
  // Title and author come from the metadata for epub, docx and pdf, and from the file name for md
  // and txt: "Tide Tables - Ann Lee" splits at the dash, while "notes" has none and leaves the
  // author empty. In the two plain formats CRLF becomes LF, and trailing spaces and the final
  // newline go. The capitals in Book.EPUB check that the extension is matched without regard to
  // case.
  const std::vector<Case> cases = {
      {"Book.EPUB", test::small_epub(test::dc_metadata("The Weather Book", "Ann Lee")), "epub", "The Weather Book",
       "Ann Lee", test::kSmallEpubText},
      {"salt.docx", test::small_docx(test::dc_metadata("Salt and Stone", "")), "docx", "Salt and Stone", "",
       test::kSmallDocxText},
      {"lights.pdf", test::small_pdf("/Title (Harbour Lights) /Author (Cy Dunn)"), "pdf", "Harbour Lights", "Cy Dunn",
       test::kSmallPdfText},
      {"Tide Tables - Ann Lee.md", "# One\r\n\r\nThe tide.  \r\n", "md", "Tide Tables", "Ann Lee", "# One\n\nThe tide."},
      {"notes.txt", "Plain text.\r\nSecond line.\r\n", "txt", "notes", "", "Plain text.\nSecond line."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // "Untitled" and an empty author are what an import may fill in; a project with a title of its
    // own keeps it, as the next test shows.
    const std::string id = new_project("Untitled", "");
    const fs::path chosen = source(c.file, c.bytes);
    const nlohmann::json p = import(id, chosen);
    ASSERT_TRUE(p.is_object());
    // The copy is named after the detected format, not the chosen file: Book.EPUB is stored as
    // manuscript.epub.
    const fs::path copy = folder(id) / ("manuscript." + c.format);
    EXPECT_EQ(p["id"], id);
    EXPECT_EQ(p["source_path"], chosen.string()) << "the file the user chose, not the copy";
    EXPECT_EQ(p["source_format"], c.format);
    EXPECT_EQ(p["title"], c.title);
    EXPECT_EQ(p["author"], c.author);
    EXPECT_EQ(p["status"], "imported");
    // The times are compared as text, which relies on a format that sorts in time order. Equality
    // is allowed because both may fall on the same instant.
    EXPECT_GE(p["updated_at"].get<std::string>(), p["created_at"].get<std::string>());
    EXPECT_EQ(row(id), (std::vector<std::string>{chosen.string(), c.format, c.title, c.author, "imported"}));

    // The text file replaces the copy when both are called manuscript.txt.
    EXPECT_EQ(contents(folder(id) / "manuscript.txt"), c.text);
    // For notes.txt the stored file holds the tidied text, not the original CRLF bytes, so only
    // the other formats are compared byte for byte.
    if (c.format != "txt") {
      EXPECT_EQ(contents(copy), c.bytes);
    }
    // The match is exact, so a leftover temporary file would fail it. A txt import gives five
    // names, since the insert below repeats manuscript.txt; the others give six.
    std::set<std::string> expected = {"audio", "masters", "episodes", "feed", "manuscript.txt"};
    expected.insert(copy.filename().string());
    EXPECT_EQ(names_in(folder(id)), expected);
    EXPECT_EQ(ok("get_settings")["last_project_id"], id);
  }
}

TEST_F(InvokeImport, KeepsTheProjectsOwnTitleAuthorChaptersAndEarlierCopies) {
  const std::string id = new_project("My Own Title", "Me");
  add_chapter(id);
  // Taken before either import, so that the later comparison covers every field the command lists
  // for the chapter.
  const nlohmann::json chapters = ok("list_chapters", {{"projectId", id}});

  import(id, source("lights.pdf", test::small_pdf("/Title (Harbour Lights) /Author (Cy Dunn)")));
  const fs::path chosen = source("book.epub", test::small_epub(test::dc_metadata("Weather", "Ann Lee")));
  const nlohmann::json p = import(id, chosen);
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(p["title"], "My Own Title");
  EXPECT_EQ(p["author"], "Me");
  EXPECT_EQ(p["source_format"], "epub");
  EXPECT_EQ(p["source_path"], chosen.string());
  EXPECT_TRUE(fs::exists(folder(id) / "manuscript.pdf")) << "a copy of another format stays";
  // Copies of different formats sit side by side, but there is one extracted text and the latest
  // import owns it.
  EXPECT_EQ(contents(folder(id) / "manuscript.txt"), test::kSmallEpubText);
  EXPECT_EQ(ok("list_chapters", {{"projectId", id}}), chapters);

  // A title of its own but no author: only the author is filled in.
  const std::string other = new_project("Kept", "");
  // The file name offers "Any" as a title and "Bo Chan" as an author. Each field is decided
  // separately, so only the empty one takes its value.
  const nlohmann::json q = import(other, source("Any - Bo Chan.txt", "Words here."));
  ASSERT_TRUE(q.is_object());
  EXPECT_EQ(q["title"], "Kept");
  EXPECT_EQ(q["author"], "Bo Chan");
}

TEST_F(InvokeImport, ReimportingTheStoredCopyKeepsIt) {
  const std::string id = new_project("Untitled", "");
  const std::string bytes = test::small_epub(test::dc_metadata("Weather", ""));
  import(id, source("book.epub", bytes));
  // Source and destination are now the same file. Emptying the destination before reading the
  // source would destroy the only copy in the project, so the bytes are compared afterwards.
  const nlohmann::json p = import(id, folder(id) / "manuscript.epub");
  ASSERT_TRUE(p.is_object());
  EXPECT_EQ(p["source_format"], "epub");
  EXPECT_EQ(contents(folder(id) / "manuscript.epub"), bytes);
  EXPECT_EQ(contents(folder(id) / "manuscript.txt"), test::kSmallEpubText);
}

TEST_F(InvokeImport, AFailedReadLeavesProjectAndFolderAsTheyWere) {
  const std::string id = new_project("Untitled", "");
  import(id, source("first.txt", "First text."));
  // The snapshot follows a successful import, so a failure has a real row, copy and text to
  // damage. Comparing the whole project also catches a changed updated_at.
  const nlohmann::json before = ok("get_project", {{"projectId", id}});
  const std::set<std::string> files = names_in(folder(id));

  // Each case stops at a different point: an unknown extension, no extension (hence the bare dot
  // in the message), bytes that are not UTF-8, and a missing file. The byte E9 is a whole letter
  // in Latin-1, but in UTF-8 it opens a three-byte sequence that never follows.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {source("notes.rtf", "{\\rtf1 hello}"), "Unsupported format: .rtf\n"},
      {source("notes", "no extension"), "Unsupported format: .\n"},
      {source("latin1.txt", "Caf\xE9"), "stream did not contain valid UTF-8\n"},
      {sources_ / "absent.md", "No such file or directory\n"},
  };
  for (const auto& [file, message] : cases) {
    SCOPED_TRACE(file.filename().string());
    EXPECT_EQ(refused("import_manuscript", {{"projectId", id}, {"path", file.string()}}), message);
    EXPECT_EQ(ok("get_project", {{"projectId", id}}), before);
    EXPECT_EQ(names_in(folder(id)), files);
    EXPECT_EQ(contents(folder(id) / "manuscript.txt"), "First text.");
  }

  // No such project: its answer, and no folder made for it.
  EXPECT_EQ(refused("import_manuscript", {{"projectId", "no-such-project"}, {"path", source("a.txt", "A.").string()}}),
            "Query returned no rows\n");
  EXPECT_FALSE(fs::exists(folder("no-such-project")));
}

// A FIFO would hold the command thread, and every screen waiting behind it, until someone
// wrote to it; /dev/zero would never end. Both are refused at once and the next command runs.
TEST(ImportRefusals, AFifoOrADeviceIsRefusedAtOnce) {
  using namespace std::chrono_literals;
  // This test calls the dispatcher in its own process, so the commands have to be registered
  // before any is invoked.
  commands::register_all_commands();
  test::TempDir dir;
  auto opened = open_app_state(dir / "data", read_config());
  ASSERT_TRUE(opened) << opened.error().what();
  std::unique_ptr<AppState> state = std::move(*opened);
  auto project = create_project(*state, "Book", "A", std::nullopt, std::nullopt);
  ASSERT_TRUE(project);
  // The .txt name is a supported one, so the refusal can only come from the kind of file.
  // /dev/zero has no extension at all and still gets the same answer, which shows that the kind is
  // checked before the format.
  const fs::path fifo = dir / "book.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The answers are JSON strings, so the quotation marks belong to the expected text.
  struct Case {
    fs::path path;
    std::string answer;
  } cases[] = {
      {fifo, "\"" + fifo.string() + " is not a regular file\""},
      {"/dev/zero", "\"/dev/zero is not a regular file\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Run on another thread so that this one can stop waiting. The lambda borrows local variables,
    // which is sound because the future is finished with before they go out of scope.
    auto import = std::async(std::launch::async, [&] {
      return invoke_and_wait(state.get(), "import_manuscript", {{"projectId", project->id}, {"path", c.path.string()}});
    });
    // A future from std::async blocks in its destructor until the task ends, so failing straight
    // away would hang on a stuck FIFO. Opening and closing the write end first lets its reader go
    // on, and O_NONBLOCK keeps that open from waiting itself.
    if (import.wait_for(10s) != std::future_status::ready) {
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << "the import waited on " << c.path;
    }
    Answer a = import.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, c.answer);
    // A second command has to get through after the refusal, and the project must still be a
    // draft, not imported.
    Answer listed = invoke_and_wait(state.get(), "list_projects", nlohmann::json::object());
    EXPECT_TRUE(listed.ok);
    EXPECT_EQ(nlohmann::json::parse(listed.json).at(0).at("status"), "draft");
  }
}

}  // namespace
}  // namespace qlm

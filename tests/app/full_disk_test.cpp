// A full disk under every writer the studio has: the import, saving the settings, writing a
// synthesis and mastering each fail with the system's own reason and leave the files made
// before byte for byte; an export or a diagnostic bundle that does not fit leaves nothing. The disk is a small tmpfs in a mount namespace of this test's own
// process (so nothing outlives it); without the right to mount, the test is skipped.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fcntl.h>

#include <map>
#include <string>

#include "app/dispatcher.hpp"
#include "audio/audio_fixtures.hpp"
#include "audio/chapter_master.hpp"
#include "commands/registry.hpp"
#include "db/project.hpp"
#include "db/sqlite.hpp"
#include "db/store.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "tts/synthesis.hpp"
#include "util/files.hpp"
#include "util/uuid.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFull = "No space left on device";

// Every regular file under `dir` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    // The store's own files change under SQLite's control, not ours.
    if (name.starts_with("studio.db")) continue;
    out[fs::relative(e.path(), dir).string()] = *read_file(e.path(), 1 << 30);
  }
  return out;
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    // A private mount namespace: the tmpfs goes with this process, whatever happens.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "no private mount namespace here";
    disk_ = tmp_ / "disk";
    fs::create_directories(disk_);
    if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=24m") != 0) GTEST_SKIP() << "tmpfs cannot be mounted";
    commands::register_all_commands();
    auto opened = open_app_state(disk_ / "data", read_config());
    ASSERT_TRUE(opened) << opened.error().what();
    state_ = std::move(*opened);
    auto p = create_project(*state_, "Book", "A", std::nullopt, std::nullopt);
    ASSERT_TRUE(p);
    project_ = p->id;
  }
  void TearDown() override {
    state_.reset();
    if (!disk_.empty()) ::umount2(disk_.c_str(), MNT_DETACH);
  }
  // Fills the disk to the last byte.
  void fill() {
    int fd = ::open((disk_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(1 << 16, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  Answer invoke(const std::string& name, const nlohmann::json& args) {
    return invoke_and_wait(state_.get(), name, args);
  }
  fs::path project_dir() const { return disk_ / "data" / "projects" / project_; }

  test::TempDir tmp_;
  fs::path disk_;
  std::unique_ptr<AppState> state_;
  std::string project_;
};

TEST_F(FullDisk, EveryWriterFailsWithTheReasonAndKeepsWhatWasThere) {
  // What the user had before the disk filled: an imported manuscript, settings, a chapter
  // recording and its master.
  const fs::path book = tmp_ / "book.md";
  ASSERT_TRUE(write_file(book, "# One\n\nThe first text of the book.\n"));
  ASSERT_TRUE(invoke("import_manuscript", {{"projectId", project_}, {"path", book.string()}}).ok);
  const fs::path raw = project_dir() / "audio" / "01.wav";
  test::flite_narration(raw, "The old lighthouse keeper walked down to the harbour every morning.");
  const std::string chapter = new_uuid();
  {
    std::lock_guard lk(state_->db_lock);
    ASSERT_TRUE(state_->db.execute(
        "INSERT INTO chapters (id, project_id, chapter_number, title, text_content, state, audio_raw_path) "
        "VALUES (?1,?2,1,'One','text','generated',?3)",
        {chapter, project_, raw.string()}));
  }
  Answer mastered = invoke("master_chapter", {{"chapterId", chapter}});
  ASSERT_TRUE(mastered.ok) << mastered.json;
  const Answer settings_before = invoke("get_settings", nlohmann::json::object());
  const Answer project_before = invoke("get_project", {{"projectId", project_}});
  const auto files_before = snapshot(project_dir());

  fill();

  // A new manuscript of another format and a new text: neither may replace the old ones.
  const fs::path second = tmp_ / "second.txt";
  ASSERT_TRUE(write_file(second, std::string(200000, 'w') + "\n"));
  Answer imported = invoke("import_manuscript", {{"projectId", project_}, {"path", second.string()}});
  EXPECT_FALSE(imported.ok);
  EXPECT_EQ(imported.json, std::string("\"") + kFull + "\"");

  nlohmann::json changed = nlohmann::json::parse(settings_before.json);
  // Larger than the journal SQLite could reuse: the save must reach the full disk (a text
  // setting, as a folder of that name could never be made).
  changed["feed_disclosure"] = std::string(3 << 20, 'o');
  Answer saved = invoke("update_settings", {{"settings", changed}});
  EXPECT_FALSE(saved.ok);
  EXPECT_NE(saved.json.find(kFull), std::string::npos) << saved.json;

  auto spoken = synthesize_mock_tone("A whole new take of the chapter.", raw);
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error().what(), kFull);

  Answer remastered = invoke("master_chapter", {{"chapterId", chapter}});
  EXPECT_FALSE(remastered.ok);
  EXPECT_EQ(remastered.json, std::string("\"") + kFull + "\"");

  EXPECT_EQ(invoke("get_settings", nlohmann::json::object()).json, settings_before.json);
  EXPECT_EQ(invoke("get_project", {{"projectId", project_}}).json, project_before.json);
  EXPECT_EQ(snapshot(project_dir()), files_before);
}

// Run as the program itself: the command threads of an earlier test here may live in
// another mount namespace, where the small disk is not mounted.
TEST_F(FullDisk, AnExportOrABundleThatDoesNotFitLeavesNothing) {
  // The home and the output folder are on the small disk; the store is not, so the
  // program can start once the disk is full.
  const fs::path home = disk_ / "home";
  fs::create_directories(home / "Downloads");
  fs::create_directories(tmp_ / "data");
  fs::create_directory_symlink(tmp_ / "data", home / "data");
  nlohmann::json settings = test::invoke_ok(home, "get_settings");
  settings["output_dir"] = (disk_ / "out").string();
  test::invoke_ok(home, "update_settings", {{"settings", settings}});
  const std::string book = test::invoke_ok(home, "create_project", {{"title", "Book"}, {"author", "A"}})["id"];
  {
    auto db = db::Connection::open((test::data_dir_for(home) / "studio.db").string());
    ASSERT_TRUE(db);
    // Masters kept off the small disk and larger than it together: the packs' copies fill it.
    for (int n = 1; n <= 3; ++n) {
      const fs::path master = tmp_ / ("m" + std::to_string(n) + ".mp3");
      ASSERT_TRUE(write_file(master, std::string(size_t{10} << 20, static_cast<char>('a' + n))));
      ASSERT_TRUE(db->execute(
          "INSERT INTO chapters (id, project_id, chapter_number, title, text_content, state, audio_master_path) "
          "VALUES (?1,?2,?3,'Part','text','qc_pass',?4)",
          {new_uuid(), book, int64_t{n}, master.string()}));
    }
  }
  const fs::path exports = disk_ / "out";
  EXPECT_NE(
      test::invoke_refused(home, "export_packs", {{"projectId", book}, {"acknowledgeAcxPolicy", true}}).find(kFull),
      std::string::npos);
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(exports / "Book", ec) || fs::is_empty(exports / "Book")) << "an export was left";
  EXPECT_EQ(test::invoke_ok(home, "last_pack_export", {{"projectId", book}}), nullptr);

  fill();
  const std::string bundle_refused = test::invoke_refused(home, "export_diagnostics", nlohmann::json::object());
  EXPECT_NE(bundle_refused.find(kFull), std::string::npos) << bundle_refused;
  EXPECT_TRUE(fs::is_empty(home / "Downloads"));
}

}  // namespace
}  // namespace qlm

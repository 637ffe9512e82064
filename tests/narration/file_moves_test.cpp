/*
 * Checks that a group of file moves acts as one step: leaving the scope without a commit restores
 * every file, while a commit keeps the moves and deletes what was set aside. Both halves use the
 * same three files, so the second relies on the first having restored them.
 */
#include "narration/file_moves.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "narration/previous_version.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

TEST(FileMovesTest, UndoPutsEveryFileBackAndCommitDropsWhatWasSetAside) {
  test::TempDir t;
  // The stream is a temporary, so the file is flushed and closed before anything moves it.
  auto write = [&](const std::string& name, const std::string& text) { std::ofstream(t / name) << text; };
  auto read = [&](const std::string& name) {
    auto r = read_file(t / name, 1024);
    return r ? *r : std::string("<missing>");
  };
  write("current.wav", "current");
  write("old.wav", "old");
  write("new.wav", "new");
  {
    FileMoves moves;
    ASSERT_TRUE(moves.set_aside(t / "old.wav"));
    // This must come before the next move, which takes over the name current.wav. Undoing
    // therefore has to run backwards.
    ASSERT_TRUE(moves.move(t / "current.wav", t / "previous" / "current.wav"));
    ASSERT_TRUE(moves.move(t / "new.wav", t / "current.wav"));
    EXPECT_FALSE(moves.move(t / "absent.wav", t / "elsewhere.wav"));
  }  // not committed: undone
  EXPECT_EQ(read("current.wav"), "current");
  EXPECT_EQ(read("old.wav"), "old");
  EXPECT_EQ(read("new.wav"), "new");
  EXPECT_FALSE(fs::exists(t / "previous" / "current.wav"));

  {
    FileMoves moves;
    ASSERT_TRUE(moves.set_aside(t / "old.wav"));
    ASSERT_TRUE(swap_files_via_temp(moves, t / "current.wav", t / "new.wav"));
    moves.commit();
  }
  EXPECT_EQ(read("current.wav"), "new");
  EXPECT_EQ(read("new.wav"), "current");
  EXPECT_FALSE(fs::exists(t / "old.wav"));
  size_t left = 0;
  // Counts only the top level, and a leftover "previous" folder adds 0; the two files are
  // current.wav and new.wav.
  for (const auto& e : fs::directory_iterator(t.path())) left += e.is_regular_file();
  EXPECT_EQ(left, 2u);  // nothing set aside stays behind
}

}  // namespace
}  // namespace qlm

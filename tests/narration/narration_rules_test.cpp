// The rules of narration that need no engine: file names and previous-version paths,
// keep-best's take count, temperatures and winner, the copy names, and undoing file moves.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "narration/audio_copy.hpp"
#include "narration/chapter_generation.hpp"
#include "narration/file_moves.hpp"
#include "narration/keep_best.hpp"
#include "narration/previous_version.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

TEST(NarrationNames, FileNamesAndPreviousPaths) {
  // The number is padded to at least two digits and never cut: 7 becomes 07, while 123 keeps all
  // three.
  EXPECT_EQ(chapter_audio_name(7, ".wav"), "chapter_07.wav");
  EXPECT_EQ(chapter_audio_name(3, ".new.wav"), "chapter_03.new.wav");
  EXPECT_EQ(chapter_audio_name(123, ".wav"), "chapter_123.wav");
  // The path under "previous" keeps the whole file name, extension included, while swap_temp_path
  // replaces the extension or adds one where there is none.
  EXPECT_EQ(previous_versions_dir("/p/audio/chapter_07.wav"), fs::path("/p/audio/previous/chapter_07.wav"));
  EXPECT_EQ(previous_versions_dir("chapter_07.wav"), fs::path("previous/chapter_07.wav"));
  EXPECT_EQ(swap_temp_path("/a/chapter_07.wav"), fs::path("/a/chapter_07.swapping"));
  EXPECT_EQ(swap_temp_path("/a/noext"), fs::path("/a/noext.swapping"));
  EXPECT_EQ(take_file_name(3, 2), "chapter_03_take_02.wav");
}

TEST(KeepBestRules, TakeCountAndTemperatures) {
  // The eleven nines do not fit a uint32_t, so overflow must end in the default of 5 like any
  // other unusable text.
  for (auto [value, want] : std::vector<std::pair<const char*, uint32_t>>{
           {nullptr, 5}, {"3", 3}, {"+3", 3}, {"8", 8}, {"1", 1}, {"0", 5}, {"9", 5}, {" 3", 5}, {"-3", 5},
           {"x", 5}, {"", 5}, {"+", 5}, {"0003", 3}, {"99999999999", 5}}) {
    EXPECT_EQ(repair_take_count(value), want) << (value ? value : "(unset)");
  }
  std::vector<double> temps;
  for (uint64_t t = 1; t <= 8; ++t) temps.push_back(take_temperature(t));
  EXPECT_EQ(temps, (std::vector<double>{0.55, 0.70, 0.80, 0.90, 1.00, 0.55, 0.70, 0.80}));
}

TEST(KeepBestRules, WinnerAndEarlyStop) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<KeepBestTake> takes;
    uint64_t winner;
  };
  // Takes rank by wer, then by misses, then by the lower take number. NaN needs a rule of its own
  // because every ordered comparison with it is false: even 5.0 with 9 misses has to beat it.
  const Case cases[] = {
      {"fewer misses at equal wer", {{1, 0.1, 1}, {2, 0.1, 0}}, 2},
      {"the earlier take at a full tie", {{1, 0.1, 0}, {3, 0.1, 0}}, 1},
      {"a NaN loses to any finite wer", {{1, nan, 0}, {2, 5.0, 9}}, 2},
      {"take 0 keeps its place", {{0, 0.2, 0}, {1, 0.3, 0}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_keep_best_winner(c.takes).take_number, c.winner);
  }
  const std::vector<KeepBestTake> current{{0, 0.20, 1}};
  EXPECT_TRUE(beats_current(current, {1, 0.10, 1}));
  // The wer is halved here, but 2 misses against the current 1 are enough to refuse an early stop.
  EXPECT_FALSE(beats_current(current, {1, 0.10, 2}));
  EXPECT_FALSE(beats_current(current, {1, 0.20, 0}));
  EXPECT_FALSE(beats_current({{1, 0.5, 0}}, {2, 0.1, 0}));  // no take 0, no early stop
}

TEST(CopyNames, SanitisedTitlesAndFolders) {
  EXPECT_EQ(sanitize_copy_file_name("Part One: The Storm / Arrival"), "Part One The Storm Arrival");
  // Accented letters, brackets, commas and apostrophes stay, the dash and the quotation marks go,
  // and the tab counts as a space. Runs of spaces left by dropped characters shrink to one.
  EXPECT_EQ(sanitize_copy_file_name("Café – «Zoë»\tand (more), it's"), "Café Zoë and (more), it's");
  EXPECT_EQ(sanitize_copy_file_name(std::string(100, 'a')), std::string(80, 'a'));
  EXPECT_EQ(copy_file_name(3, "Storm!"), "03 Storm.mp3");
  EXPECT_EQ(copy_file_name(4, "?!"), "04 .mp3");
  EXPECT_EQ(copy_file_name(112, "x"), "112 x.mp3");
  // An empty result means the title gives no usable folder name. The test for dots has to look at
  // the cleaned text: "/../" only turns into ".." once its slashes are gone, and that would name
  // the parent folder.
  for (const char* title : {"", "..", ".", " .. ", "/../", "&&"}) EXPECT_EQ(copy_folder_name(title), "") << title;
  EXPECT_EQ(copy_folder_name("..Dots.. in a title"), "..Dots.. in a title");
}

// FileMoves undoes its moves when it is destroyed without a commit, so each block's closing brace
// is part of what is tested.
TEST(FileMovesTest, UndoPutsEveryFileBackAndCommitDropsWhatWasSetAside) {
  test::TempDir t;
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
    // The "previous" folder does not exist yet, so the move has to create it.
    ASSERT_TRUE(moves.move(t / "current.wav", t / "previous" / "current.wav"));
    // This reuses the name freed by the move before it, so undoing must run backwards: current.wav
    // returns to new.wav first, and only then can the old recording come back from "previous".
    ASSERT_TRUE(moves.move(t / "new.wav", t / "current.wav"));
    // A failed move must leave the earlier ones on record, or the undo below would restore too
    // little.
    EXPECT_FALSE(moves.move(t / "absent.wav", t / "elsewhere.wav"));
  }  // not committed: undone
  EXPECT_EQ(read("current.wav"), "current");
  EXPECT_EQ(read("old.wav"), "old");
  EXPECT_EQ(read("new.wav"), "new");
  EXPECT_FALSE(fs::exists(t / "previous" / "current.wav"));

  {
    FileMoves moves;
    ASSERT_TRUE(moves.set_aside(t / "old.wav"));
    // The swap goes through the same FileMoves, so the commit covers it together with the file set
    // aside.
    ASSERT_TRUE(swap_files_via_temp(moves, t / "current.wav", t / "new.wav"));
    moves.commit();
  }
  EXPECT_EQ(read("current.wav"), "new");
  EXPECT_EQ(read("new.wav"), "current");
  EXPECT_FALSE(fs::exists(t / "old.wav"));
  size_t left = 0;
  // Only regular files count, because the "previous" folder made in the first block may still be
  // there.
  for (const auto& e : fs::directory_iterator(t.path())) left += e.is_regular_file();
  EXPECT_EQ(left, 2u);  // nothing set aside stays behind
}

TEST(KeepBestInstall, TheWinnerReplacesTheRecordingWhole) {
  test::TempDir t;
  // The unnamed stream closes at the end of its statement, so the text is on disk before the
  // install reads it.
  std::ofstream(t / "take.wav") << "the winning take";
  std::ofstream(t / "chapter.wav") << "the old recording";
  ASSERT_TRUE(install_keep_best_take(t / "take.wav", t / "chapter.wav"));
  EXPECT_EQ(*read_file(t / "chapter.wav", 1024), "the winning take");
  // The winner is copied, not moved: the take must outlive its installation.
  EXPECT_TRUE(fs::exists(t / "take.wav"));
  auto gone = install_keep_best_take(t / "nothing.wav", t / "chapter.wav");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().what(), kWinnerMissing);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.path())) ++files;
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace qlm

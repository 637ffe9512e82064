// Keep-best's rules that need no engine: the take count, the temperatures, the winner and
// its installation.
#include "narration/keep_best.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "test_support.hpp"
#include "util/files.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// A usable count is a whole number from 1 to 8, with an optional plus sign or leading zeros.
// Everything else falls back to 5 and is not clamped, so "9" gives 5 rather than 8, and a leading
// space is enough to reject "3".
TEST(KeepBestRules, TakeCountAndTemperatures) {
  for (auto [value, want] : std::vector<std::pair<const char*, uint32_t>>{
           {nullptr, 5}, {"3", 3}, {"+3", 3}, {"8", 8}, {"1", 1}, {"0", 5}, {"9", 5}, {" 3", 5}, {"-3", 5},
           {"x", 5}, {"", 5}, {"+", 5}, {"0003", 3}, {"99999999999", 5}}) {
    EXPECT_EQ(repair_take_count(value), want) << (value ? value : "(unset)");
  }
  std::vector<double> temps;
  for (uint64_t t = 1; t <= 8; ++t) temps.push_back(take_temperature(t));
  // The five temperatures repeat, so take 6 starts again at 0.55. The doubles are compared
  // exactly, so a value summed up in steps could fail here through rounding.
  EXPECT_EQ(temps, (std::vector<double>{0.55, 0.70, 0.80, 0.90, 1.00, 0.55, 0.70, 0.80}));
}

TEST(KeepBestRules, WinnerAndEarlyStop) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<KeepBestTake> takes;
    uint64_t winner;
  };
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
  // Stopping early asks for more than winning does: a strictly lower wer and no more misses than
  // take 0. At equal wer, 0 misses against 1 would win the final choice but does not count here.
  const std::vector<KeepBestTake> current{{0, 0.20, 1}};
  EXPECT_TRUE(beats_current(current, {1, 0.10, 1}));
  EXPECT_FALSE(beats_current(current, {1, 0.10, 2}));
  EXPECT_FALSE(beats_current(current, {1, 0.20, 0}));
  EXPECT_FALSE(beats_current({{1, 0.5, 0}}, {2, 0.1, 0}));  // no take 0, no early stop
}

TEST(KeepBestInstall, TheWinnerReplacesTheRecordingWhole) {
  test::TempDir t;
  std::ofstream(t / "take.wav") << "the winning take";
  std::ofstream(t / "chapter.wav") << "the old recording";
  ASSERT_TRUE(install_keep_best_take(t / "take.wav", t / "chapter.wav"));
  EXPECT_EQ(*read_file(t / "chapter.wav", 1024), "the winning take");
  EXPECT_TRUE(fs::exists(t / "take.wav"));
  auto gone = install_keep_best_take(t / "nothing.wav", t / "chapter.wav");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().what(), kWinnerMissing);
  // A successful and a failed install have both run by now, so a count of two shows that neither
  // left a temporary file beside the recordings.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.path())) ++files;
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace qlm

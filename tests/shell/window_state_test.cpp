/*
 * Writes window states to a JSON file and reads them back, then gives the reader files that it has
 * to turn down. Both tests work in a temporary folder of their own, so neither sees the other's
 * file.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace qlm::shell {
namespace {

TEST(WindowState, SurvivesARoundTripIntoAMissingFolder) {
  test::TempDir dir;
  auto file = dir.path() / "not-yet" / ".window-state.json";
  // The position and the previous position differ, so mixing up the two pairs on the way through
  // the file would show.
  WindowState main{1400, 900, 10, 20, 5, 6, true, true, true, false};
  ASSERT_TRUE(write_window_states(file, {{"main", main}}));
  WindowStates back = read_window_states(file);
  ASSERT_EQ(back.size(), 1u);
  const WindowState& s = back["main"];
  EXPECT_EQ(s.width, 1400);
  EXPECT_EQ(s.height, 900);
  EXPECT_EQ(s.x, 10);
  EXPECT_EQ(s.y, 20);
  EXPECT_EQ(s.prev_x, 5);
  EXPECT_EQ(s.prev_y, 6);
  EXPECT_TRUE(s.maximized);
  EXPECT_FALSE(s.fullscreen);
}

TEST(WindowState, AMissingOrMalformedFileGivesNoState) {
  test::TempDir dir;
  auto file = dir.path() / ".window-state.json";
  EXPECT_TRUE(read_window_states(file).empty());
  // The last text is complete and well-formed, but its width and height are zero: that too must
  // count as no state.
  for (const char* text : {"", "{", "[]", "{\"main\": 5}", "{\"main\": {\"width\": 10}}",
                           "{\"main\": {\"width\":0,\"height\":0,\"x\":0,\"y\":0,\"prev_x\":0,\"prev_y\":0,"
                           "\"maximized\":false,\"visible\":true,\"decorated\":true,\"fullscreen\":false}}"}) {
    ASSERT_TRUE(write_file(file, text));
    EXPECT_TRUE(read_window_states(file).empty()) << text;
  }
}

}  // namespace
}  // namespace qlm::shell

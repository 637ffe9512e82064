/*
 * Pins how a master's file name is built from chapter number and title: the number padded to at
 * least two digits, an underscore, the title's slug and ".mp3".
 */
#include "audio/chapter_master.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "audio/audio_fixtures.hpp"
#include "audio/studio_fixture.hpp"
#include "db/project.hpp"
#include "db/store.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/uuid.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// The accented title is 10 characters in 14 bytes and gives 10 slug characters, so bytes are not
// counted. The 36-character title is cut to 32.
TEST(MasterFileName, NumberAndSlug) {
  struct Case {
    int number;
    std::string title;
    std::string name;
  } cases[] = {
      {3, "The Long Road", "03_The_Long_Road.mp3"},
      // Only ASCII letters and digits survive; each other character is one underscore.
      {7, "\xC3\x89t\xC3\xA9: l'\xC3\xA9t\xC3\xA9", "07__t___l__t_.mp3"},
      {112, "X", "112_X.mp3"},
      {5, "", "05_.mp3"},
      {1, "abcdefghijklmnopqrstuvwxyz0123456789", "01_abcdefghijklmnopqrstuvwxyz012345.mp3"},
  };
  for (const auto& c : cases) EXPECT_EQ(master_file_name(c.number, c.title), c.name) << c.title;
}

}  // namespace
}  // namespace qlm

// Who reads the process environment in src/: the configuration is to be read once at
// start-up by one reader, so a new getenv in a leaf module is a fault. The files that still
// read it themselves are listed; the list only shrinks (a listed file that no longer reads
// the environment fails too, so the list stays true).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "util/files.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// Paths below src/ that call getenv themselves: only the configuration's one reader.
const std::set<std::string> kStillReading = {
    "util/config.cpp",
};

TEST(EnvironmentReads, OnlyTheListedFilesReadTheEnvironment) {
  const fs::path src = fs::path(QLM_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(src)) << src;
  std::set<std::string> reading;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".cc") continue;
    auto text = read_file(entry.path(), 16 << 20);
    ASSERT_TRUE(text) << entry.path();
    if (text->find("getenv") != std::string::npos) reading.insert(fs::relative(entry.path(), src).generic_string());
  }
  EXPECT_EQ(reading, kStillReading);
}

}  // namespace
}  // namespace qlm

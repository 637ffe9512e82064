// The rules of narration that need no engine: file names and previous-version paths.
#include "narration/chapter_generation.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "narration/keep_best.hpp"
#include "narration/previous_version.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

TEST(NarrationNames, FileNamesAndPreviousPaths) {
  EXPECT_EQ(chapter_audio_name(7, ".wav"), "chapter_07.wav");
  EXPECT_EQ(chapter_audio_name(3, ".new.wav"), "chapter_03.new.wav");
  // Two digits are a minimum width, so larger numbers are not cut.
  EXPECT_EQ(chapter_audio_name(123, ".wav"), "chapter_123.wav");
  // The folder takes the whole file name, extension included, under "previous" beside the audio
  // file.
  EXPECT_EQ(previous_versions_dir("/p/audio/chapter_07.wav"), fs::path("/p/audio/previous/chapter_07.wav"));
  EXPECT_EQ(previous_versions_dir("chapter_07.wav"), fs::path("previous/chapter_07.wav"));
  // The temporary name replaces the extension, or is appended when there is none, and stays in the
  // same folder.
  EXPECT_EQ(swap_temp_path("/a/chapter_07.wav"), fs::path("/a/chapter_07.swapping"));
  EXPECT_EQ(swap_temp_path("/a/noext"), fs::path("/a/noext.swapping"));
  EXPECT_EQ(take_file_name(3, 2), "chapter_03_take_02.wav");
}

}  // namespace
}  // namespace qlm

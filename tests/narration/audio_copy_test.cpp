/*
 * Checks how titles become file and folder names for audio copies: punctuation is dropped, blank
 * runs shrink to one space, and length is capped.
 */
#include "narration/audio_copy.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qlm {
namespace {

namespace fs = std::filesystem;

TEST(CopyNames, SanitisedTitlesAndFolders) {
  EXPECT_EQ(sanitize_copy_file_name("Part One: The Storm / Arrival"), "Part One The Storm Arrival");
  EXPECT_EQ(sanitize_copy_file_name("Café – «Zoë»\tand (more), it's"), "Café Zoë and (more), it's");
  EXPECT_EQ(sanitize_copy_file_name(std::string(100, 'a')), std::string(80, 'a'));
  EXPECT_EQ(copy_file_name(3, "Storm!"), "03 Storm.mp3");
  // The number still names the file when nothing of the title survives.
  EXPECT_EQ(copy_file_name(4, "?!"), "04 .mp3");
  EXPECT_EQ(copy_file_name(112, "x"), "112 x.mp3");
  // Titles made only of dots, slashes or symbols give an empty name, never a path step such as
  // "..".
  for (const char* title : {"", "..", ".", " .. ", "/../", "&&"}) EXPECT_EQ(copy_folder_name(title), "") << title;
  // A leading dot would hide the folder.
  EXPECT_EQ(copy_folder_name("..Dots.. in a title"), "Dots.. in a title");
  EXPECT_EQ(copy_folder_name(".hidden"), "hidden");
  // Leading dots and spaces are stripped together, even when they alternate.
  EXPECT_EQ(copy_folder_name(". . spaced"), "spaced");
}

}  // namespace
}  // namespace qlm

/*
 * Checks that reading a text manuscript returns the bytes of a valid UTF-8 file unchanged, and an
 * error carrying a fixed message for bad encoding, an absent path or a folder. The byte order
 * mark, CRLF and trailing blanks must all survive.
 */
#include "manuscript/text_reader.hpp"

#include <gtest/gtest.h>

#include "manuscript/epub_fixture.hpp"
#include "test_support.hpp"

namespace qlm::manuscript {
namespace {

TEST(TextReader, ReadsUtf8AsItIs) {
  test::TempDir dir;
  auto ok = read_txt_manuscript(test::write_file_bytes(dir / "a.md", "\xEF\xBB\xBF# Title\r\n\nText  \n"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "\xEF\xBB\xBF# Title\r\n\nText  \n");  // nothing normalised here, the mark stays
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, but here the file ends right after it.
  auto latin = read_txt_manuscript(test::write_file_bytes(dir / "b.txt", "caf\xe9"));
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(latin.error().what(), "stream did not contain valid UTF-8");
  auto missing = read_txt_manuscript(dir / "none.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what(), "No such file or directory");
  auto folder = read_txt_manuscript(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().what(), "Is a directory");
}

}  // namespace
}  // namespace qlm::manuscript

/*
 * Checks the two decisions behind serving a local file: which path a request target names, and
 * which bytes a Range header asks for. A target must decode to one absolute path with no parent
 * steps, or it is refused with an error. A Range header gives the whole file, one clamped part or
 * an unsatisfiable answer. Both are judged from text and a size, so no files are needed.
 */
#include "shell/local_files.hpp"

#include <gtest/gtest.h>

namespace qlm::shell {
namespace {

// Checks apply to the decoded text, so ".." is refused whether its slashes are written plainly or
// as %2F. An encoded NUL is refused too, since C file functions would end the path there. A query
// such as "?v=2" is not part of the path.
TEST(LocalFiles, ThePathIsOneEncodedAbsoluteComponent) {
  struct Case {
    const char* target;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"/asset/%2Fhome%2Fu%2Fbook%2F01.wav", "/home/u/book/01.wav"},
      {"/asset/%2Fmnt%2Fother%20disk%2Fch%C3%A4pter.mp3?v=2", "/mnt/other disk/ch\xC3\xA4pter.mp3"},
      {"/asset//tmp/plain.wav", "/tmp/plain.wav"},
      {"/asset/%2Fhome%2Fu%2F..%2F..%2Fetc%2Fpasswd", nullptr},
      {"/asset//tmp/../etc/passwd", nullptr},
      {"/asset/..%2Fetc%2Fpasswd", nullptr},
      {"/asset/relative.wav", nullptr},
      {"/asset/%2Ftmp%2Fa%00b", nullptr},
      {"/asset/%2Ftmp%2F%zz", nullptr},
      {"/other/%2Ftmp%2Fa", nullptr},
  };
  for (const auto& c : cases) {
    auto p = local_file_path(c.target);
    if (c.path) {
      ASSERT_TRUE(p) << c.target << ": " << p.error().what();
      EXPECT_EQ(p->string(), c.path);
    } else {
      EXPECT_FALSE(p) << c.target;
    }
  }
  // The refusal quotes the decoded path, so the reader sees the parent step that caused it.
  auto refused = local_file_path("/asset/%2Ftmp%2F..%2Fetc%2Fpasswd");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().what().find("/tmp/../etc/passwd"), std::string::npos);
}

// With 1000 bytes the last position is 999, and both ends are inclusive, so "-100" means 900 to
// 999. A malformed header is ignored and gives the whole file, even if another range in it is well
// formed. Of several ranges, those past the end are dropped: one left gives a part, none left is
// unsatisfiable, and two left give the whole file. Numbers too long for 64 bits must act as very
// large and not wrap round.
TEST(LocalFiles, RangesAreClampedOrRefusedOrIgnored) {
  const uint64_t size = 1000;
  struct Case {
    const char* header;
    RangeKind kind;
    // Compared for partial answers only; the zeros in other rows are fillers.
    uint64_t first, last;
  } cases[] = {
      {"", RangeKind::Whole, 0, 0},
      {"bytes=0-99", RangeKind::Partial, 0, 99},
      {"bytes=500-", RangeKind::Partial, 500, 999},
      {"bytes=990-5000", RangeKind::Partial, 990, 999},
      {"bytes=-100", RangeKind::Partial, 900, 999},
      {"bytes=-5000", RangeKind::Partial, 0, 999},
      {"bytes=999-999", RangeKind::Partial, 999, 999},
      {"bytes=1000-", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=-0", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=5-1", RangeKind::Whole, 0, 0},
      {"bytes=0-1,5-6", RangeKind::Whole, 0, 0},
      {"items=0-1", RangeKind::Whole, 0, 0},
      {"bytes=x-", RangeKind::Whole, 0, 0},
      {"Bytes=0-1", RangeKind::Partial, 0, 1},
      {"bytes=0-99999999999999999999999", RangeKind::Partial, 0, 999},
      {"bytes=99999999999999999999999-", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=-99999999999999999999999", RangeKind::Partial, 0, 999},
      {"bytes=0-1, 2000-3000", RangeKind::Partial, 0, 1},
      {"bytes=2000-3000,-0", RangeKind::Unsatisfiable, 0, 0},
      {"bytes=, 10-19 ,", RangeKind::Partial, 10, 19},
      {"bytes=", RangeKind::Whole, 0, 0},
      {"bytes=,", RangeKind::Whole, 0, 0},
      {"bytes=-", RangeKind::Whole, 0, 0},
      {"bytes=1-2-3", RangeKind::Whole, 0, 0},
      {"bytes=+1-2", RangeKind::Whole, 0, 0},
      {"bytes=5000-6000,x-", RangeKind::Whole, 0, 0},
      {"bytes 0-1", RangeKind::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    RangeAnswer a = judge_range(c.header, size);
    EXPECT_EQ(a.kind, c.kind) << c.header;
    if (c.kind == RangeKind::Partial) {
      EXPECT_EQ(a.range.first, c.first) << c.header;
      EXPECT_EQ(a.range.last, c.last) << c.header;
    }
  }
  // In an empty file position 0 is already past the end, so an open range cannot be met, while a
  // request for the last 5 bytes is answered with the whole, empty file.
  EXPECT_EQ(judge_range("bytes=0-", 0).kind, RangeKind::Unsatisfiable);
  EXPECT_EQ(judge_range("bytes=-5", 0).kind, RangeKind::Whole);
}

}  // namespace
}  // namespace qlm::shell

// The voice-model fingerprint: names and sizes of the files directly in a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "faithfulness/fingerprint.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qlm::faithfulness {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(write_file(p, bytes));
}

TEST(ModelFingerprint, NamesAndSizesOnly) {
  test::TempDir t;
  put(t / "a" / "b.bin", "1234");
  put(t / "a" / "a.bin", "xy");
  put(t / "same" / "a.bin", "zz");
  put(t / "same" / "b.bin", "5678");
  put(t / "one" / "m.bin", "abc");
  fs::create_directories(t / "empty");
  put(t / "nested" / "inner" / "a.bin", "zz");

  const auto a = fingerprint_files(t / "a");
  ASSERT_TRUE(a);
  // SHA-256 of "a.bin" + le64(2) + "b.bin" + le64(4), computed apart from this code.
  EXPECT_EQ(*a, "sha256:dbee79a6385d80b402941192b2b9d39e694f30eb5a926e6ea731050b9c179812");
  EXPECT_EQ(fingerprint_files(t / "same"), a);  // contents never count
  EXPECT_EQ(fingerprint_files(t / "one" / "m.bin"), fingerprint_files(t / "one"));

  struct Case {
    fs::path path;
    bool some;
  };
  const Case none[] = {{t / "empty", false}, {t / "missing", false}, {t / "nested", false}};
  for (const auto& c : none) EXPECT_EQ(fingerprint_files(c.path).has_value(), c.some) << c.path;

  put(t / "same" / "b.bin", "56789");
  EXPECT_NE(fingerprint_files(t / "same"), a);
  put(t / "same" / "b.bin", "5678");
  fs::rename(t / "same" / "b.bin", t / "same" / "c.bin");
  EXPECT_NE(fingerprint_files(t / "same"), a);
  if (::geteuid() != 0) {
    fs::permissions(t / "a", fs::perms::none);
    EXPECT_FALSE(fingerprint_files(t / "a"));
    fs::permissions(t / "a", fs::perms::owner_all);
  }
}

TEST(ModelFingerprint, NamesSortByTheirBytes) {
  test::TempDir t;
  put(t / "x" / "B.bin", "1");
  put(t / "x" / "a.bin", "22");
  put(t / "y" / "a.bin", "1");
  put(t / "y" / "B.bin", "22");
  // Same names and sizes paired the other way: only the order of hashing tells them apart.
  EXPECT_NE(fingerprint_files(t / "x"), fingerprint_files(t / "y"));
}

}  // namespace
}  // namespace qlm::faithfulness

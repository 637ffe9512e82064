/*
 * Checks ZipReader on archives that test::build_zip assembles from RawEntry descriptions, so a
 * test can set the method, flags, sizes, CRC or packed bytes of an entry itself. Opening and
 * reading fail at different moments: a broken directory or end record makes from_bytes fail, while
 * an encrypted, damaged or oversized entry lets the archive open and is reported by read. Failures
 * are told apart by kind, Zip for the archive and Io for the file system. Several tests compare
 * message text, so rewording a message in the reader breaks them.
 */
#include "util/zip_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.hpp"
#include "util/zip_builder.hpp"
#include "util/zip_writer.hpp"

namespace qlm {
namespace {

using test::build_zip;
using test::RawEntry;
using test::sample_text;

struct MethodCase {
  const char* label;
  uint16_t method;
  bool data_descriptor;
  bool lzma_end_marker;
};

TEST(ZipReader, ReadsEveryMethodWithAndWithoutDataDescriptors) {
  const std::vector<MethodCase> cases = {
      {"stored", 0, false, true},      {"deflate", 8, false, true},   {"deflate+descriptor", 8, true, true},
      {"bzip2", 12, false, true},      {"lzma with end marker", 14, false, true},
      {"lzma without end marker", 14, false, false}, {"lzma+descriptor", 14, true, true},
      {"zstd", 93, false, true},       {"xz", 95, false, true},       {"xz+descriptor", 95, true, true},
  };
  const std::string text = sample_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawEntry e{.name = "OEBPS/ch.xhtml", .data = text, .method = c.method};
    e.data_descriptor = c.data_descriptor;
    e.lzma_end_marker = c.lzma_end_marker;
    // The empty entry uses the same method as the text, so a decoder that cannot cope with zero
    // bytes of output fails here. It keeps the default data_descriptor even in the descriptor
    // rows.
    RawEntry empty{.name = "empty.txt", .data = "", .method = c.method};
    empty.lzma_end_marker = c.lzma_end_marker;
    // Ten rows times two layouts give 20 archives. The trace shows the row's label but not the
    // zip64 value.
    for (bool zip64 : {false, true}) {
      auto zip = ZipReader::from_bytes(build_zip({e, empty}, zip64));
      ASSERT_TRUE(zip) << zip.error().what();
      ASSERT_EQ(zip->entries().size(), 2u);
      EXPECT_EQ(zip->entries()[0].method, c.method);
      auto data = zip->read("OEBPS/ch.xhtml");
      ASSERT_TRUE(data) << data.error().what();
      EXPECT_EQ(*data, text);
      auto none = zip->read("empty.txt");
      ASSERT_TRUE(none) << none.error().what();
      EXPECT_EQ(*none, "");
    }
  }
}

TEST(ZipReader, KeepsCentralDirectoryOrderAndFindsExactNames) {
  auto zip = ZipReader::from_bytes(build_zip({{.name = "b.txt", .data = "B"},
                                              {.name = "a.txt", .data = "A"},
                                              {.name = "dir/", .data = ""},
                                              {.name = "a.txt", .data = "second"}}));
  ASSERT_TRUE(zip);
  // Equal names are not merged and the directory entry is kept, so four entries go in and four
  // come out, unsorted: b.txt stays ahead of a.txt.
  ASSERT_EQ(zip->entries().size(), 4u);
  EXPECT_EQ(zip->entries()[0].name, "b.txt");
  EXPECT_EQ(zip->entries()[1].name, "a.txt");
  EXPECT_TRUE(zip->entries()[2].is_directory());
  EXPECT_EQ(*zip->read("a.txt"), "A");  // the first of two equal names
  EXPECT_FALSE(zip->index_of("A.TXT"));
  auto missing = zip->read("c.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Zip);
  EXPECT_EQ(missing.error().what(), "file not found in archive: c.txt");
}

TEST(ZipReader, RefusesEncryptedAndUnknownMethodsButReadsTheRest) {
  // Bit 0 of a ZIP entry's flags marks it as encrypted, and setting it is what makes the first
  // entry unreadable. Method 6 stands for a method the reader has no decoder for. Neither may stop
  // the archive from opening, or the third entry would be lost with them.
  auto zip = ZipReader::from_bytes(build_zip({{.name = "secret.xml", .data = "x", .method = 0, .extra_flags = 1},
                                              {.name = "implode.xml", .data = "x", .method = 6},
                                              {.name = "plain.xml", .data = "fine"}}));
  ASSERT_TRUE(zip);
  auto enc = zip->read("secret.xml");
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().kind(), AppError::Kind::Zip);
  EXPECT_EQ(enc.error().what(), "entry \"secret.xml\" is encrypted");
  auto unknown = zip->read("implode.xml");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().what(), "entry \"implode.xml\" uses unsupported compression method 6");
  EXPECT_EQ(*zip->read("plain.xml"), "fine");
}

TEST(ZipReader, DamagedEntriesAreZipErrors) {
  const std::string text = sample_text();
  // Packed by hand so that the cut DEFLATE row can supply a valid first half: it must fail for
  // ending early, not for being garbage.
  std::string deflated = test::deflate_raw(text);
  struct Case {
    const char* label;
    RawEntry entry;
    std::string expected;
  };
  // The rows break one thing at a time. A false declared_size is caught in both directions: 100 is
  // passed while output is still coming, and text.size() + 10 is still 10 bytes short when the
  // stream ends. Rows with packed bring their own compressed bytes, so the decoder for that method
  // has to notice the damage.
  std::vector<Case> cases = {
      {"wrong CRC", {.name = "e", .data = text, .crc = 0x12345678u}, "entry \"e\": CRC-32 mismatch (damaged archive)"},
      {"stored wrong CRC", {.name = "e", .data = text, .method = 0, .crc = 1u}, "CRC-32 mismatch"},
      {"declares less than it holds", {.name = "e", .data = text, .declared_size = 100}, "holds more data than it declares"},
      {"declares more than it holds", {.name = "e", .data = text, .declared_size = text.size() + 10},
       "holds less data than it declares"},
      {"cut DEFLATE stream", {.name = "e", .data = text, .packed = deflated.substr(0, deflated.size() / 2)},
       "DEFLATE stream ends early"},
      {"garbage DEFLATE", {.name = "e", .data = text, .packed = std::string(200, '\xff')}, "damaged DEFLATE stream"},
      {"garbage bzip2", {.name = "e", .data = text, .method = 12, .packed = std::string(200, 'x')}, "damaged bzip2"},
      {"garbage lzma", {.name = "e", .data = text, .method = 14, .packed = std::string(3, 'x')}, "damaged LZMA"},
      {"garbage zstd", {.name = "e", .data = text, .method = 93, .packed = std::string(200, 'x')}, "damaged zstd"},
      {"garbage xz", {.name = "e", .data = text, .method = 95, .packed = std::string(200, 'x')}, "damaged XZ"},
      {"cut zstd", {.name = "e", .data = text, .method = 93, .packed = test::zstd_compress(text).substr(0, 40)},
       "zstd stream ends early"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto zip = ZipReader::from_bytes(build_zip({c.entry}));
    // The directory is intact in these archives, so opening must succeed; otherwise the test would
    // not reach the entry check it is about.
    ASSERT_TRUE(zip) << zip.error().what();
    auto data = zip->read(0);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().kind(), AppError::Kind::Zip);
    // A substring is enough here, because only the first row spells out the message with its entry
    // name.
    EXPECT_NE(data.error().what().find(c.expected), std::string::npos) << data.error().what();
  }
}

TEST(ZipReader, TruncatedOrForeignFilesAreZipErrors) {
  const std::string good = build_zip({{.name = "a.txt", .data = sample_text()}, {.name = "b.txt", .data = "bee"}});
  // The cuts are counted from the end, where the end record takes 22 bytes when it has no comment.
  // Dropping 5 bytes cuts into that record; dropping 40 removes it and 18 bytes of the directory
  // before it. The last row keeps just those 22 bytes, which then point to a directory that is not
  // there.
  std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not a zip", "This is a plain text file, not an archive at all."},
      {"cut in the end record", good.substr(0, good.size() - 5)},
      {"cut in the central directory", good.substr(0, good.size() - 40)},
      {"cut in the data", good.substr(0, 100)},
      {"end record only", good.substr(good.size() - 22)},
  };
  for (auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    auto zip = ZipReader::from_bytes(bytes);
    ASSERT_FALSE(zip);
    EXPECT_EQ(zip.error().kind(), AppError::Kind::Zip);
  }
  // The directory intact but the data gone: opening works, reading the entry fails.
  std::string hollow = good;
  // A local header has a fixed part of 30 bytes, which is left alone; the 170 bytes after it, the
  // name and the start of the packed data, become zero. The archive has to be longer than 200
  // bytes for this loop.
  for (size_t i = 30; i < 200; ++i) hollow[i] = 0;
  auto zip = ZipReader::from_bytes(hollow);
  ASSERT_TRUE(zip);
  EXPECT_FALSE(zip->read(0));
}

TEST(ZipReader, MissingFileIsAnIoError) {
  test::TempDir dir;
  auto zip = ZipReader::open(dir / "nope.epub");
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(zip.error().what(), "No such file or directory");
  // A folder exists but cannot be read as a file, so it counts as an Io error too and not as a bad
  // archive.
  auto folder = ZipReader::open(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), AppError::Kind::Io);
}

TEST(ZipReader, ZipBombsAreRefusedBeforeTheyCostMemory) {
  const std::string zeros(8u << 20, '\0');  // 8 MiB that DEFLATE packs about 1000:1
  {
    // No limits are passed, so this checks the reader's defaults. The declared size is honest
    // here, which leaves the size checks against the declaration nothing to object to.
    auto zip = ZipReader::from_bytes(build_zip({{.name = "bomb.xhtml", .data = zeros}}));
    ASSERT_TRUE(zip);
    auto data = zip->read(0);
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().kind(), AppError::Kind::Zip);
    EXPECT_NE(data.error().what().find("refused as a zip bomb"), std::string::npos) << data.error().what();
  }
  {  // bzip2 packs zeros far better still
    auto zip = ZipReader::from_bytes(build_zip({{.name = "bomb.xhtml", .data = zeros, .method = 12}}));
    ASSERT_TRUE(zip);
    EXPECT_FALSE(zip->read(0));
  }
  {  // a bomb that lies about its size stops at the declared size
    auto zip = ZipReader::from_bytes(build_zip({{.name = "liar.xhtml", .data = zeros, .declared_size = 1000}}));
    ASSERT_TRUE(zip);
    auto data = zip->read(0);
    ASSERT_FALSE(data);
    EXPECT_NE(data.error().what().find("holds more data than it declares"), std::string::npos);
  }
  {  // entry size and total size caps
    // The entry cap is passed by a single byte, 1001 against 1000. The total runs across the reads
    // of one reader: a brings it to 800, and b would make it 1600, over 1500. The refused big
    // entry must not count, since 1001 + 800 would already turn a away.
    ZipLimits limits{.max_entry_size = 1000, .max_total_size = 1500, .max_ratio = 200, .ratio_floor = 1 << 20};
    auto zip = ZipReader::from_bytes(build_zip({{.name = "big", .data = std::string(1001, 'a')},
                                                {.name = "a", .data = std::string(800, 'a')},
                                                {.name = "b", .data = std::string(800, 'b')}}),
                                     limits);
    ASSERT_TRUE(zip);
    auto big = zip->read("big");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().what(), "entry \"big\" is too large: 1001 bytes (limit 1000)");
    EXPECT_TRUE(zip->read("a"));
    auto b = zip->read("b");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().what(), "zip archive expands past 1500 bytes in total: refused as a zip bomb");
  }
}

TEST(ZipReader, ReadsFromAFile) {
  test::TempDir dir;
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the reader opens it.
  std::ofstream(dir / "a.zip", std::ios::binary) << build_zip({{.name = "x.txt", .data = "from disk", .method = 93}});
  auto zip = ZipReader::open(dir / "a.zip");
  ASSERT_TRUE(zip) << zip.error().what();
  EXPECT_EQ(*zip->read("x.txt"), "from disk");
}

}  // namespace
}  // namespace qlm

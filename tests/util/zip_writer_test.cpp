/*
 * Writes archives with ZipWriter and reads them back with ZipReader, both on disk and in memory.
 * Entries go in through add or add_file, and finish must come before the archive is read; after
 * it, add is refused.
 */
#include "util/zip_writer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.hpp"
#include "util/zip_builder.hpp"
#include "util/zip_reader.hpp"

namespace qlm {
namespace {

using test::sample_text;

TEST(ZipWriter, WritesArchivesTheReaderReadsBack) {
  test::TempDir dir;
  // Over a megabyte, not so regular that it looks like a bomb.
  std::string big = sample_text();
  // A fixed generator adds letters until 3 MiB is reached, so runs repeat exactly. From x = 1 the
  // next x is 1103527590; shifted right by 16 it is 16838, which modulo 26 is 16: the letter q.
  for (uint32_t x = 1; big.size() < (3u << 20);) {
    x = x * 1103515245u + 12345u;
    big += static_cast<char>('a' + (x >> 16) % 26);
  }
  std::ofstream(dir / "source.bin", std::ios::binary) << big;
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "plain");
    ZipWriterOptions opts{.force_zip64 = zip64};
    auto path = dir / (zip64 ? "out64.zip" : "out.zip");
    auto w = ZipWriter::create(path, opts);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->add("mimetype", "application/epub+zip"));
    ASSERT_TRUE(w->add("OEBPS/kapitel é.xhtml", "<p>Grüße</p>"));
    ASSERT_TRUE(w->add("empty", ""));
    ASSERT_TRUE(w->add_file("audio/big.bin", dir / "source.bin"));
    ASSERT_TRUE(w->finish());
    auto zip = ZipReader::open(path);
    ASSERT_TRUE(zip) << zip.error().what();
    ASSERT_EQ(zip->entries().size(), 4u);
    EXPECT_EQ(zip->entries()[1].name, "OEBPS/kapitel é.xhtml");
    // Bit 11 of the flags says that the name is UTF-8.
    EXPECT_EQ(zip->entries()[1].flags & 0x0800, 0x0800);
    for (const auto& e : zip->entries()) EXPECT_EQ(e.method, kZipDeflate);
    EXPECT_EQ(*zip->read("mimetype"), "application/epub+zip");
    EXPECT_EQ(*zip->read("OEBPS/kapitel é.xhtml"), "<p>Grüße</p>");
    EXPECT_EQ(*zip->read("empty"), "");
    auto read_big = zip->read("audio/big.bin");
    ASSERT_TRUE(read_big) << read_big.error().what();
    EXPECT_TRUE(*read_big == big);
  }
  auto mem = ZipWriter::in_memory();
  ASSERT_TRUE(mem.add("a", "b"));
  ASSERT_TRUE(mem.finish());
  EXPECT_EQ(*ZipReader::from_bytes(mem.bytes())->read("a"), "b");
}

TEST(ZipWriter, RefusesNamesThatWouldEscapeOrRepeat) {
  auto w = ZipWriter::in_memory();
  ASSERT_TRUE(w.add("a/b.txt", "x"));
  // The last name is harmless in itself and refused only as a repeat of the entry added above.
  for (const char* bad : {"", "/etc/passwd", "../up.txt", "a/../../b", "a\\b", "a/b.txt"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(w.add(bad, "x"));
  }
  ASSERT_TRUE(w.add("a/..b/c..", "fine: not a parent step"));
  ASSERT_TRUE(w.finish());
  EXPECT_FALSE(w.add("late", "x"));
  EXPECT_EQ(ZipReader::from_bytes(w.bytes())->entries().size(), 2u);
}

}  // namespace
}  // namespace qlm

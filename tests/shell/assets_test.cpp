/*
 * Packs a few small files with Brotli, indexes them and checks how a request path is turned into a
 * stored file and its bytes. A path is looked up by name first, then through fallbacks that end at
 * the root page, and the asset found is unpacked separately by decompress_asset. One test runs the
 * same steps on the table built into the program. The last covers the media type chosen for a path
 * and the reading of an Accept-Encoding header.
 */
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

namespace qlm::shell {
namespace {

// A small table built the way the generator builds the real one.
struct Fixture {
  // Adding to the end of a deque leaves references to its elements valid. In add, p is taken
  // before the second emplace_back, and with a vector that call could move the strings and leave p
  // dangling.
  std::deque<std::string> storage;
  std::vector<EmbeddedAsset> assets;
  AssetTable table;

  // Stores the packed bytes with the plain size, which decompression needs later. Call index()
  // after the last add, since the table is built from the assets present at that moment.
  void add(std::string path, std::string plain) {
    std::string packed(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    // The encoder reads size as the room available and writes back the bytes used, so the buffer
    // is cut to it afterwards.
    size_t size = packed.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &size,
                          reinterpret_cast<uint8_t*>(packed.data()));
    packed.resize(size);
    const std::string& p = storage.emplace_back(std::move(path));
    const std::string& b = storage.emplace_back(std::move(packed));
    assets.push_back({p, b, plain.size()});
  }
  void index() { table = index_assets(assets); }
};

// Holds one file for each way a lookup can succeed, including a name with a space to test percent
// decoding.
Fixture site() {
  Fixture f;
  f.add("/index.html", "<main>home</main>");
  f.add("/about.html", "<main>about</main>");
  f.add("/docs/index.html", "<main>docs</main>");
  f.add("/assets/index.js", "console.log(1)");
  f.add("/a b.txt", "spaced");
  f.index();
  return f;
}

// "/docs" is neither a file nor "/docs.html", so it reaches "/docs/index.html", and a trailing
// slash makes no difference. A path that matches nothing, such as "/projects/42", gets the root
// page, and so does the malformed escape "/%zz".
TEST(AssetLookup, FollowsTheNameThenHtmlThenIndexThenTheRootPage) {
  Fixture f = site();
  struct Case {
    const char* request;
    const char* expected;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/assets/index.js", "/assets/index.js"},
      {"/a%20b.txt", "/a b.txt"},
      {"/projects/42", "/index.html"},
      {"/nothing.html", "/index.html"},
      {"/%zz", "/index.html"},
  };
  for (const auto& c : cases) {
    const EmbeddedAsset* a = find_asset(f.table, c.request);
    ASSERT_NE(a, nullptr) << c.request;
    EXPECT_EQ(a->path, c.expected) << c.request;
  }
}

// The root page is the last fallback, so without one the lookup returns null and callers must
// check for it.
TEST(AssetLookup, NothingWithoutAnIndexPage) {
  Fixture f;
  f.add("/assets/index.js", "x");
  f.index();
  EXPECT_EQ(find_asset(f.table, "/missing"), nullptr);
}

TEST(AssetLookup, StoredBytesDecompressToTheFile) {
  Fixture f = site();
  auto plain = decompress_asset(*find_asset(f.table, "/about"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "<main>about</main>");

  // The packed bytes are intact, but the stated size is 18 where the text has 17 characters.
  // Decompression must fail unless the result has exactly the stated size.
  EmbeddedAsset broken = f.assets[0];
  broken.plain_size += 1;
  EXPECT_FALSE(decompress_asset(broken));
}

TEST(AssetLookup, TheBuiltTableHoldsThePage) {
  AssetTable t = index_assets(embedded_assets());
  const EmbeddedAsset* page = find_asset(t, "/");
  ASSERT_NE(page, nullptr);
  auto html = decompress_asset(*page);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<title>Quillmere</title>"), std::string::npos);
  // Nothing the page loads may come from another machine.
  EXPECT_EQ(html->find("https://"), std::string::npos);
  // This is a plain text search of the page, so even an address in a comment or a visible link
  // would fail it.
  EXPECT_EQ(html->find("http://"), std::string::npos);
}

// The extension is matched without regard to case and taken from the last path segment, so the dot
// in "/dir.v2/noext" does not count.
TEST(AssetLookup, MediaTypesAndBrotliAcceptance) {
  EXPECT_EQ(media_type_for("/assets/index.js"), "text/javascript");
  EXPECT_EQ(media_type_for("/assets/index.css"), "text/css");
  EXPECT_EQ(media_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(media_type_for("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(media_type_for("/fonts/x.woff2"), "font/woff2");
  EXPECT_EQ(media_type_for("/x/chapter.WAV"), "audio/wav");
  EXPECT_EQ(media_type_for("/dir.v2/noext"), "application/octet-stream");

  // A q of 0 refuses a coding, "*" stands for br when br is not listed, and "brotli" is not the
  // coding's name.
  struct Case {
    const char* header;
    bool br;
  } cases[] = {
      {"gzip, deflate, br", true}, {"br;q=0.5", true},   {"gzip", false}, {"", false},
      {"br;q=0", false},           {"*", true},          {"identity, *;q=0", false},
      {"BR", true},                {"gzip, brotli", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_brotli(c.header), c.br) << c.header;
}

}  // namespace
}  // namespace qlm::shell

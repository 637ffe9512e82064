/*
 * Checks the helpers that get readable text and paths out of XML, HTML and zipped book files. Many
 * rows fix what must not change: unknown entities, broken references and malformed percent escapes
 * pass through as written. Where a lookup finds nothing usable the answer is std::nullopt, which
 * callers can tell from an empty string. The archive for the zip test is built in memory from
 * bytes.
 */
#include "manuscript/markup_text.hpp"

#include <gtest/gtest.h>

#include "util/zip_builder.hpp"

namespace qlm::manuscript {
namespace {

TEST(MarkupText, DecodesTheFiveEntitiesOnce) {
  // The five names XML predefines are decoded; HTML names such as &nbsp; stay as written, and so
  // does an ampersand that starts no complete entity.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Tom &amp; Jerry &lt;3", "Tom & Jerry <3"},
      {"&quot;hi&quot; &apos;there&apos; &gt;", "\"hi\" 'there' >"},
      // An escaped entity is text the author wrote: one decoding, not two.
      {"&amp;lt;", "&lt;"},
      {"&amp;quot;", "&quot;"},
      {"&amp;amp;", "&amp;"},
      {"&nbsp; &eacute;", "&nbsp; &eacute;"},
      {"& &; &am", "& &; &am"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_xml_entities(in), out) << in;
}

TEST(MarkupText, DecodesCharacterReferencesOnce) {
  // 0xD800 is a surrogate and 0x110000 lies one past the last code point, so both give nothing.
  // 99999999999 does not fit in 32 bits: the number parsing has to survive overflow and still drop
  // the reference.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"info&#64;example.org", "info@example.org"},
      {"don&#x27;t &#39;quoted&#39;", "don't 'quoted'"},
      {"&#8217; &#X2019; &#x1F600;", "\u2019 \u2019 \U0001F600"},
      {"&#0065;&#x00041;", "AA"},
      // Decoded once: an escaped reference is the text the author wrote.
      {"&amp;#64;", "&#64;"},
      {"&#x26;lt;", "&lt;"},
      // Nothing for control characters and code points that are no characters; white space stays.
      {"a&#0;b&#1;c&#x7F;d&#x85;e&#xD800;f&#x110000;g&#99999999999;h", "abcdefgh"},
      {"a&#9;b&#10;c", "a\tb\nc"},
      // Not references at all.
      {"&#; &#x; &#12 &#xZZ; &#-5;", "&#; &#x; &#12 &#xZZ; &#-5;"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_xml_entities(in), out) << in;
}

TEST(MarkupText, RemovesTagsLikeThePatternDoes) {
  // A tag runs from "<" to the next ">" with at least one character between them. In "<<b>>" the
  // tag is therefore "<<b>", and the second ">" is left over as text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p class=\"x\">Hello <b>world</b></p>", "Hello world"},
      {"a <> b", "a <> b"},          // "<>" is no tag
      {"a < b and c > d", "a  d"},   // anything up to the next ">" is a tag
      {"unclosed <tag", "unclosed <tag"},
      {"<<b>>", ">"},
      {"<a\nhref='x'>t</a>", "t"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(remove_tags(in), out) << in;
}

TEST(MarkupText, AttributeValues) {
  const std::string item = R"(<item id="ch1" href="Text/ch%201.xhtml" media-type="application/xhtml+xml"/>)";
  EXPECT_EQ(html_attribute_value(item, "href"), "Text/ch%201.xhtml");
  // Attribute names match in either case, as HTML has it.
  EXPECT_EQ(html_attribute_value(item, "HREF"), "Text/ch%201.xhtml");
  EXPECT_EQ(html_attribute_value(item, "properties"), std::nullopt);
  // The value is returned with its entities already decoded, so callers must not decode it again.
  EXPECT_EQ(html_attribute_value(R"(<a title="a &amp; b">)", "title"), "a & b");
  EXPECT_EQ(html_attribute_value(R"(<rootfile full-path='OPS/pkg.opf'/>)", "full-path"), "OPS/pkg.opf");
  EXPECT_EQ(html_attribute_value(R"(<x data-id="7">)", "id"), "7");  // a word boundary, not a whole name
  // A value without quotes counts as no value at all.
  EXPECT_EQ(html_attribute_value(R"(<x id=7>)", "id"), std::nullopt);
  EXPECT_EQ(html_attribute_value(R"(<x a.b="v">)", "a.b"), "v");     // the name is literal text
  EXPECT_EQ(html_attribute_value(R"(<x axb="v">)", "a.b"), std::nullopt);
}

TEST(MarkupText, FirstCleanCaptureSkipsEmptyValues) {
  const std::string text = "<v> </v><v><b>Ann</b>   Lee</v><v>Bo</v>";
  // The lazy ".*?" ends a match at the nearest closing tag; a greedy one would take all three
  // values as a single match.
  auto re = Regex::fixed("<v>(.*?)</v>");
  auto matches = re.find_all(text);
  // The cursor moves on with each call, so repeated calls walk through the matches. The first call
  // passes over the blank value, then strips the tags of the second and shrinks its three spaces
  // to one.
  size_t cursor = 0;
  EXPECT_EQ(first_clean_capture(text, matches, cursor), "Ann Lee");
  EXPECT_EQ(first_clean_capture(text, matches, cursor), "Bo");
  EXPECT_EQ(first_clean_capture(text, matches, cursor), std::nullopt);
}

TEST(MarkupText, ResolvesHrefsAndDecodesPercents) {
  struct Case {
    const char* folder;
    const char* href;
    const char* path;
  };
  const std::vector<Case> cases = {
      {"OEBPS/Text", "../Images/../Text/ch%202.xhtml#p3", "OEBPS/Text/ch 2.xhtml"},
      {"", "ch1.xhtml", "ch1.xhtml"},
      {"", "../x.xhtml", "x.xhtml"},
      {"OEBPS", "/Text/a.xhtml", "OEBPS/Text/a.xhtml"},
      {"OEBPS", "./a//b.xhtml", "OEBPS/a/b.xhtml"},
      {"OEBPS", "#only-fragment", "OEBPS"},
      {"OEBPS", "http://x.org/a", "OEBPS/http:/x.org/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_href(c.folder, c.href), c.path) << c.href;

  // Decoding works on bytes: C3 and A9 together make one letter, while a lone FF is not UTF-8 and
  // becomes U+FFFD.
  const std::vector<std::pair<std::string, std::string>> pct = {
      {"a%20b", "a b"}, {"100%", "100%"}, {"%zz", "%zz"}, {"%4", "%4"}, {"%C3%a9", "é"}, {"%FF", "\uFFFD"},
  };
  for (const auto& [in, out] : pct) EXPECT_EQ(percent_decode(in), out) << in;
  EXPECT_EQ(parent_folder("OEBPS/Text/a.xhtml"), "OEBPS/Text");
  EXPECT_EQ(parent_folder("content.opf"), "");
}

TEST(MarkupText, ZipEntryTextIsNothingUnlessReadableUtf8) {
  // The Latin-1 literal is cut in two because a hex escape swallows all hex digits after it, and
  // "e" is one.
  auto zip = ZipReader::from_bytes(test::build_zip({
      {.name = "utf8.xhtml", .data = "Grüße"},
      {.name = "latin1.xhtml", .data = "Gr\xfc\xdf" "e"},
      {.name = "secret.xhtml", .data = "x", .method = 0, .extra_flags = 1},
      {.name = "bad-crc.xhtml", .data = "abc", .crc = 7u},
      {.name = "bomb.xhtml", .data = std::string(4u << 20, ' ')},
  }));
  ASSERT_TRUE(zip);
  EXPECT_EQ(read_zip_entry_text(*zip, "utf8.xhtml"), "Grüße");
  for (const char* name : {"latin1.xhtml", "secret.xhtml", "bad-crc.xhtml", "missing.xhtml", "bomb.xhtml"})
    EXPECT_EQ(read_zip_entry_text(*zip, name), std::nullopt) << name;
  // Only the checked form tells a zip bomb apart from an unreadable entry.
  auto bomb = read_zip_entry_text_checked(*zip, "bomb.xhtml");
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().kind(), AppError::Kind::Zip);
  auto latin = read_zip_entry_text_checked(*zip, "latin1.xhtml");
  // Two layers of result: the call succeeds, and the empty optional inside says that the entry has
  // no usable text.
  ASSERT_TRUE(latin);
  EXPECT_EQ(*latin, std::nullopt);
}

}  // namespace
}  // namespace qlm::manuscript

// The chapter split as the page reaches it: a manuscript imported and split through
// `quillmere invoke`, with the chapters, spans and cast it leaves read back the same way.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "manuscript/manuscript_fixture.hpp"
#include "test_support.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets its own home_ and sources_. Every command runs against the same home_, so steps
// are linked only by what was stored there and by the ids that earlier answers returned.
class InvokeSplit : public ::testing::Test {
 protected:
  json ok(const std::string& name, const json& args = json::object()) { return test::invoke_ok(home_.path(), name, args); }
  // The placeholder title and empty author matter later: the EPUB test expects its credits to name
  // the book's own title and author instead.
  std::string new_project() { return ok("create_project", {{"title", "Untitled"}, {"author", ""}})["id"]; }
  // The order is fixed, since a split without an import is refused. The manuscript is written
  // outside the program's home, and only the split's answer is returned.
  json import_and_split(const std::string& project, const std::string& file, const std::string& bytes) {
    const fs::path path = test::write_file_bytes(sources_ / file, bytes);
    ok("import_manuscript", {{"projectId", project}, {"path", path.string()}});
    return ok("split_chapters", {{"projectId", project}});
  }
  // Keeps the order of the array, so comparing the result also checks the chapter order.
  static std::vector<std::string> titles(const json& chapters) {
    std::vector<std::string> out;
    for (const auto& c : chapters) out.push_back(c["title"]);
    return out;
  }

  test::TempDir home_;
  test::TempDir sources_;
};

TEST_F(InvokeSplit, ImportedEpubSplitsAtItsChapters) {
  // The chapter bodies given here hold only paragraphs, while the chapter titles are supplied
  // through nav.xhtml. Finding "The Storm" and "The Calm" therefore shows that the table of
  // contents was used.
  const std::string epub = test::epub_bytes({
      {.name = "META-INF/container.xml", .data = test::container_xml("OEBPS/content.opf")},
      {.name = "OEBPS/content.opf",
       .data = test::package_opf(test::dc_metadata("Harbour Lights", "Ann Lee"),
                                 {{"nav", "nav.xhtml", "application/xhtml+xml", "nav"}, {"c1", "c1.xhtml"},
                                  {"c2", "c2.xhtml"}},
                                 {"c1", "c2"})},
      {.name = "OEBPS/nav.xhtml", .data = test::nav_xhtml({{"c1.xhtml", "The Storm"}, {"c2.xhtml", "The Calm"}})},
      {.name = "OEBPS/c1.xhtml",
       .data = test::xhtml("<p>It was a dark night on the quay.</p>\n<p>\"Go home,\" Tom said to the boy.</p>")},
      {.name = "OEBPS/c2.xhtml", .data = test::xhtml("<p>Morning came over the harbour at last.</p>")},
  });
  const std::string project = new_project();
  const json answer = import_and_split(project, "lights.epub", epub);
  EXPECT_EQ(titles(answer["chapters"]), (std::vector<std::string>{"The Storm", "The Calm"}));
  EXPECT_EQ(answer["method"], "table of contents");
  // Tom is picked up from "Tom said", while "the boy" in the same sentence adds no speaker. A
  // braced list of plain strings becomes a JSON array; it would become an object only if each
  // element were a key and value pair.
  EXPECT_EQ(answer["speakers"], json({"Narrator", "Tom"}));
  EXPECT_EQ(answer["opening_credits"], "Harbour Lights, written by Ann Lee. Narrated with digital voice assistance.");
  EXPECT_EQ(answer["chapters"][0]["state"], "split");
  // Chapter numbers count from 1, whereas span_index below counts from 0.
  EXPECT_EQ(answer["chapters"][0]["chapter_number"], 1);

  // What the store holds is what the split answered.
  const json listed = ok("list_chapters", {{"projectId", project}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], answer["chapters"][0]["id"]);
  // The markup is gone and the two paragraphs are joined by one blank line.
  EXPECT_EQ(listed[0]["text_content"], "It was a dark night on the quay.\n\n\"Go home,\" Tom said to the boy.");
  // One passage per paragraph.
  const json spans = ok("list_spans", {{"chapterId", listed[0]["id"]}});
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[1]["span_index"], 1);
  // Tom is in the cast, yet his quoted line is still given to the Narrator: the split lists
  // speakers without assigning passages to them.
  EXPECT_EQ(spans[1]["speaker"], "Narrator");
  EXPECT_EQ(spans[1]["state"], "pending");
  EXPECT_EQ(spans[1]["text_content"], "\"Go home,\" Tom said to the boy.");
  EXPECT_EQ(ok("get_project", {{"projectId", project}})["status"], "split");

  const json cast = ok("list_cast", {{"projectId", project}});
  ASSERT_EQ(cast.size(), 2u);
  EXPECT_EQ(cast[0]["speaker"], "Narrator");
  EXPECT_EQ(cast[1]["speaker"], "Tom");
  // The id is looked up by the voice's name, so the test does not depend on a fixed id. Both cast
  // members are expected to start with this same voice.
  std::string warm;
  for (const auto& v : ok("list_voices"))
    if (v["name"] == "Narrator Warm") warm = v["id"];
  EXPECT_EQ(cast[0]["voice_id"], warm);
  EXPECT_EQ(cast[1]["voice_id"], warm);
}

TEST_F(InvokeSplit, MarkdownFileWithoutChapterHeadings) {
  const std::string project = new_project();
  // The heading lines carry no Markdown # marks, so they have to be recognised by their wording. A
  // single newline is enough to part a heading from its text.
  const json answer = import_and_split(project, "notes.md",
                                       "Prologue\nThe sea was calm.\n\nAnn asked the keeper.\n\n"
                                       "Chapter 1\nMorning came.\n\nThe boats went out.\n");
  EXPECT_EQ(answer["method"], "heuristic");
  EXPECT_EQ(titles(answer["chapters"]), (std::vector<std::string>{"Prologue", "Chapter 1"}));
  EXPECT_EQ(answer["chapters"][1]["spoken_header"], "Chapter 1");
  EXPECT_EQ(answer["speakers"], json({"Narrator", "Ann"}));
  const json spans = ok("list_spans", {{"chapterId", answer["chapters"][0]["id"]}});
  // The heading is not a passage of its own: "Prologue" is left out and the two paragraphs give
  // the two spans.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0]["text_content"], "The sea was calm.");
  EXPECT_EQ(spans[1]["text_content"], "Ann asked the keeper.");
  // The split's answer puts the Narrator first, but the stored cast is sorted by name, so Ann
  // comes before it. In the EPUB test both orders happen to agree.
  const json cast = ok("list_cast", {{"projectId", project}});
  ASSERT_EQ(cast.size(), 2u);
  EXPECT_EQ(cast[0]["speaker"], "Ann");  // byte order
  EXPECT_EQ(cast[1]["speaker"], "Narrator");
}

TEST_F(InvokeSplit, RefusalsReachTheCaller) {
  const std::string project = new_project();
  EXPECT_EQ(test::invoke_refused(home_.path(), "split_chapters", {{"projectId", project}}),
            "Import a manuscript before splitting chapters\n");
  // The id matches no span, and the answer is still the general refusal of single-passage repair,
  // not a complaint about the id.
  EXPECT_EQ(test::invoke_refused(home_.path(), "regenerate_span", {{"spanId", "any"}}),
            "Repair is keep-best of the whole chapter. Independent cloned passages are not spliced into the chapter. "
            "The chapter file was left unchanged.\n");
  // An unknown chapter is not an error: the command succeeds with an empty list. The explicit
  // array is needed because a default JSON value is null, which does not equal [].
  EXPECT_EQ(ok("list_spans", {{"chapterId", "no-such-chapter"}}), json::array());
}

}  // namespace
}  // namespace qlm

// The chapter split of a project: which text it reads, which way it splits, and what it
// leaves in the store (chapters, spans, credits, cast), with the model gateway on loopback.
#include "manuscript/split_chapters.hpp"

#include <gtest/gtest.h>

#include "db/cast.hpp"
#include "db/chapter.hpp"
#include "db/project.hpp"
#include "db/span.hpp"
#include "db/store.hpp"
#include "db/voice.hpp"
#include "llm/llm_test_support.hpp"
#include "manuscript/manuscript_fixture.hpp"
#include "manuscript/manuscript_import.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/config.hpp"

namespace qlm::manuscript {
namespace {

namespace fs = std::filesystem;

// Gives a test its own data folder, store and project. The usual order is to write a manuscript
// into the project's folder, set the source format or the gateway's answer if the test needs one,
// call split(), and read the outcome back from the store through the helpers.
class SplitProject : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration is read after cleared_ has set up the environment, because members are
    // constructed before SetUp runs.
    auto s = open_app_state(dir_.path() / "data", read_config());
    ASSERT_TRUE(s) << s.error().what();
    state_ = std::move(*s);
    auto p = create_project(*state_, "Harbour Lights", "Ann Lee", std::nullopt, std::nullopt);
    ASSERT_TRUE(p);
    project_ = p->id;
    folder_ = *project_dir(*state_, project_);
    // Tool lookups come back empty, so the results do not depend on what is installed on the
    // machine.
    options_.find_tool = [] { return std::optional<fs::path>(); };
    // Without a pause, repeated requests to the gateway cost the tests no waiting time.
    options_.gateway.retry_pause = std::chrono::milliseconds(0);
  }
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    std::lock_guard lk(state_->db_lock);
    auto r = state_->db.execute(sql, params);
    // A fatal assertion in a helper returns from the helper alone; the test that called it goes on
    // and is still marked as failed.
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  // An error comes back as its message in angle brackets, so the comparison in the test fails and
  // prints the reason.
  std::string one(const std::string& sql, const std::vector<db::Value>& params) {
    std::lock_guard lk(state_->db_lock);
    auto r = state_->db.query_row(sql, params, [](db::Statement& s) { return s.text(0); });
    return r ? *r : "<" + r.error().what() + ">";
  }
  void write(const std::string& name, const std::string& bytes) { ASSERT_TRUE(write_file(folder_ / name, bytes)); }
  // Sets the recorded format without running an import. split() goes by it when it chooses which
  // copy of the manuscript to read again.
  void imported_as(const std::string& format) {
    exec("UPDATE projects SET source_format=?1 WHERE id=?2", {format, project_});
  }
  Result<llm::SplitOutcome> split() { return split_project_chapters(*state_, project_, options_); }
  // A failed load looks like an empty list here, so a test that expects no chapters should also
  // check the result of split().
  std::vector<Chapter> chapters() { return load_chapters(*state_, project_).value_or(std::vector<Chapter>{}); }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& c : chapters()) out.push_back(c.title);
    return out;
  }
  // Maps speakers to the names of their voices, since ids say little in a failure. A voice that is
  // not in the list keeps its id, and the map's sorting makes comparisons independent of row
  // order.
  std::map<std::string, std::string> cast() {
    std::map<std::string, std::string> out;
    auto voices = list_voices_rows(*state_);
    for (const auto& a : list_cast(*state_, project_).value_or(std::vector<CastAssignment>{})) {
      std::string name = a.voice_id;
      for (const auto& v : *voices)
        if (v.id == a.voice_id) name = v.name;
      out[a.speaker] = name;
    }
    return out;
  }
  std::string voice_id(const std::string& name) { return one("SELECT id FROM voices WHERE name=?1", {name}); }
  // The gateway answers every request with `content` as the model's message.
  void gateway_answers(const std::string& content) {
    // The handler runs on the server's side while the test waits in split(), which is why the call
    // counter is atomic. It has to be registered before any request comes in.
    server_.http().Post("/v1/chat/completions", [content, this](const httplib::Request&, httplib::Response& res) {
      ++gateway_calls_;
      // The content travels as a string inside the JSON reply, so a split given as JSON is encoded
      // twice and has to be parsed twice.
      res.set_content(Json{{"choices", Json::array({Json{{"message", Json{{"content", content}}}}})}}.dump(),
                      "application/json");
    });
    server_.start();
    state_->config.gateway_api_key = "test-key";
    // The settings have a lock of their own, apart from db_lock, and it is held until both are
    // written.
    MutexLock lk(state_->settings_lock);
    state_->settings.helvaner_base_url = server_.url();
    state_->settings.helvaner_model = "fake-model";
  }

  test::ScopedEnv cleared_{test::cleared_llm_env()};
  test::LoopbackServer server_;
  std::atomic<int> gateway_calls_{0};
  // Declared before state_ and so destroyed after it: the store is closed before its folder goes
  // away.
  test::TempDir dir_;
  std::unique_ptr<AppState> state_;
  std::string project_;
  fs::path folder_;
  llm::GenerateOptions options_;
};

// Four paragraphs without a heading, so the split cannot be settled by headings and the model gets
// its turn where a gateway is set up.
const std::string kPlainBook =
    "It was a dark night on the quay.\n\nThe lamps swung in the wind.\n\n"
    "Then morning broke over the harbour.\n\nAnn said nothing at all.";

TEST_F(SplitProject, WithoutManuscriptTextItAsksForAnImport) {
  auto r = split();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), kImportBeforeSplit);
  // The byte FF never occurs in UTF-8. A file that cannot be read as text gives the same message
  // as no file at all.
  write("manuscript.txt", "bad \xff bytes");
  EXPECT_EQ(split().error().what(), kImportBeforeSplit);
  // An unknown project has no manuscript either, yet the message is the store's own: the project
  // is looked up before its text.
  EXPECT_EQ(split_project_chapters(*state_, "no-such-project", options_).error().what(), "Query returned no rows");
}

TEST_F(SplitProject, HeadingSplitWritesChaptersSpansCreditsAndStatus) {
  // The extra blank line before "A dog barked twice." must not create an empty paragraph, and "#
  // Index" is a title that is not narrated.
  write("manuscript.txt",
        "# Chapter 1\nIt was a dark night.\n\nThe lamps swung.\n\n\nA dog barked twice.\n"
        "# Chapter 2\nMorning broke over the harbour.\n"
        "# Index\nalpha beta gamma");
  auto r = split();
  ASSERT_TRUE(r) << r.error().what();
  // The method text also reports what was left out, so a dropped section does not vanish without a
  // word.
  EXPECT_EQ(r->method, "table of contents; not narrated: Index");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Chapter 1", "Chapter 2"}));
  auto list = chapters();
  EXPECT_EQ(list[0].state, "split");
  EXPECT_EQ(list[0].spoken_header, "Chapter 1");
  // Three paragraphs, three passages.
  EXPECT_EQ(list[0].text_content, "It was a dark night.\n\nThe lamps swung.\n\nA dog barked twice.");
  auto spans = load_spans(*state_, list[0].id);
  ASSERT_TRUE(spans);
  ASSERT_EQ(spans->size(), 3u);
  EXPECT_EQ((*spans)[2].text_content, "A dog barked twice.");
  EXPECT_EQ(one("SELECT status FROM projects WHERE id=?1", {project_}), "split");
  // The credits are put together from the title and author that SetUp gave the project.
  EXPECT_EQ(one("SELECT opening_credits FROM projects WHERE id=?1", {project_}),
            "Harbour Lights, written by Ann Lee. Narrated with digital voice assistance.");
  EXPECT_EQ(one("SELECT closing_credits FROM projects WHERE id=?1", {project_}),
            "This has been Harbour Lights, written by Ann Lee. Thank you for listening.");
  // Only "Narrator" was found: it gets "Narrator Warm".
  EXPECT_EQ(cast(), (std::map<std::string, std::string>{{"Narrator", "Narrator Warm"}}));
}

TEST_F(SplitProject, RunningItAgainReplacesChaptersAndTheirSpans) {
  write("manuscript.txt", "# First\nOne two three four.\n# Second\nFive six seven eight.");
  ASSERT_TRUE(split());
  // The id is kept because the chapter's row will be gone, while spans left behind could still be
  // found by it.
  const std::string old_id = chapters()[0].id;
  write("manuscript.txt", "# Only\nNine ten eleven twelve.");
  ASSERT_TRUE(split());
  EXPECT_EQ(titles(), (std::vector<std::string>{"Only"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM spans WHERE chapter_id=?1", {old_id}), "0");
  // One chapter of one paragraph makes one span in the whole table; a higher count would mean
  // leftovers under some other id.
  EXPECT_EQ(one("SELECT COUNT(*) FROM spans", {}), "1");
}

TEST_F(SplitProject, AFailedWriteKeepsTheOldChapters) {
  write("manuscript.txt", "# First\nOne two three four.");
  ASSERT_TRUE(split());
  // The trigger lets the split get as far as storing spans and fails it there, in the middle of
  // replacing the chapters.
  exec("CREATE TRIGGER refuse_spans BEFORE INSERT ON spans BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // The first run left the status at "split". Setting it back makes a status written by the
  // failing run visible.
  exec("UPDATE projects SET status='imported' WHERE id=?1", {project_});
  write("manuscript.txt", "# Other\nFive six seven eight.");
  auto r = split();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "disk full");
  // Title, span count and status together show that the replacement happens as a whole or not at
  // all; with separate writes the old chapters would already be gone.
  EXPECT_EQ(titles(), (std::vector<std::string>{"First"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM spans", {}), "1");
  EXPECT_EQ(one("SELECT status FROM projects WHERE id=?1", {project_}), "imported");
}

TEST_F(SplitProject, ReReadsTheCopyOfTheFormatLastImported) {
  // Copies from several imports lie side by side in the folder, so the presence of a file does not
  // tell which one is current; the recorded format does.
  write("manuscript.epub", test::small_epub(test::dc_metadata("T", "A")));
  write("manuscript.pdf", test::small_pdf());
  write("manuscript.txt", "stale text of an older import");
  imported_as("epub");
  ASSERT_TRUE(split());
  // Reading the EPUB again also overwrites manuscript.txt, so the stale text is gone from the
  // folder as well as from the chapters.
  EXPECT_EQ(read_file(folder_ / "manuscript.txt", 1 << 20).value_or(""), test::kSmallEpubText);
  EXPECT_EQ(titles(), (std::vector<std::string>{"The Storm"}));  // "Calm came." is under three words

  imported_as("pdf");
  ASSERT_TRUE(split());
  EXPECT_EQ(read_file(folder_ / "manuscript.txt", 1 << 20).value_or(""), test::kSmallPdfText);

  // A Markdown file imported after the EPUB: the old EPUB copy must not come back.
  write("manuscript.txt", "# Fresh\nThe newer text of the book.");
  // Markdown is kept in manuscript.txt itself, so there is nothing to read again and the file must
  // stay as written.
  imported_as("md");
  ASSERT_TRUE(split());
  EXPECT_EQ(read_file(folder_ / "manuscript.txt", 1 << 20).value_or(""), "# Fresh\nThe newer text of the book.");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Fresh"}));
}

TEST_F(SplitProject, VerbatimModelSplitIsTaken) {
  // In a raw literal "\n" stays two characters, as JSON needs it; the parser makes the line
  // breaks. Put together, the two chapter texts repeat kPlainBook word for word, and that is what
  // makes the answer acceptable.
  gateway_answers(
      R"({"chapters":[{"title":"Night","text":"It was a dark night on the quay.\n\nThe lamps swung in the wind."},)"
      R"({"title":"Morning","text":"Then morning broke over the harbour.\n\nAnn said nothing at all."}],)"
      R"("speakers":["narrator","Ann","ANN"," "],"opening_credits":"Hello.","closing_credits":"Bye."})");
  write("manuscript.txt", kPlainBook);
  auto r = split();
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(gateway_calls_, 1);
  EXPECT_EQ(r->method, "helvaner:fake-model");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Night", "Morning"}));
  // The outcome passes the model's speakers on untouched, doubles and blanks included. Tidying
  // happens when the cast is stored.
  EXPECT_EQ(r->speakers, (std::vector<std::string>{"narrator", "Ann", "ANN", " "}));
  EXPECT_EQ(one("SELECT opening_credits FROM projects WHERE id=?1", {project_}), "Hello.");
  ASSERT_EQ(chapters().size(), 2u);
  // The model kept the blank-line paragraphs: two spans per chapter.
  EXPECT_EQ(load_spans(*state_, chapters()[1].id)->size(), 2u);
  // Four names become two entries: "Ann" and "ANN" count as one speaker, the blank one is dropped,
  // and "narrator" is stored with a capital.
  EXPECT_EQ(cast(), (std::map<std::string, std::string>{{"Ann", "Narrator Warm"}, {"Narrator", "Narrator Warm"}}));
}

TEST_F(SplitProject, ParaphrasedModelSplitFallsToTheHeuristic) {
  // These sentences do not occur in the manuscript. Taking them would replace the author's words,
  // so the whole answer is refused.
  gateway_answers(
      R"({"chapters":[{"title":"Night","text":"The quay was dark that night."},)"
      R"({"title":"Morning","text":"Morning broke."}]})");
  write("manuscript.txt", kPlainBook);
  auto r = split();
  ASSERT_TRUE(r) << r.error().what();
  // The lower bound proves that the model was asked; how often it is asked again after a refused
  // answer is left open.
  EXPECT_GE(gateway_calls_, 1);
  EXPECT_EQ(r->method, "heuristic");
  EXPECT_EQ(titles(), (std::vector<std::string>{"Opening"}));
  // The names come from the text now: the narrator is put first, and "Ann said" gives the other.
  EXPECT_EQ(r->speakers, (std::vector<std::string>{"Narrator", "Ann"}));
}

TEST_F(SplitProject, HeadingsAreFinalWithoutAskingTheModel) {
  // The gateway is ready to answer, so zero calls below means that it was not needed, not that it
  // could not be reached.
  gateway_answers(R"({"chapters":[{"title":"x","text":"x"}]})");
  // Two spaces before the hash do not stop the line from being a heading.
  write("manuscript.txt", "  # lower heading\nIt was a dark night on the quay.");
  auto r = split();
  ASSERT_TRUE(r);
  EXPECT_EQ(gateway_calls_, 0);
  EXPECT_TRUE(r->method.starts_with("table of contents")) << r->method;
}

TEST_F(SplitProject, CastKeepsExistingVoicesAndCopiesTheStudioCast) {
  // The project already has a voice for "narrator" in small letters. It must serve the found
  // "Narrator" too, without a second entry or a change of voice.
  exec("INSERT INTO cast_assignments (id, project_id, speaker, voice_id) VALUES ('c1', ?1, 'narrator', ?2)",
       {project_, voice_id("Character Deep")});
  // The studio's cast is shared between projects, and "ANN" there matches "Ann" in the text. Bob
  // is in neither list and so gets the default voice.
  exec("INSERT INTO studio_cast (id, speaker, voice_id, created_at, updated_at) VALUES ('s1', 'ANN', ?1, 't', 't')",
       {voice_id("Character Bright")});
  write("manuscript.txt", "Ann said hello to the sea.\n\nBob asked why it was so dark.");
  ASSERT_TRUE(split());
  EXPECT_EQ(cast(), (std::map<std::string, std::string>{
                        {"Ann", "Character Bright"}, {"Bob", "Narrator Warm"}, {"narrator", "Character Deep"}}));
}

TEST_F(SplitProject, WithoutVoicesNobodyIsCast) {
  // Without voices there is nothing to assign, but that must not fail the split: the chapter is
  // still stored.
  exec("DELETE FROM voices");
  write("manuscript.txt", "Ann said hello to the sea.");
  auto r = split();
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(chapters().size(), 1u);
  EXPECT_TRUE(cast().empty());
}

TEST_F(SplitProject, WhiteSpaceLeavesTheProjectWithoutChapters) {
  // A first split leaves a chapter behind, so that the empty list at the end proves a removal and
  // not just that nothing was written.
  write("manuscript.txt", "# Old\nOne two three four.");
  ASSERT_TRUE(split());
  write("manuscript.txt", "  \n\n  ");
  auto r = split();
  // A manuscript of white space is readable text, unlike a missing one, so the split succeeds with
  // no chapters.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "heuristic");
  EXPECT_TRUE(chapters().empty());
}

// Whole books from a file to chapters: the import's reading and the split together.
class SplitBook : public SplitProject {
 protected:
  // Imports the file as the user would, then splits the project.
  std::vector<Chapter> import_and_split(const std::string& name, const std::string& bytes) {
    // The file lies outside the project's folder, as a user's file would, so the import has to
    // bring its text in.
    const fs::path file = dir_.path() / name;
    EXPECT_TRUE(write_file(file, bytes));
    auto imported = import_manuscript(*state_, project_, file);
    // The message is asked for in the failing case alone, since a successful result holds no
    // error. EXPECT is used because the ASSERT macros cannot return from a function that has a
    // result.
    EXPECT_TRUE(imported) << (imported ? "" : imported.error().what());
    auto r = split();
    EXPECT_TRUE(r) << (r ? "" : r.error().what());
    if (r) method_ = r->method;
    return chapters();
  }
  static std::string all_text(const std::vector<Chapter>& list) {
    std::string out;
    for (const auto& c : list) out += c.text_content + "\n\n";
    return out;
  }
  static size_t count(std::string_view text, std::string_view what) {
    size_t n = 0;
    // The search goes on one character after the last hit, so overlapping hits count: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  std::string method_;
};

// A documentation book as its tool writes it: a manifest item per section ("ch.xhtml#o619"),
// each in the spine, the document listed again, paragraph numbers marked as labels, the
// chapter's title on a part page and again with its number, and an internal DTD subset.
TEST_F(SplitBook, AnEpubWithSectionItemsReadsEachDocumentOnceWithoutLabelsOrRepeatedTitles) {
  // The ">" that closes the ENTITY line comes before the one that closes the DOCTYPE. Code that
  // ends the declaration at the first ">" would leave "]>" in the text.
  auto doc = [](const std::string& body) {
    return "<?xml version='1.0' encoding='utf-8'?>\n<!DOCTYPE html [\n<!ENTITY book \"Live Manual\">\n]>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n  <head>\n    <title>\n      x -\n    </title>\n"
           "  </head>\n    <body lang=\"en\"><div class=\"content\">" +
           body + "</div></body>\n</html>\n";
  };
  // The paragraph's number appears as visible text inside the label and again in attributes, so
  // removing tags alone would leave it in front of the paragraph.
  auto labelled = [](int n, const std::string& element) {
    const std::string id = std::to_string(n);
    return "<div class=\"substance\">\n  <label class=\"ocn\"><a href=\"#o" + id + "\" class=\"lnkocn\">" + id +
           "</a></label>\n  " + element + "\n</div>";
  };
  // The part page holds nothing but the title, which the next document repeats with "11." before
  // it. Read as they stand, they would give an empty chapter and a second one of nearly the same
  // name.
  const std::string part = doc(labelled(617, "<h1 class=\"norm\" id=\"o617\">\n  Customizing the binary image\n</h1>"));
  // The section titles are bold paragraphs and not headings, so they must end up in the chapter's
  // text and not start chapters.
  const std::string chapter = doc(
      labelled(618, "<h1 class=\"norm\" id=\"o618\">\n    11. Customizing the binary image\n  </h1>") +
      labelled(619,
               "<p class=\"bold\" id=\"o619\"><a name=\"619\"></a>\n    <a name=\"c11.1\" />11.1 Bootloaders\n  </p>") +
      labelled(620,
               "<p class=\"i0\" id=\"o620\">\n    <i>live-build</i> uses syslinux and some of its\n"
               "    derivatives as bootloaders by default.\n  </p>") +
      labelled(626, "<p class=\"bold\" id=\"o626\">11.2 ISO metadata</p>") +
      labelled(627, "<p class=\"i0\" id=\"o627\">The image carries its name\nin its metadata.</p>"));
  const std::string part2 = doc(labelled(632, "<h1 class=\"norm\" id=\"o632\">Customizing the installer</h1>"));
  const std::string chapter2 = doc(
      labelled(633, "<h1 class=\"norm\" id=\"o633\">12. Customizing the installer</h1>") +
      labelled(634, "<p class=\"i0\" id=\"o634\">Live system images can be integrated with the installer.</p>"));
  const std::string index = doc(labelled(1, "<h1 id=\"o1\">Live Manual</h1>") +
                                labelled(2, "<p id=\"o2\">This manual tells how to build a live system.</p>"));
  // The EPUB goes straight into the project's folder and the format is set afterwards, so split()
  // does the reading. The spine reaches ch.xhtml four times: plain, with two fragments, and plain
  // again at the end.
  write("manuscript.epub",
        test::epub_bytes({
            {.name = "META-INF/container.xml", .data = test::container_xml("OEBPS/content.opf")},
            {.name = "OEBPS/content.opf",
             .data = test::package_opf("<dc:title>Live Manual</dc:title>",
                                       {{"nav", "nav.xhtml", "application/xhtml+xml", "nav"},
                                        {"index.xhtml", "index.xhtml"},
                                        {"part.xhtml", "part.xhtml"},
                                        {"ch.xhtml", "ch.xhtml"},
                                        {"ch.xhtml#o619", "ch.xhtml#o619"},
                                        {"ch.xhtml#o626", "ch.xhtml#o626"},
                                        {"part2.xhtml", "part2.xhtml"},
                                        {"ch2.xhtml", "ch2.xhtml"},
                                        {"ch2.xhtml#o634", "ch2.xhtml#o634"}},
                                       {"index.xhtml", "part.xhtml", "ch.xhtml", "ch.xhtml#o619", "ch.xhtml#o626",
                                        "part2.xhtml", "ch2.xhtml", "ch2.xhtml#o634", "ch.xhtml"})},
            {.name = "OEBPS/nav.xhtml",
             .data = test::nav_xhtml({{"index.xhtml", "Live Manual", 1},
                                      {"part.xhtml", "Customizing the binary image", 2},
                                      {"ch.xhtml", "11. Customizing the binary image", 3},
                                      {"ch.xhtml#o619", "11.1 Bootloaders", 4},
                                      {"ch.xhtml#o626", "11.2 ISO metadata", 4},
                                      {"part2.xhtml", "Customizing the installer", 2},
                                      {"ch2.xhtml", "12. Customizing the installer", 3}})},
            {.name = "OEBPS/index.xhtml", .data = index},
            {.name = "OEBPS/part.xhtml", .data = part},
            {.name = "OEBPS/ch.xhtml", .data = chapter},
            {.name = "OEBPS/part2.xhtml", .data = part2},
            {.name = "OEBPS/ch2.xhtml", .data = chapter2},
        }));
  imported_as("epub");
  auto r = split();
  ASSERT_TRUE(r) << r.error().what();
  const auto list = chapters();
  // Five documents give three chapters: both part pages are merged with the numbered chapters
  // after them, under the title without the number.
  EXPECT_EQ(titles(),
            (std::vector<std::string>{"Live Manual", "Customizing the binary image", "Customizing the installer"}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].text_content, "This manual tells how to build a live system.");
  // Section titles keep their own number and gain a full stop, and the line breaks inside the
  // paragraphs become spaces.
  EXPECT_EQ(list[1].text_content,
            "11.1 Bootloaders.\n\nlive-build uses syslinux and some of its derivatives as bootloaders by default.\n\n"
            "11.2 ISO metadata.\n\nThe image carries its name in its metadata.");
  EXPECT_EQ(list[2].text_content, "Live system images can be integrated with the installer.");
  const std::string text = all_text(list);
  // The word stands in one paragraph of the source, so a second hit would mean that a document was
  // read twice.
  EXPECT_EQ(count(text, "syslinux"), 1u);
  for (const char* gone : {"617", "618", "620", "634", "]>", "ENTITY"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  auto spans = load_spans(*state_, list[1].id);
  ASSERT_TRUE(spans);
  EXPECT_EQ(spans->size(), 4u);  // four paragraphs, no number of its own among them
  const std::string manuscript = read_file(folder_ / "manuscript.txt", 1 << 20).value_or("");
  // The stored manuscript is checked too: the repeats have to be gone when the EPUB is read, not
  // just after the split.
  EXPECT_EQ(count(manuscript, "syslinux"), 1u);
  EXPECT_TRUE(manuscript.starts_with("# Live Manual")) << manuscript;
}

// A paragraph wrapped in its source is one paragraph: the chapter text has no full stop the
// source did not have, and a short poem keeps its lines.
TEST_F(SplitBook, WrappedParagraphsGetNoFullStopTheSourceDidNotHave) {
  const std::string wrapped =
      "The clocks were striking thirteen when Winston Smith came home.\n"
      "Winston Smith, his chin nuzzled into his breast in an effort to escape\n"
      "the vile wind, slipped quickly through the glass doors of Victory\n"
      "Mansions, though not quickly enough to keep out the dust. Julia waited\n"
      "on the stair with a lamp. She said nothing about the weather at all.\n";
  const std::string joined =
      "The clocks were striking thirteen when Winston Smith came home. Winston Smith, his chin nuzzled into "
      "his breast in an effort to escape the vile wind, slipped quickly through the glass doors of Victory "
      "Mansions, though not quickly enough to keep out the dust. Julia waited on the stair with a lamp. She "
      "said nothing about the weather at all.";
  // The poem has no full stops at all, so any stop added at one of its line ends shows up in the
  // count below.
  const std::string poem =
      "Whose woods these are I think I know\nHis house is in the village though\n"
      "He will not see me stopping here\nTo watch his woods fill up with snow\n";
  // Without its last line break, because blank lines are put between the blocks when the expected
  // text is built.
  const std::string poem_text(poem.substr(0, poem.size() - 1));
  auto epub = [](const std::string& body) {
    return test::epub_bytes({
        {.name = "META-INF/container.xml", .data = test::container_xml("content.opf")},
        {.name = "content.opf",
         .data = test::package_opf("<dc:title>Victory</dc:title>",
                                   {{"nav", "nav.xhtml", "application/xhtml+xml", "nav"}, {"c1", "c1.xhtml"}}, {"c1"})},
        {.name = "nav.xhtml", .data = test::nav_xhtml({{"c1.xhtml", "Chapter 1"}})},
        {.name = "c1.xhtml", .data = test::xhtml(body)},
    });
  };
  struct Case {
    const char* file;
    std::string bytes;
    std::string text;
  };
  // The same three blocks go through three formats and must come out as the same text. In the EPUB
  // the poem's lines are held by br tags, while the line breaks inside the prose are mere white
  // space.
  const std::vector<Case> cases = {
      {"victory.txt", "CHAPTER I.\n\n" + wrapped + "\n" + poem + "\n" + wrapped,
       joined + "\n\n" + poem_text + "\n\n" + joined},
      {"victory.md", "# Victory\n\n## Chapter 1\n\n" + wrapped + "\n" + poem + "\n" + wrapped,
       joined + "\n\n" + poem_text + "\n\n" + joined},
      {"victory.epub",
       epub("<p>" + wrapped +
            "</p>\n<p class=\"verse\">Whose woods these are I think I know<br/>\nHis house is in the "
            "village though<br/>\nHe will not see me stopping here<br/>\nTo watch his woods fill up with snow</p>\n"
            "<p>\n  " +
            wrapped + "</p>"),
       joined + "\n\n" + poem_text + "\n\n" + joined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The three files are imported into one project in turn, so a single chapter also shows that
    // the round before left nothing behind.
    const auto list = import_and_split(c.file, c.bytes);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].text_content, c.text);
    // The prose has four full stops and is used twice, so eight are expected; the chapter's
    // heading is not part of its text.
    EXPECT_EQ(count(list[0].text_content, "."), 2 * count(wrapped, "."));
    auto spans = load_spans(*state_, list[0].id);
    ASSERT_TRUE(spans);
    // One span each for prose, poem and prose: the poem's lines do not become passages of their
    // own.
    EXPECT_EQ(spans->size(), 3u);
  }
}

// A plain-text book as public-domain libraries hand it out: the library's header and
// licence around it, a contents list, and chapters as "CHAPTER I." over their names.
TEST_F(SplitBook, APublicDomainTextGivesItsChaptersOnlyWithTheHeadersTitleAndAuthor) {
  // SetUp gave the project a title and an author. They are emptied so that the values read from
  // the book's header can take their place.
  exec("UPDATE projects SET title='', author='' WHERE id=?1", {project_});
  // The first line names another author than the "Author:" field, which shows that the field
  // decides. The contents list repeats both chapter names and could pass for two very short
  // chapters, and the text after the end marker has headings of its own.
  const std::string book =
      "The Project's eBook of Salt and Stone, by Ann Lee\r\n\r\n"
      "This eBook is for the use of anyone anywhere in the world at no cost and\r\n"
      "with almost no restrictions whatsoever. You may copy it, give it away or\r\n"
      "re-use it under the terms of the licence included with this eBook.\r\n\r\n"
      "Title: Salt and Stone\r\n\r\nAuthor: Bo Chan\r\n\r\nRelease date: May 1, 2001 [eBook #1234]\r\n\r\n"
      "Language: English\r\n\r\n"
      "*** START OF THE PROJECT'S EBOOK SALT AND STONE ***\r\n\r\n\r\n\r\n"
      "SALT AND STONE\r\n\r\nby Bo Chan\r\n\r\n\r\nCONTENTS\r\n\r\n"
      " CHAPTER I.     The Ship\r\n CHAPTER II.    The Storm\r\n\r\n\r\n\r\n"
      "CHAPTER I.\r\nThe Ship\r\n\r\n"
      "The ship lay at anchor in the bay while the crew slept below the deck,\r\n"
      "and the watch walked the rail from bow to stern until the bell rang.\r\n"
      "Nobody spoke.\r\n\r\n"
      "CHAPTER II.\r\nThe Storm\r\n\r\n"
      "Rain came in from the west before dawn, and the wind rose with it so\r\n"
      "that the cables groaned against the bollards along the whole quay.\r\n\r\n\r\n"
      "*** END OF THE PROJECT'S EBOOK SALT AND STONE ***\r\n\r\n"
      "Updated editions will replace the previous one--the old editions will\r\n"
      "be renamed.\r\n\r\nSTART: FULL LICENSE\r\n\r\nTHE FULL LICENSE\r\n"
      "PLEASE READ THIS BEFORE YOU DISTRIBUTE OR USE THIS WORK\r\n";
  const auto list = import_and_split("salt.txt", book);
  EXPECT_EQ(one("SELECT title FROM projects WHERE id=?1", {project_}), "Salt and Stone");
  EXPECT_EQ(one("SELECT author FROM projects WHERE id=?1", {project_}), "Bo Chan");
  // The number line and the name below it become one title, with the Roman numeral turned into a
  // digit: "CHAPTER II." over "The Storm" gives "Chapter 2: The Storm".
  EXPECT_EQ(titles(), (std::vector<std::string>{"Chapter 1: The Ship", "Chapter 2: The Storm"}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].spoken_header, "Chapter 1: The Ship");
  // "Nobody spoke." is a short last line of its paragraph and is joined to it all the same.
  EXPECT_EQ(list[0].text_content,
            "The ship lay at anchor in the bay while the crew slept below the deck, and the watch walked the rail "
            "from bow to stern until the bell rang. Nobody spoke.");
  EXPECT_EQ(list[1].text_content,
            "Rain came in from the west before dawn, and the wind rose with it so that the cables groaned against "
            "the bollards along the whole quay.");
  // The title page and the contents list stand between the markers, so it is the split that leaves
  // them out, and it says so.
  EXPECT_EQ(method_, "heuristic; not narrated: contents list in Opening, Title page");
  EXPECT_EQ(one("SELECT opening_credits FROM projects WHERE id=?1", {project_}),
            "Salt and Stone, written by Bo Chan. Narrated with digital voice assistance.");
}

TEST(SplitOutcomeJson, KeysInOrderWithWholeChapters) {
  llm::SplitOutcome o;
  // The values are given by position, so a new member among the first seven would shift them. The
  // members after them keep their defaults.
  o.chapters.push_back(llm::SplitChapter{"id1", "p", 1, "One", "Chapter 1", "Text.", "split"});
  o.opening_credits = "Hi.";
  o.closing_credits = "Bye.";
  o.speakers = {"Narrator", "ann"};
  o.method = "heuristic";
  const Json j = split_outcome_to_json(o);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // This order is not alphabetical, so it holds only while Json keeps its keys in the order of
  // insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"chapters", "opening_credits", "closing_credits", "speakers", "method"}));
  // Seven members were set but sixteen keys are written: a path that is not there yet appears as
  // null instead of being left out, so readers find the same keys in a new chapter.
  EXPECT_EQ(j["chapters"][0].size(), 16u);
  EXPECT_EQ(j["chapters"][0]["chapter_number"], 1);
  EXPECT_TRUE(j["chapters"][0]["audio_raw_path"].is_null());
  EXPECT_EQ(j["speakers"], Json({"Narrator", "ann"}));
}

}  // namespace
}  // namespace qlm::manuscript

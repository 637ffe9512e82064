// The web article import as the page reaches it: through `quillmere invoke`, from a
// loopback server, into a project made the same way; the files and the row it leaves are
// looked at directly, and a web project is then kept from publishing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/project.hpp"
#include "db/sqlite.hpp"
#include "loopback_server.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "web_article/article_fixture.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// Follows the page's address in source-link.txt. The tests compare that file as a whole, so the
// leading blank line and the final newline matter.
const std::string kNote =
    "\n\nImported from this link for personal listening. The writing belongs to its author; this project cannot be "
    "published.\n";

// Gives each test its own loopback server and home directory. The helpers pass only the home path
// to the commands, so whatever one call leaves for the next has to be stored under it.
class InvokeWebImport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handlers capture nothing and use only static helpers, because the server calls them
    // outside the test's own flow. All routes are added before start().
    server_.http().Get("/news/tides", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(test::article_page(), "text/html");
    });
    // A redirect, so tests can tell the address that was typed from the one that answered.
    server_.http().Get("/go", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/news/tides"); });
    server_.http().Get("/bare", [](const httplib::Request&, httplib::Response& res) {
      // No og:title, author or site name: the title element and the host stand in.
      std::string page = test::article_page();
      // These literals must match the fixture's markup exactly: if one is not found, erase gets
      // npos and throws std::out_of_range. The h1 goes too, since it also holds the site's name.
      for (const char* meta : {"<meta property=\"og:title\" content=\"Tides of the North Sea | Coast Weekly\">",
                               "<meta property=\"og:site_name\" content=\"Coast Weekly\">",
                               "<meta name=\"author\" content=\"Mara Quill\">", "<h1>Coast Weekly</h1>"}) {
        page.erase(page.find(meta), std::string(meta).size());
      }
      res.set_content(page, "text/html");
    });
    // The article with accented paragraphs, as an older site serves it: in ISO-8859-1 named
    // by the answer, and in Windows-1252 named only inside the page.
    server_.http().Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
      // The page gets no charset tag of its own, so the answer's header is the only place that
      // names the encoding.
      res.set_content(single_byte(accented_page("")), "text/html; charset=ISO-8859-1");
    });
    server_.http().Get("/cp1252", [](const httplib::Request&, httplib::Response& res) {
      // The reverse case: the header says only text/html, and the encoding is named in a tag that
      // is itself plain ASCII and so readable before the encoding is known.
      res.set_content(single_byte(accented_page("<meta http-equiv=\"Content-Type\" content=\"text/html; "
                                                "charset=windows-1252\">")),
                      "text/html");
    });
    server_.start();
  }

  // Uses only letters that single_byte can carry: accented letters below U+0100 and the three
  // curly quotes of its table. A character outside these would turn into something else and break
  // the comparison.
  static constexpr const char* kAccented =
      "Les p\u00EAcheurs du vieux port lisent encore la mar\u00E9e \u00E0 la couleur du sable, et \u00E7a "
      "n\u2019a pas chang\u00E9 : \u201Cla mer revient toujours\u201D, disent-ils, m\u00EAme quand le "
      "gr\u00E9sil tombe en \u00E9t\u00E9 sur la jet\u00E9e.";
  // Swaps the fixture's first paragraph for the accented one and hands head on to the page
  // builder. The paragraph must be present, since replace throws when find returns npos.
  static std::string accented_page(const std::string& head) {
    std::string page = test::article_page(head);
    page.replace(page.find(test::kTideParagraph1), test::kTideParagraph1.size(), kAccented);
    return page;
  }
  // UTF-8 text written in Windows-1252 (whose first 256 code points but 0x80-0x9F are
  // Latin-1's): the few letters past Latin-1 it holds come from a small table.
  static std::string single_byte(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
      // Made unsigned first: where char is signed, bytes from 0x80 up would be negative and pass
      // the ASCII test.
      const auto c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80) {
        out += utf8[i++];
      } else if ((c & 0xE0) == 0xC0) {
        // Joins the low five bits of the lead byte to the low six of the next. For é, C3 A9: 3
        // shifted left by 6 is 0xC0, plus 0x29 gives 0xE9. The result fits one byte only for lead
        // bytes C2 and C3.
        out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
        i += 2;
      } else {
        // Any other lead byte is taken as the start of a three-byte character. The right single
        // quote, E2 80 99, becomes 0x92; one that is not in the table becomes '?'.
        const std::string three = utf8.substr(i, 3);
        out += three == "\u2019" ? '\x92' : three == "\u201C" ? '\x93' : three == "\u201D" ? '\x94' : '?';
        i += 3;
      }
    }
    return out;
  }

  nlohmann::json ok(const std::string& name, const nlohmann::json& args) {
    return test::invoke_ok(home_.path(), name, args);
  }
  // The text comes back with the newline that ends the printed message, which is why the expected
  // refusals end in "\n".
  std::string refused(const std::string& name, const nlohmann::json& args) {
    return test::invoke_refused(home_.path(), name, args);
  }
  std::string new_project(const std::string& title, const std::string& author) {
    return ok("create_project", {{"title", title}, {"author", author}})["id"];
  }
  fs::path folder(const std::string& project) { return test::data_dir_for(home_.path()) / "projects" / project; }
  // Reads up to 64 MiB. A failed read is recorded and gives an empty string, so the comparison
  // that follows fails as well.
  std::string contents(const fs::path& p) {
    auto r = read_file(p, 64 << 20);
    EXPECT_TRUE(r) << p;
    return r ? *r : std::string();
  }
  // source_path, source_format, title, author, status as stored.
  std::vector<std::string> row(const std::string& project) {
    auto c = db::Connection::open((test::data_dir_for(home_.path()) / "studio.db").string());
    EXPECT_TRUE(c);
    // COALESCE turns NULL into empty text, so a project without a source reads as "" in the first
    // two fields. NULL and a stored empty string look the same here.
    auto r = c->query_row(
        "SELECT COALESCE(source_path,''), COALESCE(source_format,''), title, author, status FROM projects WHERE id=?1",
        {project}, [](db::Statement& s) {
          return std::vector<std::string>{s.text(0), s.text(1), s.text(2), s.text(3), s.text(4)};
        });
    EXPECT_TRUE(r) << project;
    return r ? *r : std::vector<std::string>{};
  }

  test::LoopbackServer server_;
  test::TempDir home_;
};

TEST_F(InvokeWebImport, TheArticleBecomesTheManuscriptWithItsSourceNote) {
  // "Untitled" counts as no title, as the expected title below shows, so both fields are free for
  // the article to fill.
  const std::string id = new_project("Untitled", "");
  // A leftover from another format, planted to show that the web import writes its own
  // manuscript.txt and leaves this file alone.
  ASSERT_TRUE(write_file_atomic(folder(id) / "manuscript.epub", "an earlier import"));
  const auto project = ok("import_web_article", {{"projectId", id}, {"url", server_.url("/go")}});
  // The link given was /go, but the address kept is the one the redirect led to.
  const std::string page = server_.url("/news/tides");
  // The page's og:title is "Tides of the North Sea | Coast Weekly"; the site's name and the bar
  // are cut off.
  EXPECT_EQ(project["title"], "Tides of the North Sea");
  EXPECT_EQ(project["author"], "Mara Quill");
  EXPECT_EQ(project["source_format"], "web");
  EXPECT_EQ(project["source_path"], page);
  EXPECT_EQ(project["status"], "imported");
  EXPECT_EQ(contents(folder(id) / "manuscript.txt"), test::article_page_text());
  EXPECT_EQ(contents(folder(id) / "source-link.txt"), page + kNote);
  EXPECT_EQ(contents(folder(id) / "manuscript.epub"), "an earlier import");
  EXPECT_EQ(row(id), (std::vector<std::string>{page, "web", "Tides of the North Sea", "Mara Quill", "imported"}));
}

TEST_F(InvokeWebImport, PagesInOlderCharacterSetsKeepTheirAccents) {
  std::string want = test::article_page_text();
  want.replace(want.find(test::kTideParagraph1), test::kTideParagraph1.size(), kAccented);
  // Both paths serve the same curly-quote bytes, 0x92 to 0x94. Strict ISO-8859-1 has control
  // characters there, so /latin1 passes only if that label is read as Windows-1252, as browsers
  // do.
  for (const char* path : {"/latin1", "/cp1252"}) {
    // A new project for each path, so the second check cannot be met by the first import's file.
    const std::string id = new_project("", "");
    ok("import_web_article", {{"projectId", id}, {"url", server_.url(path)}});
    EXPECT_EQ(contents(folder(id) / "manuscript.txt"), want) << path;
  }
}

TEST_F(InvokeWebImport, TitleAndAuthorAreTakenOnlyWhileEmpty) {
  struct Case {
    std::string title, author, path, want_title, want_author;
  };
  const std::vector<Case> cases = {
      {"", "", "/news/tides", "Tides of the North Sea", "Mara Quill"},
      {"My Reading", "Me", "/news/tides", "My Reading", "Me"},
      {"Untitled", "", "/bare", "Tides of the North Sea", "127.0.0.1:" + server_.url().substr(17)},
  };
  for (const auto& c : cases) {
    const std::string id = new_project(c.title, c.author);
    ok("import_web_article", {{"projectId", id}, {"url", server_.url(c.path)}});
    const auto stored = row(id);
    // row gives an empty vector when the query fails, so the size is checked before indexing.
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored[2], c.want_title) << c.path;
    EXPECT_EQ(stored[3], c.want_author) << c.path;
  }
}

TEST_F(InvokeWebImport, ALoginInTheLinkIsNeitherStoredNorWritten) {
  const std::string id = new_project("", "");
  // Rebuilds the link with a user name and password between the scheme and the host, where URLs
  // carry them.
  const std::string link = "http://reader:s3cret@" + server_.url("/go").substr(std::string("http://").size());
  const auto project = ok("import_web_article", {{"projectId", id}, {"url", link}});
  EXPECT_EQ(project["source_path"], server_.url("/news/tides"));
  EXPECT_EQ(contents(folder(id) / "source-link.txt"), server_.url("/news/tides") + kNote);
  EXPECT_EQ(row(id)[0].find("s3cret"), std::string::npos);
}

TEST_F(InvokeWebImport, RefusalsLeaveTheProjectAsItWas) {
  const std::string id = new_project("Kept", "Author");
  EXPECT_EQ(refused("import_web_article", {{"projectId", id}, {"url", "ftp://example.com/a"}}),
            "Only web links (https://\u2026) can be imported this way.\n");
  // Title, author and the draft status are unchanged, and no source was recorded.
  EXPECT_EQ(row(id), (std::vector<std::string>{"", "", "Kept", "Author", "draft"}));
  EXPECT_FALSE(fs::exists(folder(id) / "manuscript.txt"));
  // A project that does not exist: the fetch runs, then nothing is written for it.
  EXPECT_EQ(refused("import_web_article", {{"projectId", "no-such-project"}, {"url", server_.url("/news/tides")}}),
            "Query returned no rows\n");
  EXPECT_FALSE(fs::exists(folder("no-such-project")));
}

// The voice engine's port is the studio's own: no link reaches it, even typed.
TEST_F(InvokeWebImport, TheEnginesPortIsNeverFetched) {
  const std::string id = new_project("Kept", "Author");
  // Takes what follows the last colon, which is the port because url() without an argument ends
  // there.
  const std::string port = server_.url().substr(server_.url().rfind(':') + 1);
  // The settings are read first and sent back whole with one field changed, so the others keep
  // their values.
  auto settings = ok("get_settings", nlohmann::json::object());
  settings["sidecar_port"] = std::stoi(port);
  ok("update_settings", {{"settings", settings}});
  // Other tests import this very address; only the sidecar_port setting makes it refused here.
  EXPECT_EQ(refused("import_web_article", {{"projectId", id}, {"url", server_.url("/news/tides")}}),
            "That link leads to the studio itself (127.0.0.1:" + port + "), which is never fetched as a web page.\n");
  EXPECT_FALSE(fs::exists(folder(id) / "manuscript.txt"));
}

TEST_F(InvokeWebImport, AWebProjectIsKeptFromPublishing) {
  const std::string id = new_project("", "");
  ok("import_web_article", {{"projectId", id}, {"url", server_.url("/news/tides")}});
  // The policy is acknowledged in the request, so the web refusal is the answer even when that
  // question is already settled.
  EXPECT_EQ(refused("export_packs", {{"projectId", id}, {"acknowledgeAcxPolicy", true}}),
            std::string(kWebLinkRefusal) + "\n");
  EXPECT_EQ(refused("create_retail_sample", {{"projectId", id}}), std::string(kWebLinkRefusal) + "\n");
  // A new project made from it as its source book.
  EXPECT_EQ(refused("create_project",
                    {{"title", "Show"}, {"author", ""}, {"projectType", "show"}, {"sourceBookId", id}}),
            std::string(kWebLinkRefusal) + "\n");
  // The counterpart: the same request with an ordinary project as its source book succeeds, so the
  // refusal hangs on the source and not on the kind of project.
  const std::string book = new_project("A Book", "");
  ok("create_project", {{"title", "Show"}, {"author", ""}, {"projectType", "show"}, {"sourceBookId", book}});
}

TEST_F(InvokeWebImport, AnArticlesChaptersStayUnpublishableUntilAnotherManuscriptIsSplit) {
  const fs::path small = home_ / "small.md";
  ASSERT_TRUE(write_file(small, "# One\n\nA short text of my own.\n"));
  // The steps run in order on one new project. What counts is where the current chapters came
  // from, not the latest import: web, split, md is still refused because the article's chapters
  // are in place, while web, md, split passes because the article was never split.
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    bool publishable;
  } cases[] = {
      {"the article split", {"web", "split"}, false},
      {"a small file imported after the article was split", {"web", "split", "md"}, false},
      {"the small file split in its turn", {"web", "split", "md", "split"}, true},
      {"a file imported over the article before any split", {"web", "md", "split"}, true},
      {"a book that never was an article", {"md", "split"}, true},
  };
  for (const auto& c : cases) {
    // Adds the case's description to any failure inside the loop, including those raised in the
    // helpers.
    SCOPED_TRACE(c.what);
    const std::string id = new_project("", "");
    for (const auto& step : c.steps) {
      if (step == "web") ok("import_web_article", {{"projectId", id}, {"url", server_.url("/news/tides")}});
      if (step == "md") ok("import_manuscript", {{"projectId", id}, {"path", small.string()}});
      if (step == "split") ok("split_chapters", {{"projectId", id}});
    }
    // Every publishing road answers the refusal, or goes on to its own next question.
    const std::pair<const char*, nlohmann::json> roads[] = {
        {"export_packs", {{"projectId", id}, {"acknowledgeAcxPolicy", true}}},
        {"create_retail_sample", {{"projectId", id}}},
        {"export_podcast_feed", {{"projectId", id}, {"mediaBaseUrl", "https://media.example.com"}}},
    };
    for (const auto& [name, args] : roads) {
      // Run directly and not through ok or refused, because a publishable project may still be
      // turned down here for another reason.
      const auto out = test::run_invoke(home_.path(), name, args.dump());
      // One comparison serves both outcomes: an article's project must give exactly this refusal,
      // and a publishable one must give anything else.
      EXPECT_EQ(out.err == std::string(kWebLinkRefusal) + "\n", !c.publishable) << name << ": " << out.err;
    }
  }
}

}  // namespace
}  // namespace qlm

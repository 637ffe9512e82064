// The real program started with --serve, as browsers and the end-to-end tests use it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "free_port.hpp"
#include "support/serve_child.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace qlm::shell {
namespace {

using namespace std::chrono_literals;
using test::nested;

std::map<std::string, std::string> env_for(const test::TempDir& home, std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> env = {{"HOME", home.path().string()},
                                            {"XDG_DATA_HOME", (home.path() / "data").string()},
                                            {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                                            {"QLM_CREDENTIAL_STORE", "memory"}};
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

TEST(ServeSmoke, PrintsTheStartLinkServesThePageAndStopsOnSigterm) {
  test::TempDir home;
  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();
  EXPECT_TRUE(std::regex_match(child->host, std::regex("q[0-9a-f]{16}\\.localhost"))) << child->host;
  EXPECT_EQ(child->url, "http://" + child->host_header() + "/?t=" + child->token);
  EXPECT_EQ(child->token.size(), 32u);

  // The host name is what the browser sends; the address stays 127.0.0.1.
  httplib::Client c("127.0.0.1", child->port);
  c.set_default_headers({{"Host", child->host_header()}});
  auto start = c.Get(("/?t=" + child->token).c_str());
  ASSERT_TRUE(start);
  EXPECT_EQ(start->status, 303);
  std::string cookie = start->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));

  auto page = c.Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Quillmere</title>"), std::string::npos);

  auto settings = c.Post("/invoke/get_settings", {{"Cookie", cookie}}, "{}", "application/json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->status, 200);

  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
  EXPECT_NE(child->output.find("shutting down"), std::string::npos) << child->output;
}

// The window and --serve keep the state for their whole run and start an installed voice
// engine at launch; `invoke` runs its one command and never starts it.
TEST(ServeSmoke, ServeWarmsTheInstalledEngineAndInvokeDoesNot) {
  test::TempDir home;
  const std::filesystem::path data = home.path() / "data" / "com.tarnholt.quillmere";
  const std::filesystem::path started = home.path() / "engine-started";
  // An installed engine whose interpreter only writes down that it was started.
  const std::filesystem::path interpreter = data / "venv" / "bin" / "python";
  ASSERT_TRUE(create_dir_all(interpreter.parent_path()));
  ASSERT_TRUE(write_file(interpreter, "#!/bin/sh\necho \"$@\" >> '" + started.string() + "'\n"));
  std::filesystem::permissions(interpreter, std::filesystem::perms::owner_all);
  ASSERT_TRUE(write_file(data / "venv" / ".qlm-neural-ok", ""));
  // A port nothing answers on, so no engine is taken for one already running.
  nlohmann::json settings = test::invoke_ok(home.path(), "get_settings", nlohmann::json::object());
  const uint16_t port = test::free_port();
  settings["sidecar_port"] = port;
  test::invoke_ok(home.path(), "update_settings", {{"settings", settings}});
  EXPECT_FALSE(std::filesystem::exists(started));

  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"},
                                 env_for(home, {{"QLM_SIDECAR_PYTHON", interpreter.string()}}), 60s);
  ASSERT_TRUE(child) << child.error().what();
  for (int i = 0; i < 300 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(50ms);
  auto argv = read_file(started, 1 << 20);
  ASSERT_TRUE(argv) << "the engine was not started at launch";
  EXPECT_NE(argv->find("--port " + std::to_string(port)), std::string::npos) << *argv;
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A data folder left open to everyone (by hand, an older version, a restored backup) is
// made private at start-up, and the log says so; bits already tighter are never widened.
TEST(ServeSmoke, AnExistingLooseDataFolderAndStoreAreMadePrivate) {
  struct Case {
    unsigned dir_before, db_before, dir_after, db_after;
    bool logged;
  } cases[] = {
      {0777, 0666, 0700, 0600, true},
      {0755, 0644, 0700, 0600, true},
      {0700, 0600, 0700, 0600, false},
      {0700, 0400, 0700, 0400, false},
  };
  for (const auto& k : cases) {
    test::TempDir home;
    const std::filesystem::path data = home.path() / "data" / "com.tarnholt.quillmere";
    test::invoke_ok(home.path(), "list_projects", nlohmann::json::object());
    ASSERT_EQ(::chmod((data / "studio.db").c_str(), k.db_before), 0);
    ASSERT_EQ(::chmod(data.c_str(), k.dir_before), 0);

    auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home, {{"NO_COLOR", "1"}}), 60s);
    ASSERT_TRUE(child) << child.error().what();
    EXPECT_EQ(mode_of(data), k.dir_after) << std::oct << k.dir_before;
    EXPECT_EQ(mode_of(data / "studio.db"), k.db_after) << std::oct << k.db_before;
    for (const char* companion : {"studio.db-wal", "studio.db-shm"}) {
      if (std::filesystem::exists(data / companion)) {
        EXPECT_EQ(mode_of(data / companion) & 077, 0u) << companion;
      }
    }
    EXPECT_EQ(stop_serve_child(*child, 30s), 0);
    EXPECT_EQ(child->output.find("made " + data.string() + " private") != std::string::npos, k.logged)
        << child->output;
  }
}

// The cookie belongs to the run's own host name: a browser keeps cookies apart by host, not
// by port, so one set for 127.0.0.1 would go to every other server there. On 127.0.0.1
// only scripts get in, with the token in its header; no start link sets a cookie there.
TEST(ServeSmoke, TheTokenCookieBelongsToTheRunsOwnHostName) {
  test::TempDir home;
  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();
  const std::string port = std::to_string(child->port);
  const std::string own = child->host_header();
  const std::string cookie = "qlm_token_" + port + "=" + child->token;
  const std::string token = child->token;
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"start link on the own name", "/?t=" + token, {{"Host", own}}, 303},
      {"start link on 127.0.0.1", "/?t=" + token, {{"Host", "127.0.0.1:" + port}}, 403},
      {"start link on localhost", "/?t=" + token, {{"Host", "localhost:" + port}}, 403},
      {"cookie on the own name", "/", {{"Host", own}, {"Cookie", cookie}}, 200},
      {"cookie on 127.0.0.1", "/", {{"Host", "127.0.0.1:" + port}, {"Cookie", cookie}}, 403},
      {"cookie on another name", "/", {{"Host", "other.localhost:" + port}, {"Cookie", cookie}}, 403},
      {"header token on 127.0.0.1", "/", {{"Host", "127.0.0.1:" + port}, {"X-Quillmere-Token", token}}, 200},
      {"header token on the own name", "/", {{"Host", own}, {"X-Quillmere-Token", token}}, 200},
      {"page origin", "/", {{"Host", own}, {"Cookie", cookie}, {"Origin", "http://" + own}}, 200},
      {"127.0.0.1 origin on the own name", "/", {{"Host", own}, {"Cookie", cookie}, {"Origin", "http://127.0.0.1:" + port}},
       403},
  };
  httplib::Client c("127.0.0.1", child->port);
  for (const auto& k : cases) {
    auto r = c.Get(k.path.c_str(), k.headers);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
    if (k.status == 303) {
      std::string set = r->get_header_value("Set-Cookie");
      EXPECT_EQ(set.rfind(cookie + ";", 0), 0u) << set;
      EXPECT_EQ(set.find("Domain"), std::string::npos) << set;
    } else {
      EXPECT_FALSE(r->has_header("Set-Cookie")) << k.what;
    }
  }
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

// The page's icons are the brand mark: the SVG as drawn and a 32 x 32 RGBA PNG of it, each
// with its own type (they used to answer with the page itself).
TEST(ServeSmoke, TheIconsAreTheBrandMarkWithTheirTypes) {
  test::TempDir home;
  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();
  httplib::Client c("127.0.0.1", child->port);
  c.set_default_headers({{"X-Quillmere-Token", child->token}, {"Accept-Encoding", "identity"}});
  auto mark = read_file(std::filesystem::path(QLM_SOURCE_DIR) / "packaging" / "com.tarnholt.quillmere.svg", 1 << 20);
  ASSERT_TRUE(mark);

  auto svg = c.Get("/favicon.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->status, 200);
  EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");
  EXPECT_EQ(svg->body, *mark);

  auto png = c.Get("/favicon-32.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 200);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  const std::string& b = png->body;
  ASSERT_GT(b.size(), 33u);
  EXPECT_EQ(b.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(b.substr(12, 4), "IHDR");
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
           uint32_t(uint8_t(b[at + 3]));
  };
  EXPECT_EQ(be32(16), 32u);
  EXPECT_EQ(be32(20), 32u);
  EXPECT_EQ(uint8_t(b[24]), 8);  // bits per sample
  EXPECT_EQ(uint8_t(b[25]), 6);  // RGBA

  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("href=\"/favicon.svg\""), std::string::npos);
  EXPECT_NE(page->body.find("href=\"/favicon-32.png\""), std::string::npos);
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

// What HTTP's range rules say, as a media player meets them: a header that cannot be read
// is ignored, a range past the end is cut, and only a range that selects nothing is 416.
TEST(ServeSmoke, LocalFileRangesFollowTheHttpRules) {
  test::TempDir home;
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  const std::filesystem::path file = home.path() / "take.wav";
  ASSERT_TRUE(write_file(file, bytes));
  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();
  httplib::Client c("127.0.0.1", child->port);
  c.set_default_headers({{"X-Quillmere-Token", child->token}});
  const std::string url = "/asset/" + test::encode_component(file.string());

  struct Case {
    const char* range;
    int status;
    size_t first, last;  // the body's bytes for 200 and 206
  } cases[] = {
      {"bytes=0-99", 206, 0, 99},
      {"bytes=990-5000", 206, 990, 999},
      {"bytes=-10", 206, 990, 999},
      {"bytes=-5000", 206, 0, 999},
      {"Bytes=5-9", 206, 5, 9},
      {"bytes=0-99999999999999999999999", 206, 0, 999},
      {"bytes=0-4, 5000-6000", 206, 0, 4},
      {"bytes=9-5", 200, 0, 999},
      {"bytes=x-", 200, 0, 999},
      {"items=0-4", 200, 0, 999},
      {"bytes=0-1,5-6", 200, 0, 999},
      {"bytes=99999999999999999999999-", 416, 0, 0},
      {"bytes=1000-", 416, 0, 0},
      {"bytes=-0", 416, 0, 0},
  };
  for (const auto& k : cases) {
    auto r = c.Get(url.c_str(), {{"Range", k.range}});
    ASSERT_TRUE(r) << k.range;
    EXPECT_EQ(r->status, k.status) << k.range;
    if (k.status == 416) {
      EXPECT_EQ(r->get_header_value("Content-Range"), "bytes */1000") << k.range;
      continue;
    }
    EXPECT_EQ(r->body, bytes.substr(k.first, k.last - k.first + 1)) << k.range;
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(k.last - k.first + 1)) << k.range;
    if (k.status == 206) {
      EXPECT_EQ(r->get_header_value("Content-Range"),
                "bytes " + std::to_string(k.first) + "-" + std::to_string(k.last) + "/1000")
          << k.range;
    } else {
      EXPECT_FALSE(r->has_header("Content-Range")) << k.range;
    }
  }
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

std::set<std::string> project_titles(const nlohmann::json& projects) {
  std::set<std::string> out;
  for (const auto& p : projects) out.insert(p["title"].get<std::string>());
  return out;
}

// Reading the store's file through any route of the server would open and close it in the
// server's process, dropping SQLite's locks; a second program opening the store then takes
// itself for the only user and removes the WAL, and every later write, answered as saved,
// is gone at the next start. Each route refuses the store, by name or through a link, and
// the write made after a second program's visit survives the restart.
TEST(ServeSmoke, TheStoreIsNeverReadThroughTheServerSoNoWriteIsLost) {
  struct Route {
    const char* what;
    bool through_link;
    bool plugin;
  } routes[] = {
      {"local file", false, false},
      {"local file through a link", true, false},
      {"file plugin", false, true},
      {"file plugin through a link", true, true},
  };
  for (const auto& route : routes) {
    SCOPED_TRACE(route.what);
    test::TempDir home;
    const std::filesystem::path data = home.path() / "data" / "com.tarnholt.quillmere";
    auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
    ASSERT_TRUE(child) << child.error().what();
    httplib::Client c("127.0.0.1", child->port);
    c.set_default_headers({{"X-Quillmere-Token", child->token}});
    auto create = [&](const std::string& title) {
      auto r = c.Post("/invoke/create_project", nlohmann::json{{"title", title}, {"author", "A"}}.dump(),
                      "application/json");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200) << r->body;
    };
    create("Before");

    std::filesystem::path target = data / "studio.db";
    if (route.through_link) {
      target = data / "projects" / "innocent.txt";
      std::filesystem::create_symlink(data / "studio.db", target);
    }
    for (const char* ending : {"", "-wal", "-shm"}) {
      std::filesystem::path p = route.through_link ? target : std::filesystem::path(target.string() + ending);
      auto r = route.plugin ? c.Post("/plugin/fs/read_text_file", nlohmann::json{{"path", p.string()}}.dump(),
                                     "application/json")
                            : c.Get(("/asset/" + test::encode_component(p.string())).c_str());
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 403) << p;
      EXPECT_NE(r->body.find("refused: it is the studio's own store"), std::string::npos) << r->body;
      if (route.through_link) break;
    }

    // A second program visits the store while the server runs, then the server writes.
    test::invoke_ok(home.path(), "list_projects");
    create("After");
    EXPECT_EQ(stop_serve_child(*child, 30s), 0);
    EXPECT_EQ(project_titles(test::invoke_ok(home.path(), "list_projects")),
              (std::set<std::string>{"Before", "After"}));
  }
}

// The file plugin's scope is judged on where a path leads, not on how it is written: a link
// in the data folder to a file outside, or into the kernel's trees, is refused.
TEST(ServeSmoke, TheFilePluginScopeHoldsAfterLinks) {
  test::TempDir home;
  const std::filesystem::path data = home.path() / "data" / "com.tarnholt.quillmere";
  test::invoke_ok(home.path(), "list_projects");
  ASSERT_TRUE(write_file(home.path() / "outside.txt", "private"));
  ASSERT_TRUE(write_file(data / "projects" / "notes.txt", "mine"));
  struct Case {
    const char* name;
    std::filesystem::path target;
    const char* op;
    int status;
  } cases[] = {
      {"passwd", "/etc/passwd", "read_text_file", 403},
      {"environ", "/proc/self/environ", "read_text_file", 403},
      {"proc", "/proc/self", "read_dir", 403},
      {"zero", "/dev/zero", "read_text_file", 403},
      {"outside", home.path() / "outside.txt", "read_text_file", 403},
      {"home", home.path(), "read_dir", 403},
      {"notes", data / "projects" / "notes.txt", "read_text_file", 200},
  };
  for (const auto& k : cases) std::filesystem::create_symlink(k.target, data / k.name);

  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();
  httplib::Client c("127.0.0.1", child->port);
  c.set_default_headers({{"X-Quillmere-Token", child->token}});
  for (const auto& k : cases) {
    const std::string path = (data / k.name).string();
    auto r = c.Post((std::string("/plugin/fs/") + k.op).c_str(), nlohmann::json{{"path", path}}.dump(),
                    "application/json");
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.name << ": " << r->body;
    if (k.status == 403) {
      EXPECT_EQ(nlohmann::json::parse(r->body), "Access to " + path + " is not allowed: it is outside the application's folders");
    } else {
      EXPECT_EQ(nlohmann::json::parse(r->body), "mine");
    }
  }
  // The kernel's trees stay out even when written straight.
  auto direct = c.Post("/plugin/fs/exists", nlohmann::json{{"path", "/proc/self/environ"}}.dump(), "application/json");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->status, 403);
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

// A FIFO on disk is refused at once (it would otherwise hold a worker until some writer
// came), and the server keeps answering.
TEST(ServeSmoke, ALocalFileThatIsAFifoIsRefusedAtOnce) {
  test::TempDir home;
  const std::filesystem::path fifo = home.path() / "take.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();
  httplib::Client c("127.0.0.1", child->port);
  c.set_default_headers({{"X-Quillmere-Token", child->token}});
  c.set_read_timeout(5, 0);
  for (int i = 0; i < 40; ++i) {
    auto r = c.Get(("/asset/" + test::encode_component(fifo.string())).c_str());
    ASSERT_TRUE(r) << "the FIFO held the request";
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(nlohmann::json::parse(r->body), fifo.string() + " is not a file");
  }
  auto settings = c.Post("/invoke/get_settings", "{}", "application/json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->status, 200);
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

// A file on disk never runs as the page: every local file comes sandboxed and unsniffed,
// and the types a browser would run come as attachments.
TEST(ServeSmoke, LocalFilesAreServedInert) {
  test::TempDir home;
  struct Case {
    const char* name;
    const char* type;
    bool attachment;
  } cases[] = {
      {"page.html", "application/octet-stream", true},
      {"page.HTM", "application/octet-stream", true},
      {"mark.svg", "application/octet-stream", true},
      {"code.js", "application/octet-stream", true},
      {"feed.xml", "application/octet-stream", true},
      {"take.wav", "audio/wav", false},
      {"take.mp3", "audio/mpeg", false},
      {"cover.png", "image/png", false},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(write_file(home.path() / k.name, "<script>fetch('/invoke/delete_project')</script>"));
  }
  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();
  httplib::Client c("127.0.0.1", child->port);
  c.set_default_headers({{"X-Quillmere-Token", child->token}});
  for (const auto& k : cases) {
    auto r = c.Get(("/asset/" + test::encode_component((home.path() / k.name).string())).c_str());
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, 200) << k.name;
    EXPECT_EQ(r->get_header_value("Content-Type"), k.type) << k.name;
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "sandbox") << k.name;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << k.name;
    EXPECT_EQ(r->get_header_value("Content-Disposition"), k.attachment ? "attachment" : "") << k.name;
  }
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

// A body nested far deeper than any real arguments used to end the server on a stack
// overflow while its value was copied into the command's task. It is refused before it is
// parsed, on both routes that take JSON, and the server keeps answering; nesting up to the
// limit, and brackets that are only characters of a string, still reach the command.
TEST(ServeSmoke, DeeplyNestedBodiesAreRefusedAndTheServerKeepsAnswering) {
  test::TempDir home;
  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();
  httplib::Client c("127.0.0.1", child->port);
  c.set_default_headers({{"X-Quillmere-Token", child->token}});
  c.set_read_timeout(30, 0);
  const std::string too_deep = "invalid JSON arguments for command get_settings: nested deeper than 512 levels";
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    int status;
    std::string refusal;  // the JSON text answered with 400
  } cases[] = {
      {"array 100,000 deep", "/invoke/get_settings", nested("[", 100000, "", "]"), 400, too_deep},
      {"object 100,000 deep", "/invoke/get_settings", nested("{\"a\":", 100000, "1", "}"), 400, too_deep},
      {"array 100,000 deep, unclosed", "/invoke/get_settings", nested("[", 100000, "", ""), 400, too_deep},
      {"one level past the limit", "/invoke/get_settings", "{\"x\":" + nested("[", 512, "", "]") + "}", 400, too_deep},
      {"at the limit", "/invoke/get_settings", "{\"x\":" + nested("[", 511, "", "]") + "}", 200, ""},
      {"nesting spelt inside a string", "/invoke/get_settings",
       "{\"x\":\"" + nested("[{", 100000, "\\\"", "}]") + "\"}", 200, ""},
      {"plugin, object 100,000 deep", "/plugin/fs/exists", nested("{\"a\":", 100000, "1", "}"), 400,
       "invalid args for fs:exists: nested deeper than 512 levels"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = c.Post(k.path, k.body, "application/json");
    ASSERT_TRUE(r) << "no answer: " << httplib::to_string(r.error());
    EXPECT_EQ(r->status, k.status) << r->body.substr(0, 200);
    if (k.status == 400) {
      EXPECT_EQ(nlohmann::json::parse(r->body), k.refusal);
    }
    auto after = c.Post("/invoke/get_settings", "{}", "application/json");
    ASSERT_TRUE(after) << "the server stopped answering";
    EXPECT_EQ(after->status, 200);
  }
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

// The size cap holds however a body is sent: with a declared length (judged by the HTTP
// library before reading), in chunks (which the library would gather without end), and on a
// method no route takes. Each refusal is a JSON text, and the connection stays usable.
TEST(ServeSmoke, OversizedBodiesAreRefusedWithAJsonText) {
  test::TempDir home;
  auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env_for(home), 60s);
  ASSERT_TRUE(child) << child.error().what();
  httplib::Client c("127.0.0.1", child->port);
  c.set_default_headers({{"X-Quillmere-Token", child->token}});
  c.set_read_timeout(60, 0);
  c.set_write_timeout(60, 0);
  const size_t cap = 256u * 1024 * 1024;
  const std::string over(cap + 1, ' ');
  const std::string within = std::string(3 << 20, ' ') + "{}";
  // Sent in pieces with no declared length, so the client uses chunked transfer encoding.
  auto chunked = [](const std::string& body) {
    return [&body](size_t offset, httplib::DataSink& sink) {
      if (offset >= body.size()) {
        sink.done();
        return true;
      }
      return sink.write(body.data() + offset, std::min<size_t>(1 << 20, body.size() - offset));
    };
  };
  struct Case {
    const char* name;
    std::function<httplib::Result()> send;
    int status;
  } cases[] = {
      {"declared length", [&] { return c.Post("/invoke/get_settings", over, "application/json"); }, 413},
      {"chunked", [&] { return c.Post("/invoke/get_settings", chunked(over), "application/json"); }, 413},
      {"chunked to the plugin route", [&] { return c.Post("/plugin/fs/exists", chunked(over), "application/json"); },
       413},
      {"declared length, no route", [&] { return c.Put("/invoke/get_settings", over, "application/json"); }, 413},
      {"chunked, no route", [&] { return c.Put("/invoke/get_settings", chunked(over), "application/json"); }, 413},
      {"chunked within the cap", [&] { return c.Post("/invoke/get_settings", chunked(within), "application/json"); },
       200},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = k.send();
    ASSERT_TRUE(r) << "no answer: " << httplib::to_string(r.error());
    EXPECT_EQ(r->status, k.status) << r->body.substr(0, 200);
    if (k.status == 413) {
      EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
      EXPECT_EQ(nlohmann::json::parse(r->body), "The request body is larger than 256 MiB");
    }
    auto after = c.Post("/invoke/get_settings", "{}", "application/json");
    ASSERT_TRUE(after) << "the server stopped answering";
    EXPECT_EQ(after->status, 200);
  }
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

TEST(ServeSmoke, WithoutADisplayTheWindowCarriesOnAsServe) {
  test::TempDir home;
  auto child = start_until_ready(QLM_BINARY, {"--port", "0"},
                                 env_for(home, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}}), 60s);
  ASSERT_TRUE(child) << child.error().what();
  EXPECT_EQ(stop_serve_child(*child, 30s), 0);
}

TEST(ServeSmoke, ASetupFailureEndsTheProgramBeforeServing) {
  test::TempDir home;
  // The data folder cannot be made: its parent is a file.
  ASSERT_TRUE(write_file(home.path() / "data", "not a folder"));
  ProcessSpec spec;
  spec.argv = {QLM_BINARY, "--serve", "--port", "0"};
  spec.env_set = env_for(home);
  spec.timeout = 60s;
  auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(r->err.rfind("Failed to setup app: error encountered during setup hook: ", 0), 0u) << r->err;
  EXPECT_EQ(r->out.find("is ready at"), std::string::npos);
}

TEST(ServeSmoke, LoggingFollowsTheFilterAndNoColor) {
  struct Case {
    std::map<std::string, std::string> env;
    bool logs;
    bool escapes;
  } cases[] = {
      {{{"SPDLOG_LEVEL", ""}}, false, false},
      {{{"SPDLOG_LEVEL", ","}}, false, false},
      {{{"NO_COLOR", "1"}}, true, false},
      {{{"NO_COLOR", ""}}, true, true},
      {{{"SPDLOG_LEVEL", "quillmere=info,bad=directive=x"}, {"NO_COLOR", "1"}}, true, false},
  };
  for (const auto& k : cases) {
    test::TempDir home;
    auto env = env_for(home, k.env);
    if (!k.env.contains("NO_COLOR")) env["NO_COLOR"] = "";
    auto child = start_until_ready(QLM_BINARY, {"--serve", "--port", "0"}, env, 60s);
    ASSERT_TRUE(child) << child.error().what();
    EXPECT_EQ(stop_serve_child(*child, 30s), 0);
    std::string out = child->output;
    std::string ready = "Quillmere is ready at " + child->url + "\n";
    if (k.logs) {
      EXPECT_NE(out.find("quillmere::shell: serving on 127.0.0.1:"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, ready);
    }
    EXPECT_EQ(out.find('\x1b') != std::string::npos, k.escapes) << out;
  }
}

}  // namespace
}  // namespace qlm::shell

#include "shell/server.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/events.hpp"
#include "commands/registry.hpp"
#include "db/store.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/config.hpp"

namespace qlm::shell {
namespace {

using test::TempDir;

using test::encode_component;

// Binary mode keeps the bytes exact for comparison with a response body. A file that cannot be
// opened yields an empty string, so the caller checks the size before relying on the content.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the window would do, recorded instead of shown.
struct FakeDesktop {
  // Held by the hooks that write the two vectors, since a hook may run on a thread other than the
  // test's. Tests read the vectors without it, once the last answer is back.
  std::mutex lock;
  std::vector<std::string> opened;
  std::vector<std::string> messages;
  // The message and open_uri hooks capture this, so the FakeDesktop must outlive every copy of the
  // returned hooks.
  DesktopHooks hooks() {
    DesktopHooks h;
    h.message = [this](const std::string& m, const std::string&, const std::string&) {
      std::lock_guard lk(lock);
      messages.push_back(m);
    };
    // Says yes to one exact text only, so a test can get both answers and also see that the
    // message arrived unchanged.
    h.confirm = [](const std::string& m, const std::string&, const std::string&) { return m == "Delete it?"; };
    // Multiple is checked before directory, so a request with both set gets the two-file array.
    h.open_dialog = [](const OpenDialogOptions& o) -> Json {
      if (o.multiple) return Json::array({"/books/a.epub", "/books/b.epub"});
      return o.directory ? Json("/books") : Json("/books/a.epub");
    };
    h.open_uri = [this](const std::string& uri) -> Status {
      std::lock_guard lk(lock);
      opened.push_back(uri);
      return {};
    };
    return h;
  }
};

// Fixture with a fresh data directory, state and pair of servers for each test: serve_ has no
// desktop, window_ has the fake one.
class ServerTest : public ::testing::Test {
 protected:
  // Runs once per suite, and LocalFileTest calls it again for its own, so command registration has
  // to tolerate a repeat in one process. The final 0 given to setenv keeps a value already present
  // in the environment.
  static void SetUpTestSuite() {
    ::setenv("QLM_CREDENTIAL_STORE", "memory", 0);
    commands::register_all_commands();
  }

  // The order matters: the directory exists before the state is opened in it, and state, context
  // and hooks are filled before a server gets their addresses. A failed ASSERT here makes gtest
  // skip the test body.
  void SetUp() override {
    data_dir_ = home_ / "data" / "com.tarnholt.quillmere";
    ASSERT_TRUE(create_dir_all(data_dir_, 0700));
    auto st = open_app_state(data_dir_, read_config());
    ASSERT_TRUE(st) << st.error().what();
    state_ = std::move(*st);
    context_.folders = app_folders(data_dir_);
    context_.assets = index_assets(embedded_assets());
    hooks_ = desktop_.hooks();
    // The parameter is a pointer, so the empty braces pass null, meaning no desktop at all, not a
    // set of empty hooks.
    serve_ = start({});
    window_ = start(&hooks_);
  }

  // Returns null after recording a failure. EXPECT is used because ASSERT needs a function
  // returning void, so callers that depend on the result check it themselves.
  std::unique_ptr<LoopbackServer> start(const DesktopHooks* hooks) {
    ServerConfig cfg;
    cfg.state = state_.get();
    cfg.context = &context_;
    cfg.hooks = hooks;
    auto srv = start_loopback_server(cfg);
    EXPECT_TRUE(srv) << srv.error().what();
    return srv ? std::move(*srv) : nullptr;
  }

  // A client that shows the token the way scripts do.
  static httplib::Client client(const LoopbackServer& s) {
    httplib::Client c("127.0.0.1", s.port);
    c.set_default_headers({{kTokenHeader, s.token}});
    // Thirty seconds without data ends a read, so a server that never answers fails the test
    // instead of hanging it.
    c.set_read_timeout(30, 0);
    return c;
  }

  // Opens a new connection for each call. The result is false when no response came at all, which
  // is why tests assert it before looking at the status.
  httplib::Result post(const LoopbackServer& s, const std::string& path, const std::string& body) {
    return client(s).Post(path.c_str(), body, "application/json");
  }

  // Members are destroyed in reverse order, so the servers go before the hooks, desktop, context
  // and state they point to, and the temporary directory goes last. Keep the servers at the end
  // when adding members.
  TempDir home_;
  std::filesystem::path data_dir_;
  std::unique_ptr<AppState> state_;
  AppContext context_;
  FakeDesktop desktop_;
  DesktopHooks hooks_;
  std::unique_ptr<LoopbackServer> serve_;
  std::unique_ptr<LoopbackServer> window_;
};

TEST_F(ServerTest, RefusesRequestsWithoutTheTokenOrFromElsewhere) {
  const auto& s = *serve_;
  std::string port = std::to_string(s.port);
  // The cookie name carries the port because browsers do not separate cookies by port; two servers
  // on one host would otherwise overwrite each other's token.
  std::string cookie = "qlm_token_" + port + "=" + s.token;
  // The foreign host and origin cases carry a correct token or cookie, so they show that the
  // secret alone is not enough. The prefix case sends the first 31 characters of the real token,
  // which a comparison stopping at the shorter string would accept.
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", {}, 403},
      {"wrong token", {{kTokenHeader, std::string(32, '0')}}, 403},
      {"token prefix", {{kTokenHeader, s.token.substr(0, 31)}}, 403},
      {"wrong cookie", {{"Cookie", "qlm_token_" + port + "=" + std::string(32, 'a')}}, 403},
      {"cookie of another port", {{"Cookie", "qlm_token_1=" + s.token}}, 403},
      {"foreign host", {{kTokenHeader, s.token}, {"Host", "evil.example:" + port}}, 403},
      {"host on another port", {{kTokenHeader, s.token}, {"Host", "127.0.0.1:1"}}, 403},
      {"foreign origin", {{kTokenHeader, s.token}, {"Origin", "http://evil.example"}}, 403},
      {"origin on another port", {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"null origin", {{"Cookie", cookie}, {"Origin", "null"}}, 403},
      {"token header", {{kTokenHeader, s.token}}, 200},
      {"cookie", {{"Cookie", "other=1; " + cookie}}, 200},
      {"localhost", {{"Cookie", cookie}, {"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}}, 200},
  };
  for (const auto& c : cases) {
    httplib::Client cl("127.0.0.1", s.port);
    auto r = cl.Post("/invoke/get_settings", c.headers, "{}", "application/json");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    // Checked on accepted and refused requests alike: without this header a browser does not let a
    // page of another origin read the answer.
    EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << c.what;
  }
  // The page and local files are behind the same door.
  httplib::Client bare("127.0.0.1", s.port);
  EXPECT_EQ(bare.Get("/")->status, 403);
  // %2F is an encoded slash, so this asks for the absolute path /etc/hostname.
  EXPECT_EQ(bare.Get("/asset/%2Fetc%2Fhostname")->status, 403);
  EXPECT_EQ(bare.Get("/events")->status, 403);
}

// A server stopped at once, before its thread has been scheduled, must still stop: the
// library ignores a stop that comes before its accept loop runs.
TEST_F(ServerTest, AStopRightAfterTheStartAlwaysReturns) {
  // The outcome depends on thread scheduling, so one round would prove little. A regression shows
  // up as a hang in the stop call, not as a failed expectation.
  for (int i = 0; i < 200; ++i) {
    auto srv = start({});
    ASSERT_TRUE(srv);
    stop_loopback_server(*srv);
  }
}

TEST_F(ServerTest, TheStartLinkSetsAStrictCookieOnlyForTheRightToken) {
  const auto& s = *serve_;
  httplib::Client c("127.0.0.1", s.port);
  auto wrong = c.Get(("/?t=" + std::string(32, 'f')).c_str());
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));

  // The client does not follow redirects by default, so the 303 and its cookie stay visible.
  // Redirecting to / also takes the token out of the address.
  auto r = c.Get(("/?t=" + s.token).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  std::string set = r->get_header_value("Set-Cookie");
  // Position 0 means the header starts with the cookie, and the closing semicolon proves that the
  // value ends right after the token.
  EXPECT_EQ(set.find("qlm_token_" + std::to_string(s.port) + "=" + s.token + ";"), 0u) << set;
  EXPECT_NE(set.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);

  // Cutting at the first semicolon leaves name=value, the part a browser sends back. This client
  // has no token header, so the cookie alone opens the page; identity encoding keeps the HTML
  // searchable.
  std::string cookie = set.substr(0, set.find(';'));
  auto page = c.Get("/", {{"Cookie", cookie}, {"Accept-Encoding", "identity"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Quillmere</title>"), std::string::npos);
}

TEST_F(ServerTest, InvokeAnswersJsonOrTheErrorTextAsAJsonString) {
  auto ok = post(*serve_, "/invoke/get_settings", "{}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  auto settings = nlohmann::json::parse(ok->body);
  EXPECT_EQ(settings["sidecar_port"], 18765);

  // An empty body is accepted for a command that needs no arguments, just like an empty object.
  auto empty_body = post(*serve_, "/invoke/get_settings", "");
  ASSERT_TRUE(empty_body);
  EXPECT_EQ(empty_body->status, 200);

  auto unknown = post(*serve_, "/invoke/x", "{}");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  // Compared as raw text, so the quotes of the JSON string are part of the expectation.
  EXPECT_EQ(unknown->body, "\"Command x not found\"");

  auto bad_args = post(*serve_, "/invoke/update_settings", "{\"settings\": 5}");
  ASSERT_TRUE(bad_args);
  EXPECT_EQ(bad_args->status, 400);
  // rfind with position 0 is a prefix test; the rest of the message is left open so that its
  // wording can change.
  EXPECT_EQ(nlohmann::json::parse(bad_args->body).get<std::string>().rfind("invalid args `settings`", 0), 0u);

  auto not_json = post(*serve_, "/invoke/get_settings", "{oops");
  ASSERT_TRUE(not_json);
  EXPECT_EQ(not_json->status, 400);
  EXPECT_TRUE(nlohmann::json::parse(not_json->body).is_string());
}

TEST_F(ServerTest, ThePageComesFromTheAssetTableCompressedWhenAccepted) {
  auto plain_index = decompress_asset(*find_asset(context_.assets, "/"));
  ASSERT_TRUE(plain_index);
  httplib::Client c = client(*serve_);
  // Keeps the body as it was sent. Otherwise the client could unpack it and the Brotli bytes could
  // not be compared with the table's.
  c.set_decompress(false);
  // Paths that name no asset still answer 200 with the index page, not 404.
  for (const char* path : {"/", "/index", "/no/such/page", "/projects/42/"}) {
    auto plain = c.Get(path, {{"Accept-Encoding", "identity"}});
    ASSERT_TRUE(plain) << path;
    EXPECT_EQ(plain->status, 200) << path;
    EXPECT_EQ(plain->body, *plain_index) << path;
    EXPECT_FALSE(plain->has_header("Content-Encoding")) << path;
    EXPECT_EQ(plain->get_header_value("Content-Type"), "text/html; charset=utf-8");
  }
  auto br = c.Get("/", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(br);
  EXPECT_EQ(br->get_header_value("Content-Encoding"), "br");
  EXPECT_EQ(br->body, find_asset(context_.assets, "/")->brotli);

  // Every file of the table is served with its media type; scripts as text/javascript.
  for (const auto& a : embedded_assets()) {
    auto r = c.Get(std::string(a.path).c_str(), {{"Accept-Encoding", "identity"}});
    ASSERT_TRUE(r) << a.path;
    // Only the unpacked length is compared here; the content itself is checked for the index page
    // above.
    EXPECT_EQ(r->body.size(), a.plain_size) << a.path;
    if (a.path.ends_with(".js")) {
      EXPECT_EQ(r->get_header_value("Content-Type"), "text/javascript") << a.path;
    }
  }
}

// Shares one generated recording among its tests, so ffmpeg runs once per suite and not once per
// test.
class LocalFileTest : public ServerTest {
 protected:
  // This hides the base class's function of the same name, so it has to call it, or no commands
  // would be registered when this suite runs alone. ffmpeg must be on the PATH. The space in the
  // file name makes the tests cover URL encoding too.
  static void SetUpTestSuite() {
    ServerTest::SetUpTestSuite();
    wav_dir_ = new TempDir();
    ProcessSpec spec;
    spec.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
                 "-ac", "1", "-ar", "44100", (wav_dir_->path() / "chapter 01.wav").string()};
    auto r = run_process(spec);
    ASSERT_TRUE(r && r->success()) << "ffmpeg could not make the test recording";
  }
  static void TearDownTestSuite() {
    delete wav_dir_;
    wav_dir_ = nullptr;
  }
  static std::filesystem::path wav() { return wav_dir_->path() / "chapter 01.wav"; }
  static std::string url_of(const std::filesystem::path& p) { return "/asset/" + encode_component(p.string()); }
  // A pointer, so the directory is created and removed with the suite. It is null outside that
  // time, and wav() must not be called then.
  static TempDir* wav_dir_;
};
TempDir* LocalFileTest::wav_dir_ = nullptr;

TEST_F(LocalFileTest, ARecordingAnywhereIsServedWholeOrByRange) {
  std::string bytes = slurp(wav());
  // 60 × 44100 × 2 gives 5,292,000 bytes of samples, so the range case starting at 5,000,000 lies
  // inside the file.
  ASSERT_GT(bytes.size(), 5'000'000u);  // 60 s of 16-bit mono at 44.1 kHz
  std::string size = std::to_string(bytes.size());
  httplib::Client c = client(*serve_);

  auto whole = c.Get(url_of(wav()).c_str());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");
  // A plain comparison under EXPECT_TRUE keeps a failure from printing megabytes of audio.
  EXPECT_TRUE(whole->body == bytes);

  // Both ends are inclusive, as in the Range header. An open end runs to the last byte, a leading
  // minus counts from the end, and an end beyond the file is cut to its last byte.
  struct Case {
    std::string range;
    size_t first, last;
  } cases[] = {
      {"bytes=1000000-1000999", 1000000, 1000999},
      {"bytes=0-0", 0, 0},
      {"bytes=5000000-", 5000000, bytes.size() - 1},
      {"bytes=-4096", bytes.size() - 4096, bytes.size() - 1},
      {"bytes=100-99999999999", 100, bytes.size() - 1},
  };
  for (const auto& k : cases) {
    auto r = c.Get(url_of(wav()).c_str(), {{"Range", k.range}});
    ASSERT_TRUE(r) << k.range;
    EXPECT_EQ(r->status, 206) << k.range;
    EXPECT_EQ(r->get_header_value("Content-Range"),
              "bytes " + std::to_string(k.first) + "-" + std::to_string(k.last) + "/" + size)
        << k.range;
    // The +1 follows from the inclusive ends: 1000000-1000999 is 1000 bytes and 0-0 is one byte.
    EXPECT_TRUE(r->body == bytes.substr(k.first, k.last - k.first + 1)) << k.range;
  }

  // Offsets start at 0, so a start equal to the size is the first one past the end and nothing can
  // be served.
  auto past_end = c.Get(url_of(wav()).c_str(), {{"Range", "bytes=" + size + "-"}});
  ASSERT_TRUE(past_end);
  EXPECT_EQ(past_end->status, 416);
  EXPECT_EQ(past_end->get_header_value("Content-Range"), "bytes */" + size);
}

TEST_F(LocalFileTest, ParentStepsAndNonFilesAreRefused) {
  httplib::Client c = client(*serve_);
  // Goes up and back down to the existing recording, so the 403 comes from the parent step and not
  // from a missing file.
  std::filesystem::path sneaky = wav_dir_->path() / ".." / wav_dir_->path().filename() / "chapter 01.wav";
  auto r = c.Get(url_of(sneaky).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_NE(nlohmann::json::parse(r->body).get<std::string>().find("parent step"), std::string::npos);

  EXPECT_EQ(c.Get(url_of(wav_dir_->path() / "missing.wav").c_str())->status, 404);
  // A directory exists but is not a file, so it gets the same 404 as a missing path. The relative
  // path below is refused with 403 instead.
  EXPECT_EQ(c.Get(url_of(wav_dir_->path()).c_str())->status, 404);
  EXPECT_EQ(c.Get("/asset/chapter.wav")->status, 403);
}

TEST_F(ServerTest, AnEventStreamReceivesEmittedEvents) {
  std::mutex m;
  std::condition_variable cv;
  bool connected = false;
  std::string received;
  // The request blocks for as long as the stream is open, so it needs its own thread. The test
  // emits only after the response headers have arrived; an event sent earlier could find no stream
  // to go to.
  std::thread reader([&] {
    httplib::Client c = client(*serve_);
    c.Get(
        "/events",
        [&](const httplib::Response& res) {
          std::lock_guard lk(m);
          connected = res.status == 200;
          cv.notify_all();
          // Returning false cancels the request, so a refused stream ends here.
          return connected;
        },
        [&](const char* data, size_t n) {
          std::lock_guard lk(m);
          received.append(data, n);
          size_t at = received.find("event:");
          // Reads on until a whole event has arrived, which a blank line ends. The search for that
          // line starts at the event itself, so anything sent before it does not stop the reading
          // early; false then closes the stream.
          return at == std::string::npos || received.find("\n\n", at) == std::string::npos;
        });
    std::lock_guard lk(m);
    connected = true;  // also wakes the test when the request failed
    cv.notify_all();
  });
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return connected; });
  }
  // The expected text has the keys in insertion order, with done last, so the JSON type must not
  // sort them.
  events::emit("model-download", Json{{"key", "nano"}, {"received_bytes", 10}, {"done", false}});
  reader.join();
  EXPECT_NE(received.find("event: model-download\ndata: {\"key\":\"nano\",\"received_bytes\":10,\"done\":false}\n\n"),
            std::string::npos)
      << received;
}

// A stream whose reader has gone (a closed tab, a reload) is dropped within about a second.
TEST_F(ServerTest, AClosedEventStreamIsDroppedWithinASecond) {
  const auto& s = *serve_;
  std::vector<int> streams;
  // Raw sockets let the test choose the exact moment each connection closes, and the responses are
  // never read.
  for (int i = 0; i < 8; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(s.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string head = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) + "\r\n" + kTokenHeader +
                       ": " + s.token + "\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send instead of a SIGPIPE
    // that would end the test program.
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    streams.push_back(fd);
  }
  // Polls every 20 ms for at most 10 seconds and returns the seconds spent, whether or not the
  // count was reached. Callers therefore check the count separately.
  auto wait_for = [&](size_t count) {
    auto t0 = std::chrono::steady_clock::now();
    while (open_event_streams(s) != count && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  // A finished send does not mean that the server has opened the stream yet, so the closing has to
  // wait until all eight are counted.
  wait_for(8);
  ASSERT_EQ(open_event_streams(s), 8u);
  for (int fd : streams) ::close(fd);
  double took = wait_for(0);
  EXPECT_EQ(open_event_streams(s), 0u);
  // A second is the goal; the machine may be busy with other suites.
  EXPECT_LT(took, 3.0);
}

TEST_F(ServerTest, PluginOperationsAreJudgedByTheGrant) {
  std::string outside = (home_ / "Documents" / "notes.txt").string();
  // The outside file really exists, so its refusal cannot be mistaken for a failed read.
  ASSERT_TRUE(create_dir_all(home_ / "Documents"));
  ASSERT_TRUE(write_file(outside, "private"));
  ASSERT_TRUE(write_file(data_dir_ / "hello.txt", "hello"));
  std::string inside = (data_dir_ / "hello.txt").string();

  // Refused operations expect 403, a missing argument 400, and calls that need a desktop 501 on
  // the server without one. An empty contains matches any text, so those 501 rows check only the
  // status and that the answer is a string.
  struct Case {
    const char* what;
    const LoopbackServer* server;
    std::string path;
    Json body;
    int status;
    std::string contains;  // in the JSON answer's text
  } cases[] = {
      {"file writing", serve_.get(), "/plugin/fs/write_text_file", {{"path", inside}, {"data", "x"}}, 403,
       "fs:write_text_file"},
      {"file removal", window_.get(), "/plugin/fs/remove", {{"path", inside}}, 403, "fs:remove"},
      {"window state", window_.get(), "/plugin/window-state/save_window_state", Json::object(), 403,
       "window-state:save_window_state"},
      {"process", window_.get(), "/plugin/shell/execute", {{"program", "sh"}}, 403, "shell:execute"},
      {"link scheme", window_.get(), "/plugin/opener/open_url", {{"url", "ftp://example.com/x"}}, 403,
       "ftp://example.com/x"},
      {"file link", window_.get(), "/plugin/shell/open", {{"path", "file:///etc/passwd"}}, 403, "file:///etc/passwd"},
      {"read outside", window_.get(), "/plugin/fs/read_text_file", {{"path", outside}}, 403, outside},
      {"read inside", window_.get(), "/plugin/fs/read_text_file", {{"path", inside}}, 200, "hello"},
      {"missing argument", window_.get(), "/plugin/opener/open_url", Json::object(), 400, "invalid args `url`"},
      {"no box without a window", serve_.get(), "/plugin/dialog/confirm", {{"message", "Delete it?"}}, 501, ""},
      {"no picker without a window", serve_.get(), "/plugin/dialog/open", {{"multiple", false}}, 501, ""},
      {"no opener without a window", serve_.get(), "/plugin/opener/open_url", {{"url", "https://example.com"}}, 501,
       ""},
  };
  for (const auto& c : cases) {
    auto r = post(*c.server, c.path, c.body.dump());
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    auto answer = nlohmann::json::parse(r->body);
    ASSERT_TRUE(answer.is_string()) << c.what;
    EXPECT_NE(answer.get<std::string>().find(c.contains), std::string::npos) << c.what << ": " << r->body;
  }
  // The refused links went to the server that has a desktop, so this shows they were stopped
  // before the hook was called.
  EXPECT_TRUE(desktop_.opened.empty());
}

TEST_F(ServerTest, WindowOperationsReachTheDesktop) {
  // Answers are compared as raw JSON text. Dialog arguments may stand at the top level or inside
  // an options object, and the directory case uses the second form.
  struct Case {
    std::string path;
    Json body;
    std::string answer;
  } cases[] = {
      {"/plugin/dialog/confirm", {{"message", "Delete it?"}, {"title", "Quillmere"}, {"kind", "warning"}}, "true"},
      {"/plugin/dialog/confirm", {{"message", "Something else?"}}, "false"},
      {"/plugin/dialog/message", {{"message", "Up to date."}}, "null"},
      {"/plugin/dialog/open", {{"multiple", false}, {"directory", false}, {"filters", Json::array()}},
       "\"/books/a.epub\""},
      {"/plugin/dialog/open", {{"options", {{"directory", true}}}}, "\"/books\""},
      {"/plugin/dialog/open", {{"multiple", true}, {"title", "Pick"}}, "[\"/books/a.epub\",\"/books/b.epub\"]"},
      {"/plugin/opener/open_url", {{"url", "mailto:me@example.com"}}, "null"},
      {"/plugin/shell/open", {{"path", "https://example.com/rules"}}, "null"},
  };
  for (const auto& c : cases) {
    auto r = post(*window_, c.path, c.body.dump());
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, 200) << c.path << ": " << r->body;
    EXPECT_EQ(r->body, c.answer) << c.path;
  }
  // Both the opener and the shell call end in the same open_uri hook, in the order of the table.
  // The confirm cases leave no trace in messages, so only the message box is listed there.
  EXPECT_EQ(desktop_.opened, (std::vector<std::string>{"mailto:me@example.com", "https://example.com/rules"}));
  EXPECT_EQ(desktop_.messages, (std::vector<std::string>{"Up to date."}));
}

}  // namespace
}  // namespace qlm::shell

/*
 * Tests the update check in layers: how version text becomes numbers, how two versions compare,
 * and what check_for_updates answers for different feeds. FeedServer runs a real HTTP server on
 * loopback in its own thread; a test stores a body with serve, then lets check_for_updates fetch
 * it. The body is shared between the two threads under a mutex. A body that is not valid JSON
 * gives an error, while a feed that cannot be reached gives an ordinary result pointing at the
 * landing page.
 */
#include "app/update_check.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <gtest/gtest.h>

#include <thread>

namespace qlm {
namespace {

// The text is split at the dots and each piece gives the number it starts with, or 0 if it starts
// with none: "0-beta" gives 0, and so does "v1". Empty text still gives one part. The largest
// 64-bit value is kept, and one more than that gives 0 instead of wrapping or failing.
TEST(VersionParts, ReadsLeadingDigitsOfEveryPiece) {
  struct Case {
    const char* text;
    std::vector<uint64_t> parts;
  };
  std::vector<Case> cases = {
      {"0.2.11", {0, 2, 11}},
      {"1.0.0-beta", {1, 0, 0}},
      {"v1.0.0", {0, 0, 0}},
      {"1.", {1, 0}},
      {"1..2", {1, 0, 2}},
      {"", {0}},
      {"18446744073709551615", {18446744073709551615ull}},
      {"18446744073709551616.1", {0, 1}},
      {"\xC2\xB2.3", {0, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_parts(c.text), c.parts) << c.text;
}

TEST(VersionParts, ComparesPartsAsNumbers) {
  struct Case {
    const char* latest;
    bool newer;
  };
  std::vector<Case> against_current = {{"0.2.12", true}, {"0.3", true},   {"0.2.11", false}, {"0.2.11.0", false},
                                       {"0.2", false},   {"0.2.9", false}, {"v1.0.0", false}, {"1.0.0-beta", true},
                                       {"0.2.11.1", true}};
  for (const auto& c : against_current) EXPECT_EQ(is_newer_version(c.latest, "0.2.11"), c.newer) << c.latest;
  // As text, 1.10 would sort before 1.9; as numbers, 10 is greater than 9.
  EXPECT_TRUE(is_newer_version("1.10", "1.9"));
  EXPECT_FALSE(is_newer_version("1.9", "1.10"));
}

TEST(UpdateFeed, LandingPageIsTheRootOfTheFeedsSite) {
  EXPECT_EQ(landing_page_for("https://quillmere.app/version.json"), "https://quillmere.app/");
  // The port stays, while the path and the query are dropped.
  EXPECT_EQ(landing_page_for("http://127.0.0.1:8080/a/b?x=1"), "http://127.0.0.1:8080/");
  EXPECT_EQ(landing_page_for(kDefaultUpdateFeedUrl), "https://quillmere.app/");
}

// A version feed on loopback whose body each test sets.
class FeedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/version.json", [this](const httplib::Request&, httplib::Response& res) {
      // The handler runs on the server's side, so it takes the same lock as serve.
      std::lock_guard lk(m_);
      res.set_content(body_, "application/json");
    });
    // The body is valid and names a newer version, so a check that ignored the status would report
    // 9.9.
    server_.Get("/gone.json", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("{\"version\":\"9.9\"}", "application/json");
    });
    // Binding comes before the thread starts, so the port is known to url() when a test begins.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits up to about 2 s for the listener, so that stop() in TearDown finds a running server.
    for (int i = 0; i < 1000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void TearDown() override {
    // stop() makes the listening call return; joining first would wait forever.
    server_.stop();
    thread_.join();
  }
  void serve(std::string body) {
    std::lock_guard lk(m_);
    body_ = std::move(body);
  }
  std::string url(const std::string& path = "/version.json") {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex m_;
  std::string body_;
};

TEST_F(FeedServer, AnswersForWhatTheFeedSays) {
  const std::string latest = "You are on the latest published build (0.2.11).";
  struct Case {
    std::string body;
    std::optional<std::string> latest_version;
    std::optional<std::string> download_url;
    bool available;
    std::string message;
  };
  // Version and download address are read independently: a version that is the number 2 counts as
  // absent, yet the address beside it is still reported, even with no update. Only the
  // linux-x86_64 entry is used. An address that is not a string, an empty version or an array at
  // the top level counts as nothing found, not as an error.
  std::vector<Case> cases = {
      {R"({"version":"0.2.12","platforms":{"linux-x86_64":{"url":"https://dl.example/q.deb"},"other":{"url":"x"}}})",
       "0.2.12", "https://dl.example/q.deb", true, "Update 0.2.12 is available. Download from the landing page."},
      {R"({"version":"0.3"})", "0.3", std::nullopt, true, "Update 0.3 is available. Download from the landing page."},
      {R"({"version":"0.2.11","platforms":{"linux-x86_64":{"url":"u"}}})", "0.2.11", "u", false, latest},
      {R"({"version":"0.2.11.0"})", "0.2.11.0", std::nullopt, false, latest},
      {R"({"version":"0.2"})", "0.2", std::nullopt, false, latest},
      {R"({"version":"v1.0.0"})", "v1.0.0", std::nullopt, false, latest},
      {R"({"version":2,"platforms":{"linux-x86_64":{"url":"u"}}})", std::nullopt, "u", false, latest},
      {R"({"version":null})", std::nullopt, std::nullopt, false, latest},
      {R"({"version":""})", std::nullopt, std::nullopt, false, latest},
      {R"({"platforms":{"linux-x86_64":{"url":7}}})", std::nullopt, std::nullopt, false, latest},
      {"  [\"0.9\"]\n", std::nullopt, std::nullopt, false, latest},
  };
  for (const auto& c : cases) {
    serve(c.body);
    auto r = check_for_updates(url(), "0.2.11");
    ASSERT_TRUE(r) << c.body << ": " << r.error().what();
    EXPECT_EQ(r->current_version, "0.2.11");
    EXPECT_EQ(r->latest_version, c.latest_version) << c.body;
    EXPECT_EQ(r->download_url, c.download_url) << c.body;
    EXPECT_EQ(r->update_available, c.available) << c.body;
    EXPECT_EQ(r->message, c.message) << c.body;
  }
}

TEST_F(FeedServer, MalformedBodyIsTheOneFailure) {
  // A web page in place of the feed, valid JSON with text after it, and an empty body.
  for (const char* body : {"<!doctype html><html><body>Moved</body></html>", "{\"version\":\"1.0\"} trailing", ""}) {
    serve(body);
    auto r = check_for_updates(url(), "0.2.11");
    ASSERT_FALSE(r) << body;
    // rfind with position 0 is a "starts with" test; the parser's own wording after the prefix is
    // left open.
    EXPECT_EQ(r.error().what().rfind("update feed parse failed: ", 0), 0u) << r.error().what();
  }
}

TEST_F(FeedServer, UnreachableFeedIsAnOrdinaryAnswerWithTheLandingPage) {
  // A port that was free a moment ago: nothing listens there.
  int closed_port = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The port stays 0, which asks the system for any free one; getsockname then reads back which
    // it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    closed_port = ntohs(addr.sin_port);
    ::close(fd);
  }
  struct Case {
    std::string url;
    std::string landing;
    // Empty where the reason is the HTTP client's own wording; the check then covers only the text
    // up to the bracket.
    std::string detail;
  };
  std::vector<Case> cases = {
      {url("/gone.json"), url("/"), "HTTP status 404"},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/version.json",
       "http://127.0.0.1:" + std::to_string(closed_port) + "/", ""},
  };
  for (const auto& c : cases) {
    auto r = check_for_updates(c.url, "0.2.11");
    ASSERT_TRUE(r) << c.url;
    EXPECT_FALSE(r->latest_version);
    EXPECT_FALSE(r->update_available);
    // With no feed to name a download, the landing page takes its place.
    EXPECT_EQ(r->download_url, c.landing);
    EXPECT_EQ(r->message.rfind("Could not reach update feed (" + c.detail, 0), 0u) << r->message;
    EXPECT_TRUE(r->message.ends_with("). Current version 0.2.11.")) << r->message;
  }
}

TEST(UpdateFeed, JsonAnswerHasTheFiveKeysInOrder) {
  UpdateCheckResult r{"0.2.11", std::nullopt, "https://quillmere.app/", false, "m"};
  // Compared as text because the key order matters; a missing version is written as null, not left
  // out.
  EXPECT_EQ(json_dump(update_check_to_json(r)),
            R"({"current_version":"0.2.11","latest_version":null,"download_url":"https://quillmere.app/",)"
            R"("update_available":false,"message":"m"})");
}

}  // namespace
}  // namespace qlm

/*
 * Exercises the HTTP client against real sockets: a loopback server, started afresh for each
 * fixture test, plays out redirects, an echo, a large body, an empty one, a broken transfer and a
 * slow answer. The fixture tests send requests through the page, text, JSON and download calls and
 * compare bodies, final addresses, progress and the fields of the error value. The remaining tests
 * need no server: they run tables of literal addresses through the pure checks that classify a
 * network address, accept a link, strip a login or decide whether credentials may be sent. Routes
 * must be registered before the server starts, and tests build their addresses from the running
 * server's own.
 */
#include "util/http.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "free_port.hpp"
#include "loopback_server.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace qlm::http {
namespace {

namespace fs = std::filesystem;
using Kind = HttpError::Kind;

// One repeated byte, so comparing with a prefix of it really checks length. At 300,000 bytes it is
// well over the 1000-byte page cap and the 400 bytes sent by /cut, yet under the 1 << 20 limit
// used when the downloaded file is read back.
const std::string kBody(300'000, 'b');

// GoogleTest builds a new fixture object for each TEST_F, so the server, its routes and the POST
// count start clean and no test sees requests made by another.
class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& http = server_.http();
    http.Get("/feed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"version":"1.0"})", "application/json");
    });
    http.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/feed"); });
    // No handler exists for /missing, so following this redirect ends in a 404 after one hop. That
    // gives tests a failure whose final address differs from the one requested.
    http.Get("/moved-away", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/missing"); });
    // The same route for POST, because the shared failure table sends post_json here too; without
    // it the POST would get its 404 at once, with no redirect counted.
    http.Post("/moved-away", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/missing"); });
    // Joins content type, authorization and body with bars, so one string comparison shows
    // everything the client sent.
    http.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      // Counts requests that reached the handler, which lets a test prove that a refused one was
      // not sent.
      ++posts_;
      res.set_content(req.get_header_value("Content-Type") + "|" + req.get_header_value("Authorization") + "|" +
                          req.body,
                      "text/plain");
    });
    http.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBody, "application/octet-stream");
    });
    http.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "application/octet-stream");
    });
    http.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // The declared length of 1000 is what the client sees as the total. Returning false after
      // 400 bytes makes the server give up on the body, so the client meets a short transfer, not
      // a complete small one.
      res.set_content_provider(1000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write(kBody.data(), 400);
        return false;  // the connection drops after 400 of 1000 bytes
      });
    });
    http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Four times the 200 ms limit set by the timeout test, which leaves a wide margin on a busy
      // machine.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      res.set_content("late", "text/plain");
    });
    // Comes last, so every route above is in place before a request can arrive.
    server_.start();
  }

  std::string url(const std::string& path) const { return server_.url(path); }

  // Atomic because the handler adds to it while the server is running and the test reads it from
  // its own thread. Declared before server_, it is destroyed after it, so it outlives the server
  // whose handler uses it.
  std::atomic<int> posts_{0};
  test::LoopbackServer server_;
};

// A redirect must be invisible to the caller of get: /moved has to yield the same body as /feed.
TEST_F(HttpClient, GetAnswersTheBodyAfterRedirects) {
  for (const std::string path : {"/feed", "/moved"}) {
    auto got = get(url(path));
    ASSERT_TRUE(got) << path << ": " << got.error().text;
    EXPECT_EQ(*got, R"({"version":"1.0"})") << path;
  }
}

// Covers three things a page result reports beyond its text: whether the cap cut it, its content
// type and the address that finally answered.
TEST_F(HttpClient, PagesStopAtTheirCapAndTellWhereTheyEnded) {
  struct Case {
    size_t cap;
    size_t kept;
    bool truncated;
  };
  // A cap of 1000 keeps 1000 of the 300,000 bytes and sets truncated. A cap equal to the body size
  // cuts nothing, so the flag must stay false at that boundary. A cap of 0 means no limit, not an
  // empty page.
  for (const Case& c : {Case{1000, 1000, true}, Case{kBody.size(), kBody.size(), false}, Case{0, kBody.size(), false}}) {
    PageOptions options;
    options.max_body = c.cap;
    auto got = get_page(url("/file"), options);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->body, kBody.substr(0, c.kept)) << c.cap;
    EXPECT_EQ(got->truncated, c.truncated) << c.cap;
    EXPECT_EQ(got->content_type, std::optional<std::string>("application/octet-stream"));
  }
  // Where the redirects ended, with no login kept even when the link carried one.
  const std::string host = url("").substr(std::string("http://").size());
  // host is the server address without its scheme, 7 characters shorter, so a login can be placed
  // in front of it. Both links must report the same final address, which shows that the login does
  // not survive into it.
  for (const std::string& link : {url("/moved"), "http://ann:pw@" + host + "/moved"}) {
    auto got = get_page(link);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->final_url, url("/feed")) << link;
    EXPECT_EQ(got->body, R"({"version":"1.0"})");
  }
  // Failures follow the same rule: the error carries both the requested and the final address, and
  // neither may show the password, since error values tend to end up in messages.
  auto missing = get_page("http://ann:pw@" + host + "/moved-away");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(missing.error().final_url, url("/missing"));
  EXPECT_EQ(missing.error().url.find("pw"), std::string::npos);
}

// Each connection is put to the caller's check on the address it really goes to, with how
// many answers came before it; a refusal ends the request with the check's own text.
TEST_F(HttpClient, EveryConnectionIsCheckedOnTheAddressItGoesTo) {
  // A second server on its own port, so the redirect to the fixture's server needs a new
  // connection. A redirect within one server could reuse the open connection and would not show a
  // second check.
  test::LoopbackServer first;
  first.http().Get("/away", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(url("/feed")); });
  first.start();
  // Reads the digits after the last colon, so it expects an address that ends in its port, such as
  // one built without a path.
  const auto port_of = [](const std::string& u) { return static_cast<uint16_t>(std::stoi(u.substr(u.rfind(':') + 1))); };
  const uint16_t first_port = port_of(first.url());
  const uint16_t second_port = port_of(url(""));

  std::vector<Peer> seen;
  PageOptions options;
  // Returning nullopt lets the connection go ahead; returning a string refuses it with that text.
  options.check_peer = [&](const Peer& p) -> std::optional<std::string> {
    seen.push_back(p);
    return std::nullopt;
  };
  auto got = get_page("http://localhost:" + std::to_string(first_port) + "/away", options);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->body, R"({"version":"1.0"})");
  // localhost may be tried on ::1 first, where nothing listens.
  ASSERT_GE(seen.size(), 2u);
  // Counts from the end because a failed try on ::1 may come first. With three entries the indexes
  // are 1 and 2, with two they are 0 and 1. The size check above keeps the subtraction from
  // wrapping round.
  const Peer& to_first = seen[seen.size() - 2];
  const Peer& to_second = seen.back();
  EXPECT_EQ(to_first.address, "127.0.0.1");
  EXPECT_EQ(to_first.port, first_port);
  EXPECT_EQ(to_first.scope, AddressScope::Loopback);
  // Counts answers, not attempts: a failed try on ::1 leaves it at 0, while the redirect received
  // from the first server makes it 1 for the second connection.
  EXPECT_EQ(to_first.answers_before, 0);
  EXPECT_EQ(to_second.address, "127.0.0.1");
  EXPECT_EQ(to_second.port, second_port);
  EXPECT_EQ(to_second.answers_before, 1);

  options.check_peer = [&](const Peer& p) -> std::optional<std::string> {
    // Lets the first server through and refuses the redirect target, so the refusal has to take
    // effect in the middle of a request that was already being followed.
    if (p.port == second_port) return "not there";
    return std::nullopt;
  };
  auto refused = get_page(first.url("/away"), options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Refused);
  EXPECT_EQ(refused.error().text, "not there");
}

// Only globally routable unicast is public: every special-purpose block of both families
// at its edges (with the public neighbours just outside), then IPv6 forms that carry an
// IPv4 address (mapped, NAT64's well-known prefix, 6to4) judged by it, then texts that are
// no numeric address.
TEST(AddressScopeTest, NetworksByAddress) {
  struct Case {
    const char* address;
    std::optional<AddressScope> scope;
  };
  using S = AddressScope;
  const Case cases[] = {
      {"0.0.0.0", S::Unspecified},
      {"0.255.255.255", S::Unspecified},
      {"1.0.0.0", S::Public},
      {"9.255.255.255", S::Public},
      {"10.0.0.0", S::Private},
      {"10.255.255.255", S::Private},
      {"11.0.0.0", S::Public},
      {"100.63.255.255", S::Public},
      {"100.64.0.0", S::Shared},
      {"100.64.0.5", S::Shared},
      {"100.100.100.200", S::Shared},
      {"100.127.255.255", S::Shared},
      {"100.128.0.0", S::Public},
      {"127.0.0.1", S::Loopback},
      {"127.255.255.254", S::Loopback},
      {"169.254.0.0", S::LinkLocal},
      {"169.254.169.254", S::LinkLocal},
      {"169.255.0.1", S::Public},
      {"172.15.255.255", S::Public},
      {"172.16.0.1", S::Private},
      {"172.31.255.255", S::Private},
      {"172.32.0.1", S::Public},
      {"192.0.0.0", S::Reserved},
      {"192.0.0.9", S::Reserved},
      {"192.0.0.255", S::Reserved},
      {"192.0.1.0", S::Public},
      {"192.0.2.1", S::Reserved},
      {"192.0.3.0", S::Public},
      {"192.88.99.1", S::Reserved},
      {"192.88.100.0", S::Public},
      {"192.168.1.20", S::Private},
      {"192.169.0.1", S::Public},
      {"198.17.255.255", S::Public},
      {"198.18.0.0", S::Reserved},
      {"198.19.255.255", S::Reserved},
      {"198.20.0.0", S::Public},
      {"198.51.100.7", S::Reserved},
      {"203.0.113.200", S::Reserved},
      {"203.0.114.0", S::Public},
      {"223.255.255.255", S::Public},
      {"224.0.0.1", S::Multicast},
      {"239.255.255.250", S::Multicast},
      {"240.0.0.1", S::Reserved},
      {"255.255.255.255", S::Reserved},
      {"8.8.8.8", S::Public},
      {"::", S::Unspecified},
      {"::1", S::Loopback},
      {"::2", S::Reserved},
      {"::10.1.2.3", S::Reserved},
      {"::8.8.8.8", S::Reserved},
      {"64:ff9b:1::1", S::Private},
      {"100::1", S::Reserved},
      {"100:0:0:1::1", S::Reserved},
      {"1fff:ffff::1", S::Reserved},
      {"2000::1", S::Public},
      {"2001::1", S::Reserved},
      {"2001:0:4136:e378::1", S::Reserved},
      {"2001:1::1", S::Reserved},
      {"2001:2::1", S::Reserved},
      {"2001:4:112::1", S::Reserved},
      {"2001:1ff:ffff::1", S::Reserved},
      {"2001:200::1", S::Public},
      {"2001:db7:ffff::1", S::Public},
      {"2001:db8::1", S::Reserved},
      {"2001:db8:ffff::1", S::Reserved},
      {"2001:db9::1", S::Public},
      {"2606:4700::6810:85e5", S::Public},
      {"3ffe::1", S::Public},
      {"3fff::1", S::Reserved},
      {"3fff:fff::1", S::Reserved},
      {"3fff:1000::1", S::Public},
      {"5f00::1", S::Reserved},
      {"fc00::1", S::Private},
      {"fd12:3456::1", S::Private},
      {"fe80::1", S::LinkLocal},
      {"febf::1", S::LinkLocal},
      {"fec0::1", S::Private},
      {"feff::1", S::Private},
      {"ff02::1", S::Multicast},
      {"ff0e::101", S::Multicast},
      {"::ffff:127.0.0.1", S::Loopback},
      {"::ffff:10.0.0.1", S::Private},
      {"::ffff:100.64.0.5", S::Shared},
      {"::ffff:0.0.0.0", S::Unspecified},
      {"::ffff:8.8.8.8", S::Public},
      {"64:ff9b::a01:203", S::Private},
      {"64:ff9b::10.1.2.3", S::Private},
      {"64:ff9b::100.64.0.5", S::Shared},
      {"64:ff9b::127.0.0.1", S::Loopback},
      {"64:ff9b::169.254.169.254", S::LinkLocal},
      {"64:ff9b::224.0.0.1", S::Multicast},
      {"64:ff9b::198.18.0.1", S::Reserved},
      {"64:ff9b::8.8.8.8", S::Public},
      {"2002:a01:203::1", S::Private},
      {"2002:6440:5::1", S::Shared},
      {"2002:7f00:1::", S::Loopback},
      {"2002:c000:201::1", S::Reserved},
      {"2002:808:808::1", S::Public},
      {"example.com", std::nullopt},
      {"10.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(address_scope(c.address), c.scope) << c.address;
}

TEST(WebAddressTest, AnAbsoluteHttpAddressWithAHost) {
  struct Case {
    const char* url;
    bool plain;       // allowed without a query
    // The flag covers fragments as well: /a#top is turned down without it, just as /a?b=1 is.
    bool with_query;  // allowed with one
  } cases[] = {
      {"https://cdn.example/show", true, true},
      {"HTTP://cdn.example:8080/a/", true, true},
      {"https://u:pw@cdn.example/x", true, true},
      {"https://[2001:db8::1]:8443/", true, true},
      {"https://cdn.example/a?b=1", false, true},
      {"https://cdn.example/a#top", false, true},
      {"https:///nohost", false, false},
      {"http:///", false, false},
      {"https:////cdn.example/x", false, false},
      {"https://:8080/x", false, false},
      {"https://user@/x", false, false},
      {"https://?q=1", false, false},
      {"https://", false, false},
      {"cdn.example/show", false, false},
      {"ftp://cdn.example/a", false, false},
      {"https://a b.example/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_web_address(c.url, false), c.plain) << c.url;
    EXPECT_EQ(is_web_address(c.url, true), c.with_query) << c.url;
  }
}

// Removes the user name and password but keeps port, path, query and fragment unchanged. Text
// without a scheme yields nullopt, so a caller cannot mistake it for a cleaned address.
TEST(PageAddressTest, LoginsAreLeftOut) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"http://ann:pw@example.com/a?b=1#c", "http://example.com/a?b=1#c"},
      {"https://ann@example.com:8443/x", "https://example.com:8443/x"},
      {"https://example.com/x", "https://example.com/x"},
      {"no scheme at all", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_address(c.in), c.out) << c.in;
}

TEST(MayCarryCredentials, HttpsAnywhereButPlainHttpOnlyToThisMachine) {
  struct Case {
    const char* url;
    bool may;
  } cases[] = {
      {"https://gateway.example/v1", true},       {"HTTPS://gateway.example", true},
      {"http://127.0.0.1:8080/v1", true},         {"http://127.9.8.7/", true},
      {"http://localhost:3000", true},            {"http://LOCALHOST", true},
      {"http://[::1]:9/v1", true},                {"http://user:pw@127.0.0.1/", true},
      {"http://gateway.example/v1", false},       {"http://10.0.0.1/", false},
      {"http://192.168.1.20:8080", false},        {"http://169.254.169.254/", false},
      {"http://128.0.0.1/", false},               {"http://[::2]/", false},
      {"http://localhost.gateway.example/", false}, {"http://127.0.0.1@gateway.example/", false},
      {"ftp://127.0.0.1/", false},                {"not an address", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_carry_credentials(c.url), c.may) << c.url;
}

TEST_F(HttpClient, PostJsonSendsTheTypeTheHeadersAndTheBody) {
  RequestOptions options;
  // Each entry is a whole header line, name and value together. The content type is not listed
  // here, yet the echo must show application/json, so post_json adds it itself.
  options.headers = {"Authorization: Bearer k-1"};
  auto got = post_json(url("/echo"), R"({"a":1})", options);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, R"(application/json|Bearer k-1|{"a":1})");

  // A value with a line break would forge a further header: nothing is sent.
  options.headers = {"Authorization: Bearer k\r\nX-Forged: 1"};
  auto refused = post_json(url("/echo"), "{}", options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "a request header holds a line break");
  // Still 1 from the first request: the refusal happened before anything reached the server.
  EXPECT_EQ(posts_.load(), 1);
}

TEST_F(HttpClient, DownloadWritesTheBodyToTheDescriptorWithProgress) {
  test::TempDir dir;
  const fs::path file = dir / "body.bin";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  DownloadOptions options;
  options.on_progress = [&](uint64_t received, uint64_t total) { progress.emplace_back(received, total); };
  // The test opened the descriptor and closes it itself, before the assertions, so that a failing
  // ASSERT cannot leave it open and the file is read back after writing has ended.
  auto got = download_to_fd(url("/file"), fd, options);
  ::close(fd);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->received, kBody.size());
  EXPECT_EQ(got->total, kBody.size());
  // A failed read becomes an empty string, which then fails the comparison with the 300,000-byte
  // body.
  EXPECT_EQ(read_file(file, 1 << 20).value_or(""), kBody);
  ASSERT_FALSE(progress.empty());
  // The total must be known from the first report on and stay fixed, while the received count
  // strictly grows, so a repeated report without new bytes would fail. The last report must reach
  // the full size.
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].second, kBody.size());
    if (i > 0) {
      EXPECT_GT(progress[i].first, progress[i - 1].first);
    }
  }
  EXPECT_EQ(progress.back().first, kBody.size());
}

// The descriptor is asked for only once there is a body to write (an empty one included).
TEST_F(HttpClient, DownloadOpensItsDescriptorOnlyForABody) {
  struct Case {
    std::string path;
    bool opened;
    std::optional<Kind> failure;
  } cases[] = {
      {"/file", true, std::nullopt},
      {"/empty", true, std::nullopt},
      {"/cut", true, Kind::ShortBody},
      {"/missing", false, Kind::Status},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so each case starts with no descriptor and a zero count; the count
    // also catches an opener that is asked twice.
    int opened = 0;
    int fd = -1;
    uint64_t announced = 0;
    auto got = download(
        url(c.path),
        [&](uint64_t total) -> Result<int> {
          ++opened;
          // The opener is told the expected size before any byte is written: for /cut that is the
          // declared 1000, although just 400 arrive.
          announced = total;
          fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
          return fd;
        },
        {});
    // Still -1 when the opener was not called, as with the 404 of /missing, where there is nothing
    // to close.
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(opened, c.opened ? 1 : 0) << c.path;
    EXPECT_EQ(got.has_value(), !c.failure) << c.path;
    // The second condition keeps error() from being read on a download that unexpectedly
    // succeeded; that mismatch is already reported by the line above.
    if (c.failure && !got) {
      EXPECT_EQ(got.error().kind, *c.failure) << c.path;
    }
    if (c.path == "/cut") {
      EXPECT_EQ(announced, 1000u);
      EXPECT_EQ(got.error().text, "download ended early (400 of 1000 bytes)");
      EXPECT_EQ(got.error().received, 400u);
      EXPECT_EQ(got.error().total, 1000u);
    }
  }
}

TEST_F(HttpClient, ADescriptorThatCannotBeWrittenEndsTheDownloadWithTheSystemsText) {
  // Opened for reading, so the first write fails with EBADF even though /dev/null would otherwise
  // accept any data.
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto got = download_to_fd(url("/file"), fd, {});
  ::close(fd);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::File);
  EXPECT_EQ(got.error().text, AppError::io(EBADF).what());
  // The HTTP error converts to the general application error, and a file failure must keep its Io
  // kind there so callers can still tell it from a network one.
  EXPECT_EQ(got.error().error().kind(), AppError::Kind::Io);

  // Here the opener itself fails, before any write. Its error text must come through unchanged and
  // under the same File kind as a failed write.
  auto refused = download(url("/file"), [](uint64_t) -> Result<int> { return fail(AppError::io(EACCES)); }, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::File);
  EXPECT_EQ(refused.error().text, AppError::io(EACCES).what());
}

// One rule for every kind of request: the same failure reads the same, whichever call met it.
TEST_F(HttpClient, FailuresReadTheSameForEveryKindOfRequest) {
  // Stays in scope for the whole test because the closed address below is built from its port.
  const test::RefusingPort refusing;
  const std::string closed = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/feed";
  using Call = std::function<HttpResult<std::string>(const std::string&)>;
  // Wraps the calls in one signature so a single loop can compare them. The download returns a
  // different success type, so its error is passed on and its success becomes an empty string.
  const std::vector<std::pair<std::string, Call>> calls = {
      {"get", [](const std::string& u) { return get(u); }},
      {"post", [](const std::string& u) { return post_json(u, "{}"); }},
      {"download",
       [](const std::string& u) -> HttpResult<std::string> {
         // Never asked for: each of these requests fails before a body.
         auto d = download(u, [](uint64_t) -> Result<int> { return fail("unexpected body"); }, {});
         if (!d) return std::unexpected(d.error());
         return std::string();
       }},
  };
  struct Case {
    std::string url;
    Kind kind;
    std::string text;  // a prefix for the transport's own words
    long status;
    std::string final_url;
    long redirects;
  };
  // The first two differ in the final address and the redirect count, 0 against 1. The third gets
  // no answer at all, so status and redirects are 0 and the final address is empty.
  const std::vector<Case> cases = {
      {url("/missing"), Kind::Status, "The requested URL returned error: 404", 404, url("/missing"), 0},
      {url("/moved-away"), Kind::Status, "The requested URL returned error: 404", 404, url("/missing"), 1},
      {closed, Kind::Transport, "Failed to connect to 127.0.0.1 port ", 0, "", 0},
  };
  for (const auto& c : cases) {
    // Reset for each case and filled by the first call, get. The later calls must match that text
    // in full, which is stricter than the prefix check and catches wording that differs after the
    // prefix.
    std::string first_text;
    for (const auto& [name, call] : calls) {
      auto got = call(c.url);
      ASSERT_FALSE(got) << name << " " << c.url;
      const HttpError& e = got.error();
      EXPECT_EQ(e.kind, c.kind) << name << " " << c.url;
      EXPECT_TRUE(e.text.starts_with(c.text)) << name << ": " << e.text;
      EXPECT_EQ(e.status, c.status) << name;
      EXPECT_EQ(e.final_url, c.final_url) << name;
      EXPECT_EQ(e.redirects, c.redirects) << name;
      // Holds the address the caller asked for, even after a redirect; the place where the request
      // ended is reported in final_url.
      EXPECT_EQ(e.url, c.url) << name;
      EXPECT_EQ(e.error().what(), e.text) << name;
      if (first_text.empty()) first_text = e.text;
      EXPECT_EQ(e.text, first_text) << name;
    }
  }
}

TEST_F(HttpClient, TheTimeLimitCoversTheWholeRequest) {
  RequestOptions options;
  // The loopback connection opens quickly and the 800 ms are spent waiting for the answer, so a
  // limit on connecting alone would not end this request.
  options.timeout = std::chrono::milliseconds(200);
  auto got = get(url("/slow"), options);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::Transport);
  // Checks just the beginning, since the rest of the message depends on the measured time.
  EXPECT_TRUE(got.error().text.starts_with("Operation timed out after ")) << got.error().text;
}

}  // namespace
}  // namespace qlm::http

// Fetching a web article from a loopback server standing in for the web: the link rules,
// redirects and meta refreshes, the 8 MiB read limit, deep pages, refusals by status and
// media type, and a login in the link never kept.
#include "web_article/fetch.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "free_port.hpp"
#include "loopback_server.hpp"
#include "test_support.hpp"
#include "util/fd.hpp"
#include "web_article/article_fixture.hpp"

namespace qlm::web_article {
namespace {

std::string refresh_page(const std::string& target) {
  return "<html><head><META HTTP-EQUIV='Refresh' CONTENT='0; URL=" + target + "'></head><body>Moving</body></html>";
}

class FetchArticle : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& http = server_.http();
    auto html = [&http](const std::string& path, std::string body, std::string type = "text/html; charset=utf-8") {
      http.Get(path, [body = std::move(body), type = std::move(type)](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, type);
      });
    };
    http.Get("/news/tides", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lk(seen_lock_);
        seen_user_agent_ = req.get_header_value("User-Agent");
        seen_accept_ = req.get_header_value("Accept");
      }
      res.set_content(test::article_page(), "text/html; charset=utf-8");
    });
    http.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/news/tides"); });
    http.Get("/moved-to-ftp", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1/news/tides");
    });
    http.Get("/moved-to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/hostname");
    });
    http.Get("/round", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/round"); });
    // A chain of two refreshes: a path on the same host, then a whole address.
    html("/refresh/one", refresh_page("/refresh/two?from=one"));
    http.Get("/refresh/two", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(refresh_page(server_.url("/news/tides")), "text/html");
    });
    // Three pages that each refresh to a new one.
    html("/loop/a", refresh_page("/loop/b"));
    html("/loop/b", refresh_page("/loop/c"));
    html("/loop/c", refresh_page("/loop/d"));
    html("/loop/d", test::article_page());
    http.Get("/self", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(test::article_page("<meta http-equiv=refresh content=\"30;url=" + server_.url("/self") + "\">"),
                      "text/html");
    });
    html("/relative", test::article_page("<meta http-equiv=refresh content='5; url=elsewhere'>"));
    // The article, then more than 8 MiB of hidden filler, then a paragraph past the limit.
    html("/big", test::article_page().insert(test::article_page().find("</article>"),
                                             "<div hidden>" + std::string(kMaxPageBytes, 'x') +
                                                 "</div><p>" + test::words(40, "late") + "</p>"));
    html("/deep", test::article_page().insert(test::article_page().find("</article>"),
                                              test::nested("<div>", 100000, test::words(30, "deep"), "</div>")));
    std::string list = "<html><head><title>Archive</title></head><body><main>";
    for (int i = 0; i < 30; ++i) {
      list += "<article><h2>Story " + std::to_string(i) + "</h2><p>" + test::words(8, "s" + std::to_string(i) + "w") +
              "</p></article>";
    }
    html("/archive/2024", list + "</main></body></html>");
    html("/", test::article_page());
    html("/paper.pdf", "%PDF-1.4", "application/pdf");
    html("/shouting", test::article_page(), "TEXT/HTML; Charset=ISO-8859-1");
    http.Get("/untyped", [](const httplib::Request&, httplib::Response& res) { res.body = test::article_page(); });
    for (int status : {401, 403, 404, 410, 503}) {
      http.Get("/status/" + std::to_string(status), [status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(test::article_page(), "text/html");
      });
    }
    // Pages that send the fetch on, by redirect or by refresh, to the address at `hops_[n]`.
    http.Get(R"(/hop/redirect/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(hops_.at(std::stoul(req.matches[1])).target);
    });
    http.Get(R"(/hop/refresh/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(refresh_page(hops_.at(std::stoul(req.matches[1])).target), "text/html");
    });
    http.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "text/html", [](size_t, size_t, httplib::DataSink& sink) {
        const std::string part = "<html><body><p>" + test::words(50) + "</p>";
        sink.write(part.data(), part.size());
        return false;  // the connection drops long before the announced length
      });
    });
    server_.start();
  }

  Result<ExtractedArticle> fetch(const std::string& path) { return fetch_article_page(server_.url(path)); }
  std::string refused_with(const std::string& link, const FetchGuard& guard) {
    auto a = fetch_article_page(link, guard);
    EXPECT_FALSE(a) << link;
    return a ? std::string() : a.error().what();
  }
  std::string refused(const std::string& link) {
    auto a = fetch_article_page(link);
    EXPECT_FALSE(a) << link;
    return a ? std::string() : a.error().what();
  }

  uint16_t server_port() const {
    const std::string u = server_.url();
    return static_cast<uint16_t>(std::stoi(u.substr(u.rfind(':') + 1)));
  }

  struct Hop {
    std::string target;
    std::string refusal;
  };
  std::vector<Hop> hops_;
  test::LoopbackServer server_;
  std::mutex seen_lock_;
  std::string seen_user_agent_, seen_accept_;
};

TEST_F(FetchArticle, AnArticleWithItsBoilerplateLeftOut) {
  auto a = fetch("/news/tides");
  ASSERT_TRUE(a) << a.error().what();
  EXPECT_EQ(a->url, server_.url("/news/tides"));
  EXPECT_EQ(a->title, "Tides of the North Sea");
  EXPECT_EQ(a->text, test::article_page_text());
  std::lock_guard lk(seen_lock_);
  EXPECT_EQ(seen_user_agent_,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
            "Safari/605.1.15");
  EXPECT_EQ(seen_accept_, "text/html,application/xhtml+xml");
}

TEST_F(FetchArticle, RedirectsAndRefreshesEndWhereThePageIs) {
  struct Case {
    std::string path, ends_at;
  };
  const std::vector<Case> cases = {
      {"/moved", "/news/tides"},
      {"/refresh/one", "/news/tides"},
      {"/self", "/self"},
      {"/relative", "/relative"},
  };
  for (const auto& c : cases) {
    auto a = fetch(c.path);
    ASSERT_TRUE(a) << c.path << ": " << a.error().what();
    EXPECT_EQ(a->url, server_.url(c.ends_at)) << c.path;
    EXPECT_EQ(a->text, test::article_page_text()) << c.path;
  }
  EXPECT_EQ(refused(server_.url("/loop/a")),
            "That link keeps redirecting. Open it in your browser and paste the address it ends on.");
}

TEST_F(FetchArticle, OnlyWebAddressesAreFollowed) {
  for (const char* path : {"/moved-to-ftp", "/moved-to-file", "/round"}) {
    const std::string why = refused(server_.url(path));
    EXPECT_TRUE(why.starts_with("Could not reach that page (")) << path << ": " << why;
    EXPECT_TRUE(why.ends_with("). Check the link and your internet connection.")) << why;
  }
  EXPECT_NE(refused(server_.url("/round")).find("10"), std::string::npos);
}

TEST_F(FetchArticle, ALoginInTheLinkIsNeverKept) {
  const std::string port = server_.url().substr(std::string("http://127.0.0.1:").size());
  for (const char* path : {"/news/tides", "/moved", "/refresh/one"}) {
    auto a = fetch_article_page("http://reader:s3cret@127.0.0.1:" + port + path);
    ASSERT_TRUE(a) << a.error().what();
    EXPECT_EQ(a->url, server_.url("/news/tides")) << path;
    EXPECT_EQ(a->text.find("s3cret"), std::string::npos);
  }
}

TEST_F(FetchArticle, PagesOverTheLimitAreReadFromTheirFirst8MiB) {
  auto a = fetch("/big");
  ASSERT_TRUE(a) << a.error().what();
  EXPECT_EQ(a->text, test::article_page_text());
  EXPECT_EQ(a->text.find("late1"), std::string::npos);
}

TEST_F(FetchArticle, ADeeplyNestedPageIsRead) {
  auto a = fetch("/deep");
  ASSERT_TRUE(a) << a.error().what();
  EXPECT_TRUE(a->text.starts_with("# Tides of the North Sea\n\n" + test::kTideParagraph1));
  EXPECT_NE(a->text.find(test::words(30, "deep")), std::string::npos);
}

TEST_F(FetchArticle, Refusals) {
  const std::string login =
      "That page needs a login or blocks apps from reading it. Open it in your browser, copy the article into a text "
      "file and import that instead.";
  struct Case {
    std::string path, answer;
  };
  const std::vector<Case> cases = {
      {"/status/401", login},
      {"/status/403", login},
      {"/status/404", "That page was not found (404). Check the link."},
      {"/status/410", "The site answered with an error (410). Try again later, or check the link."},
      {"/status/503", "The site answered with an error (503). Try again later, or check the link."},
      {"/paper.pdf",
       "That link is not a web page (application/pdf). Use Import file for PDFs, EPUBs and documents."},
      {"/untyped", "That link is not a web page (text/plain). Use Import file for PDFs, EPUBs and documents."},
      {"/archive/2024",
       "That page looks like a list of articles (a front page or archive), not one article. Open the article you "
       "want and paste its own link."},
      {"/", "That is the site's front page, not one article. Open the article you want and paste its own link."},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(server_.url(c.path)), c.answer) << c.path;
  const std::string cut = refused(server_.url("/cut"));
  EXPECT_TRUE(cut.starts_with("Could not read that page (") && cut.ends_with(").")) << cut;
  EXPECT_TRUE(fetch("/shouting")) << "an HTML type in capitals with a charset";
}

TEST_F(FetchArticle, TheLinkIsCheckedBeforeAnyRequest) {
  const std::string only_web = "Only web links (https://\u2026) can be imported this way.";
  const std::string single = "That does not look like a single web link.";
  struct Case {
    std::string link, answer;
  };
  const std::vector<Case> cases = {
      {"", "Paste the link to an article first."},
      {" \t\n ", "Paste the link to an article first."},
      {"ftp://example.com/file", only_web},
      {"file:///etc/hostname", only_web},
      {"javascript://alert(1)", only_web},
      {"http://example.com/a b", single},
      {"http://example.com/a\nb", single},
      {"http://example.com/a\u00a0b", single},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.link), c.answer) << c.link;
  // Trimmed, and a scheme in capitals kept as written.
  auto a = fetch_article_page("  " + std::string("HTTP") + server_.url("/news/tides").substr(4) + " \n");
  EXPECT_TRUE(a) << (a ? "" : a.error().what());
  // Without "://", https is put in front: the plain server then fails the TLS handshake.
  test::LoopbackServer plain;
  plain.http().set_read_timeout(0, 200000);
  plain.start();
  const std::string no_scheme = refused(plain.url("/news/tides").substr(std::string("http://").size()));
  EXPECT_TRUE(no_scheme.starts_with("Could not reach that page (")) << no_scheme;
  EXPECT_NE(no_scheme.find("SSL"), std::string::npos) << no_scheme;
}

std::string sent_on(const std::string& address, const std::string& where) {
  return "That page sends the import on to " + address + ", an address on " + where +
         ". A page from elsewhere is never followed there; open the article's own link instead.";
}

std::string studio_itself(const std::string& address) {
  return "That link leads to the studio itself (" + address + "), which is never fetched as a web page.";
}

// The loopback server stands in for a host on the web; its pages redirect or refresh to
// this machine (the studio's own port among them), a private and a link-local network.
// Every one is refused on the address the fetch would connect to, before it connects.
class FetchFromTheWeb : public FetchArticle {
 protected:
  void SetUp() override {
    const std::string own = std::to_string(kOwnPort);
    const std::string other = std::to_string(test::free_port());
    hops_ = {
        {"http://127.0.0.1:" + own + "/invoke/list_projects", studio_itself("127.0.0.1:" + own)},
        {"http://localhost:" + own + "/", ""},  // checked below: either loopback address of the name
        {"http://10.0.0.1/admin", sent_on("10.0.0.1:80", "a private network")},
        {"https://192.168.1.1/", sent_on("192.168.1.1:443", "a private network")},
        {"http://169.254.169.254/latest/meta-data/", sent_on("169.254.169.254:80", "a link-local network")},
        {"http://127.0.0.1:" + other + "/", sent_on("127.0.0.1:" + other, "this computer")},
        {"http://[::1]:" + other + "/", sent_on("[::1]:" + other, "this computer")},
        {"http://0.0.0.0:" + other + "/", sent_on("0.0.0.0:" + other, "an unspecified address")},
        {"http://[::ffff:10.0.0.1]/", sent_on("[::ffff:10.0.0.1]:80", "a private network")},
    };
    FetchArticle::SetUp();
    web_.own_ports = {kOwnPort, 0};
    web_.scope_of = [port = server_port()](const http::Peer& p) {
      return p.address == "127.0.0.1" && p.port == port ? http::AddressScope::Public : p.scope;
    };
  }
  static constexpr uint16_t kOwnPort = 18765;
  FetchGuard web_;
};

TEST_F(FetchFromTheWeb, RedirectsAndRefreshesNeverLandOnThisMachineOrItsNetworks) {
  for (size_t n = 0; n < hops_.size(); ++n) {
    for (const char* how : {"redirect", "refresh"}) {
      SCOPED_TRACE(std::string(how) + " to " + hops_[n].target);
      auto a = fetch_article_page(server_.url("/hop/" + std::string(how) + "/" + std::to_string(n)), web_);
      ASSERT_FALSE(a);
      if (hops_[n].refusal.empty()) {
        const std::string why = a.error().what();
        EXPECT_TRUE(why == studio_itself("127.0.0.1:18765") || why == studio_itself("[::1]:18765")) << why;
      } else {
        EXPECT_EQ(a.error().what(), hops_[n].refusal);
      }
    }
  }
  // The same page is read when it goes nowhere else.
  auto a = fetch_article_page(server_.url("/moved"), web_);
  ASSERT_TRUE(a) << a.error().what();
  EXPECT_EQ(a->url, server_.url("/news/tides"));
}

// A link the user gives is fetched as typed, also on this machine, and may move about on
// the address it led to; from there it may not move on to another local address, and the
// studio's own ports are never fetched at all.
TEST_F(FetchFromTheWeb, ALinkOnThisMachineIsFetchedAsTypedButNeverTheStudio) {
  FetchGuard typed;
  typed.own_ports = {kOwnPort};
  auto a = fetch_article_page(server_.url("/refresh/one"), typed);
  ASSERT_TRUE(a) << a.error().what();
  EXPECT_EQ(a->url, server_.url("/news/tides"));
  EXPECT_EQ(refused_with(server_.url("/hop/redirect/2"), typed), hops_[2].refusal);
  typed.own_ports = {server_port()};
  EXPECT_EQ(refused_with(server_.url("/news/tides"), typed),
            studio_itself("127.0.0.1:" + std::to_string(server_port())));
}

TEST(JudgeConnection, TheLinksOwnAddressThenOnlyTheWeb) {
  using S = http::AddressScope;
  const auto peer = [](const char* address, uint16_t port, S scope, long answers) {
    return http::Peer{address, port, scope, answers};
  };
  FetchGuard guard;
  guard.own_ports = {4000, 0};
  struct Case {
    const char* name;
    http::Peer peer;
    bool first_fetch;
    bool allowed;
  } cases[] = {
      {"the link itself, on a private network", peer("10.1.2.3", 80, S::Private, 0), true, true},
      {"a redirect back to it", peer("10.1.2.3", 8080, S::Private, 2), true, true},
      {"a refresh back to it", peer("10.1.2.3", 80, S::Private, 0), false, true},
      {"a redirect to another private address", peer("10.1.2.4", 80, S::Private, 1), true, false},
      {"a refresh to loopback", peer("127.0.0.1", 80, S::Loopback, 0), false, false},
      {"a redirect to the web", peer("93.184.216.34", 443, S::Public, 1), true, true},
      {"the studio's port, typed", peer("127.0.0.1", 4000, S::Loopback, 0), true, false},
      {"the studio's port on ::", peer("::", 4000, S::Unspecified, 0), true, false},
      {"the same port on the web", peer("93.184.216.34", 4000, S::Public, 1), true, true},
  };
  std::vector<std::string> start;
  for (const auto& c : cases) {
    EXPECT_EQ(!judge_connection(guard, c.peer, c.first_fetch, start).has_value(), c.allowed) << c.name;
  }
  EXPECT_EQ(start, (std::vector<std::string>{"10.1.2.3"}));
}

TEST(MetaRefreshTarget, TargetsAndAddresses) {
  struct Case {
    std::string head, address;
    std::optional<std::string> target;
  };
  const auto meta = [](const std::string& content) {
    return "<meta http-equiv=\"refresh\" content=\"" + content + "\">";
  };
  const std::vector<Case> cases = {
      {meta("0;url=https://b.example/x"), "https://a.example/p", "https://b.example/x"},
      {meta("5; URL='/other?q=1'"), "https://a.example:8443/deep/path?x=y", "https://a.example:8443/other?q=1"},
      {meta("0; url=/"), "http://a.example", "http://a.example/"},
      {meta("0; url=relative.html"), "https://a.example/p", std::nullopt},
      {meta("0; url=HTTPS://b.example/"), "https://a.example/p", std::nullopt},
      {meta("url=/x"), "https://a.example/p", std::nullopt},
      {"<meta name=refresh content='0; url=/x'>", "https://a.example/p", std::nullopt},
      {meta("0; url=/first") + meta("0; url=/second"), "https://a.example/p", "https://a.example/first"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meta_refresh_target("<html><head>" + c.head + "</head></html>", c.address), c.target) << c.head;
  }
}

// Each meta tag is looked at on its own: 2 MiB of unclosed refresh tags answer (no target),
// and a real one after them, or after a tag cut short, is still found.
TEST(MetaRefreshTarget, UnclosedTagsAreReadOneByOne) {
  std::string unclosed;
  while (unclosed.size() < 2 * 1024 * 1024) unclosed += "<meta http-equiv=refresh ";
  EXPECT_EQ(meta_refresh_target(unclosed, "https://a.example/p"), std::nullopt);
  const std::string real = "><meta http-equiv=refresh content='0; url=/next'>";
  EXPECT_EQ(meta_refresh_target(unclosed + real, "https://a.example/p"), "https://a.example/next");
  std::string accents;
  for (int i = 0; i < 5001; ++i) accents += "\u00e9";
  const std::string long_tag = "<meta name='x' content='" + accents + "'>";
  EXPECT_EQ(meta_refresh_target(long_tag + real.substr(1), "https://a.example/p"), "https://a.example/next");
}

// A network of this test's own: the calling thread alone enters a fresh network namespace
// (threads it starts join it), whose loopback device is brought up and also given the
// addresses asked for, so a server can listen on a shared-network address and on a public
// one without anything leaving the machine. Runs `body` there; without the right to make
// a namespace, answers the reason instead.
std::optional<std::string> in_private_network(const std::vector<std::string>& addresses,
                                              const std::function<void()>& body) {
  std::optional<std::string> skipped;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = std::string("no private network namespace here: ") + std::strerror(errno);
      return;
    }
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq up{};
    std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(sock.get(), SIOCGIFFLAGS, &up) != 0) {
      skipped = "the loopback device cannot be read";
      return;
    }
    up.ifr_flags = static_cast<short>(up.ifr_flags | IFF_UP);
    if (::ioctl(sock.get(), SIOCSIFFLAGS, &up) != 0) {
      skipped = "the loopback device cannot be brought up";
      return;
    }
    for (size_t i = 0; i < addresses.size(); ++i) {
      ifreq alias{};
      const std::string label = "lo:" + std::to_string(i + 1);
      std::memcpy(alias.ifr_name, label.data(), std::min<size_t>(label.size(), IFNAMSIZ - 1));
      auto* in = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
      in->sin_family = AF_INET;
      ::inet_pton(AF_INET, addresses[i].c_str(), &in->sin_addr);
      if (::ioctl(sock.get(), SIOCSIFADDR, &alias) != 0) {
        skipped = "the address " + addresses[i] + " cannot be added";
        return;
      }
    }
    body();
  }).join();
  return skipped;
}

// An HTTP server on one address and port, serving on its own thread until destroyed.
class ServerAt {
 public:
  ServerAt(const std::string& address, int port) {
    bound_ = server_.bind_to_port(address, port);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (bound_ && !server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServerAt() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  httplib::Server& http() { return server_; }
  bool bound() const { return bound_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  bool bound_ = false;
};

// In a network of its own, a page on a public address redirects (by HTTP and by a meta
// refresh) to a page on the shared address space 100.64.0.0/10, where a real server answers:
// the guard refuses both on its own judgement of the addresses (no stand-in scope), while
// the same page is read when its own link is typed.
TEST(FetchInAPrivateNetwork, APublicPageNeverSendsTheImportToASharedAddress) {
  constexpr const char* kPublic = "93.184.215.14";  // public, though here it is this machine's
  constexpr const char* kShared = "100.64.0.5";
  if (::geteuid() != 0) GTEST_SKIP() << "a private network namespace needs root";
  const std::string secret = std::string("http://") + kShared + "/secret";
  std::optional<Result<ExtractedArticle>> by_redirect, by_refresh, typed;
  const auto skipped = in_private_network({kShared, kPublic}, [&] {
    ServerAt inside(kShared, 80);
    inside.http().Get("/secret", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(test::article_page(), "text/html");
    });
    ServerAt web(kPublic, 80);
    web.http().Get("/redirect", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(secret); });
    web.http().Get("/refresh", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(refresh_page(secret), "text/html");
    });
    if (!inside.bound() || !web.bound()) return;
    by_redirect = fetch_article_page(std::string("http://") + kPublic + "/redirect");
    by_refresh = fetch_article_page(std::string("http://") + kPublic + "/refresh");
    typed = fetch_article_page(secret);
  });
  if (skipped) GTEST_SKIP() << *skipped;
  ASSERT_TRUE(by_redirect && by_refresh && typed) << "the servers could not listen";
  const std::string refusal = sent_on("100.64.0.5:80", "a shared network (a carrier's or an overlay network)");
  ASSERT_FALSE(*by_redirect);
  EXPECT_EQ(by_redirect->error().what(), refusal);
  ASSERT_FALSE(*by_refresh);
  EXPECT_EQ(by_refresh->error().what(), refusal);
  ASSERT_TRUE(*typed) << typed->error().what();
  EXPECT_EQ((*typed)->text, test::article_page_text());
}

}  // namespace
}  // namespace qlm::web_article

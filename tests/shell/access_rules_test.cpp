#include "shell/access_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qlm::shell {
namespace {

// Both tokens have 32 characters, so a row with the other token is refused for its content and not
// for its length. Prefix rows cut this one to 31 characters to show that a partial match does not
// count.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kOtherToken = "fedcba9876543210fedcba9876543210";
// The refusal texts are compared exactly, which lets a row prove which check refused the request
// and not merely that one did.
constexpr const char* kUnexpectedHost = "Forbidden: unexpected Host";
constexpr const char* kForeignOrigin = "Forbidden: foreign Origin";
constexpr const char* kBadStartLink = "Forbidden: this start link is not valid";
constexpr const char* kNoToken = "Forbidden: open the start link the program printed";

// The window's server answers on 127.0.0.1; a --serve run's page has a host name of its own.
const AccessKeys kWindow{kToken, "127.0.0.1", 8123, false};
const AccessKeys kServe{kToken, "q0011223344556677.localhost", 8123, true};

using Fields = std::vector<std::pair<std::string, std::string>>;

// One request head and its expected outcome. The keys are held by reference, so they must outlive
// the table, as the constants above do.
struct Case {
  const char* what;
  const AccessKeys& keys;
  const char* method;
  const char* path;
  Fields headers;
  Fields query;
  AccessVerdict verdict;
  const char* refusal;  // the text of a refusal
};

// Keeps the order of the fields and any duplicates, which the rows with two Hosts, a repeated
// token header or two t arguments depend on. The loop binds by reference, so the entries are made
// from the caller's own strings and not from loop copies.
std::vector<HeaderField> view(const Fields& fields) {
  std::vector<HeaderField> out;
  for (const auto& [name, value] : fields) out.push_back({name, value});
  return out;
}

// The verdict is checked for all rows, while the status and text are checked for refusals.
TEST(AccessRules, EachRequestHeadIsAllowedOrRefusedWithItsText) {
  // The port is part of the cookie's name, so this cookie matches only keys whose port is 8123.
  const std::string cookie = std::string("qlm_token_8123=") + kToken;
  const std::string page = "127.0.0.1:8123";
  const std::string own = "q0011223344556677.localhost:8123";
  const auto A = AccessVerdict::Allowed;
  const auto S = AccessVerdict::StartLink;
  const auto R = AccessVerdict::Refused;
  // Rows that test a bad Host or Origin mostly carry a right token, so nothing but the header
  // under test can cause the refusal. Where two things are wrong, the expected text shows which is
  // judged first: a foreign Host with a null Origin is refused for its Host. A wrong t on GET / is
  // refused even beside a right token header, so the start link is judged before the token. A
  // wrong token header is likewise final, and a right cookie does not rescue it.
  const Case cases[] = {
      // Host: exactly one, naming a host of this server on its port; judged first.
      {"no Host", kWindow, "POST", "/invoke/x", {{kTokenHeader, kToken}}, {}, R, kUnexpectedHost},
      {"two Hosts", kWindow, "POST", "/invoke/x", {{"Host", page}, {"Host", page}, {kTokenHeader, kToken}}, {}, R,
       kUnexpectedHost},
      {"foreign Host", kWindow, "POST", "/invoke/x", {{"Host", "evil.example:8123"}, {kTokenHeader, kToken}}, {}, R,
       kUnexpectedHost},
      {"Host on another port", kWindow, "POST", "/invoke/x", {{"Host", "127.0.0.1:1"}, {kTokenHeader, kToken}}, {}, R,
       kUnexpectedHost},
      {"Host without its port", kWindow, "POST", "/invoke/x", {{"Host", "127.0.0.1"}, {kTokenHeader, kToken}}, {}, R,
       kUnexpectedHost},
      {"another run's own host", kServe, "POST", "/invoke/x",
       {{"Host", "q7766554433221100.localhost:8123"}, {kTokenHeader, kToken}}, {}, R, kUnexpectedHost},
      {"Host before Origin", kWindow, "POST", "/invoke/x", {{"Host", "evil.example:8123"}, {"Origin", "null"}}, {}, R,
       kUnexpectedHost},
      {"Host header name in any case", kWindow, "POST", "/invoke/x", {{"hOsT", page}, {kTokenHeader, kToken}}, {}, A,
       ""},
      {"localhost for the window", kWindow, "POST", "/invoke/x", {{"Host", "localhost:8123"}, {"Cookie", cookie}}, {},
       A, ""},
      // Origin: none, or exactly one naming a host the page may be on.
      {"foreign Origin", kWindow, "POST", "/invoke/x",
       {{"Host", page}, {"Origin", "http://evil.example"}, {kTokenHeader, kToken}}, {}, R, kForeignOrigin},
      {"null Origin", kWindow, "POST", "/invoke/x", {{"Host", page}, {"Origin", "null"}, {"Cookie", cookie}}, {}, R,
       kForeignOrigin},
      {"Origin on another port", kWindow, "POST", "/invoke/x",
       {{"Host", page}, {"Origin", "http://127.0.0.1:1"}, {"Cookie", cookie}}, {}, R, kForeignOrigin},
      {"https Origin", kWindow, "POST", "/invoke/x",
       {{"Host", page}, {"Origin", "https://127.0.0.1:8123"}, {"Cookie", cookie}}, {}, R, kForeignOrigin},
      {"two right Origins", kWindow, "POST", "/invoke/x",
       {{"Host", page}, {"Origin", "http://127.0.0.1:8123"}, {"Origin", "http://127.0.0.1:8123"}, {"Cookie", cookie}},
       {}, R, kForeignOrigin},
      {"localhost Origin for the window", kWindow, "POST", "/invoke/x",
       {{"Host", page}, {"Origin", "http://localhost:8123"}, {"Cookie", cookie}}, {}, A, ""},
      {"127.0.0.1 Origin beside an own host name", kServe, "POST", "/invoke/x",
       {{"Host", "127.0.0.1:8123"}, {"Origin", "http://127.0.0.1:8123"}, {kTokenHeader, kToken}}, {}, R,
       kForeignOrigin},
      {"the own host name's Origin", kServe, "POST", "/invoke/x",
       {{"Host", own}, {"Origin", "http://" + own}, {"Cookie", cookie}}, {}, A, ""},
      // The start link: GET / with t on the page's host.
      {"start link", kWindow, "GET", "/", {{"Host", page}}, {{"t", kToken}}, S, ""},
      {"start link on the own host name", kServe, "GET", "/", {{"Host", own}}, {{"t", kToken}}, S, ""},
      {"start link with another token", kWindow, "GET", "/", {{"Host", page}}, {{"t", kOtherToken}}, R, kBadStartLink},
      {"start link with an empty token", kWindow, "GET", "/", {{"Host", page}}, {{"t", ""}}, R, kBadStartLink},
      {"start link with a token prefix", kWindow, "GET", "/", {{"Host", page}},
       {{"t", std::string(kToken).substr(0, 31)}}, R, kBadStartLink},
      {"a bad start link beside a right header", kWindow, "GET", "/", {{"Host", page}, {kTokenHeader, kToken}},
       {{"t", kOtherToken}}, R, kBadStartLink},
      {"the first t counts", kWindow, "GET", "/", {{"Host", page}}, {{"t", kOtherToken}, {"t", kToken}}, R,
       kBadStartLink},
      {"start link on 127.0.0.1 beside an own host name", kServe, "GET", "/", {{"Host", "127.0.0.1:8123"}},
       {{"t", kToken}}, R, kNoToken},
      {"start link posted", kWindow, "POST", "/", {{"Host", page}}, {{"t", kToken}}, R, kNoToken},
      {"start link on another path", kWindow, "GET", "/index.html", {{"Host", page}}, {{"t", kToken}}, R, kNoToken},
      {"another argument on /", kWindow, "GET", "/", {{"Host", page}}, {{"x", kToken}}, R, kNoToken},
      // The token: the header exactly once, else the cookie on the page's host.
      {"no token", kWindow, "GET", "/", {{"Host", page}}, {}, R, kNoToken},
      {"token header", kWindow, "POST", "/invoke/x", {{"Host", page}, {kTokenHeader, kToken}}, {}, A, ""},
      {"token header name in any case", kWindow, "GET", "/events",
       {{"Host", page}, {"x-quillmere-token", kToken}}, {}, A, ""},
      {"token header on 127.0.0.1 beside an own host name", kServe, "POST", "/invoke/x",
       {{"Host", "127.0.0.1:8123"}, {kTokenHeader, kToken}}, {}, A, ""},
      {"wrong token header", kWindow, "POST", "/invoke/x", {{"Host", page}, {kTokenHeader, kOtherToken}}, {}, R,
       kNoToken},
      {"token header prefix", kWindow, "POST", "/invoke/x",
       {{"Host", page}, {kTokenHeader, std::string(kToken).substr(0, 31)}}, {}, R, kNoToken},
      {"token header twice", kWindow, "POST", "/invoke/x",
       {{"Host", page}, {kTokenHeader, kToken}, {kTokenHeader, kToken}}, {}, R, kNoToken},
      {"a wrong header is not saved by the cookie", kWindow, "POST", "/invoke/x",
       {{"Host", page}, {kTokenHeader, kOtherToken}, {"Cookie", cookie}}, {}, R, kNoToken},
      {"cookie", kWindow, "GET", "/asset/%2Ftmp%2Fa.wav", {{"Host", page}, {"Cookie", cookie}}, {}, A, ""},
      {"cookie among others", kWindow, "POST", "/invoke/x", {{"Host", page}, {"Cookie", "a=1;  " + cookie + "; b=2"}},
       {}, A, ""},
      {"cookie in a second Cookie header", kWindow, "POST", "/invoke/x",
       {{"Host", page}, {"Cookie", "a=1"}, {"Cookie", cookie}}, {}, A, ""},
      {"wrong cookie", kWindow, "POST", "/invoke/x",
       {{"Host", page}, {"Cookie", std::string("qlm_token_8123=") + kOtherToken}}, {}, R, kNoToken},
      {"cookie of another port", kWindow, "POST", "/invoke/x",
       {{"Host", page}, {"Cookie", std::string("qlm_token_1=") + kToken}}, {}, R, kNoToken},
      {"cookie name in another case", kWindow, "POST", "/invoke/x",
       {{"Host", page}, {"Cookie", std::string("QLM_TOKEN_8123=") + kToken}}, {}, R, kNoToken},
      {"cookie on 127.0.0.1 beside an own host name", kServe, "POST", "/invoke/x",
       {{"Host", "127.0.0.1:8123"}, {"Cookie", cookie}}, {}, R, kNoToken},
      {"cookie on the own host name", kServe, "POST", "/invoke/x", {{"Host", own}, {"Cookie", cookie}}, {}, A, ""},
  };
  for (const auto& c : cases) {
    // Both lists are named locals, so they stay alive through the call and the checks below,
    // however the request head refers to them.
    const auto headers = view(c.headers);
    const auto query = view(c.query);
    AccessDecision d = judge_access(c.keys, {c.method, c.path, headers, query});
    EXPECT_EQ(d.verdict, c.verdict) << c.what;
    // Allowed and start link rows hold an empty refusal text as a filler, and it is not compared.
    if (c.verdict == AccessVerdict::Refused) {
      EXPECT_EQ(d.status, 403) << c.what;
      EXPECT_EQ(d.text, c.refusal) << c.what;
    }
  }
}

// Browsers share cookies between the ports of a host, so without the port in the name two runs on
// one machine would overwrite each other's cookie.
TEST(AccessRules, TheStartLinkCookieBelongsToThisHostAndPortAlone) {
  EXPECT_EQ(token_cookie_name(8123), "qlm_token_8123");
  // With no Domain attribute the browser returns the cookie to this exact host and not to its
  // subdomains. HttpOnly hides it from page scripts, SameSite=Strict keeps it off requests that
  // other sites start, and Path=/ makes it go with every path on the host.
  EXPECT_EQ(start_link_cookie(kServe),
            "qlm_token_8123=0123456789abcdef0123456789abcdef; Path=/; HttpOnly; SameSite=Strict");
}

}  // namespace
}  // namespace qlm::shell

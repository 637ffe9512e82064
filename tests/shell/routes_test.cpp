/*
 * Feeds a table of method and path pairs to choose_route and compares the kind and the three
 * strings of each Route it returns, then checks the wording used to refuse a method.
 */
#include "shell/routes.hpp"

#include <gtest/gtest.h>

namespace qlm::shell {
namespace {

// Paths match exactly: GET "/events" is the stream, but "/events/" falls back to the page, as does
// GET on an invoke path. A POST that fits no route gets NoRoute instead: invoke takes one
// non-empty segment and plugin exactly two, so "/plugin//open" fails. Method names are
// case-sensitive, so "get" is MethodNotAllowed, while PUT is known but has no route.
TEST(Routes, EachMethodAndPathTakesItsRoute) {
  struct Case {
    const char* method;
    const char* path;
    RouteKind kind;
    // Rows that leave these strings out still check them: the route must then return them empty.
    const char* name = "";
    const char* plugin = "";
    const char* op = "";
  } cases[] = {
      {"GET", "/", RouteKind::Page},
      {"HEAD", "/index.html", RouteKind::Page},
      {"GET", "/events", RouteKind::Events},
      {"HEAD", "/events", RouteKind::Events},
      {"GET", "/events/", RouteKind::Page},
      {"GET", "/asset/%2Ftmp%2Fa.wav", RouteKind::LocalFile},
      {"GET", "/asset", RouteKind::Page},
      {"GET", "/invoke/get_settings", RouteKind::Page},
      {"POST", "/invoke/get_settings", RouteKind::Invoke, "get_settings"},
      {"POST", "/invoke/", RouteKind::NoRoute},
      {"POST", "/invoke/a/b", RouteKind::NoRoute},
      {"POST", "/invoke/a/", RouteKind::NoRoute},
      {"POST", "/plugin/dialog/open", RouteKind::Plugin, "", "dialog", "open"},
      {"POST", "/plugin/dialog", RouteKind::NoRoute},
      {"POST", "/plugin/dialog/", RouteKind::NoRoute},
      {"POST", "/plugin//open", RouteKind::NoRoute},
      {"POST", "/plugin/a/b/c", RouteKind::NoRoute},
      {"POST", "/events", RouteKind::NoRoute},
      {"PUT", "/invoke/get_settings", RouteKind::NoRoute},
      {"PATCH", "/", RouteKind::NoRoute},
      {"DELETE", "/plugin/dialog/open", RouteKind::NoRoute},
      {"OPTIONS", "/invoke/get_settings", RouteKind::MethodNotAllowed},
      {"get", "/", RouteKind::MethodNotAllowed},
  };
  for (const auto& c : cases) {
    Route r = choose_route(c.method, c.path);
    EXPECT_EQ(r.kind, c.kind) << c.method << " " << c.path;
    EXPECT_EQ(r.name, c.name) << c.method << " " << c.path;
    EXPECT_EQ(r.plugin, c.plugin) << c.method << " " << c.path;
    EXPECT_EQ(r.op, c.op) << c.method << " " << c.path;
  }
  EXPECT_EQ(method_not_allowed_text("OPTIONS"), "This address does not take OPTIONS");
}

}  // namespace
}  // namespace qlm::shell

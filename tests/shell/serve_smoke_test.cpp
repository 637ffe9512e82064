// The real program started with --serve, as browsers and the end-to-end tests use it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "free_port.hpp"
#include "support/serve_child.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace qlm::shell {
namespace {

using namespace std::chrono_literals;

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
  EXPECT_EQ(child->url, "http://127.0.0.1:" + std::to_string(child->port) + "/?t=" + child->token);
  EXPECT_EQ(child->token.size(), 32u);

  httplib::Client c("127.0.0.1", child->port);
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

#include "app/setup.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <chrono>
#include <thread>

#include "db/store.hpp"
#include "env_guard.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace qlm {
namespace {

using test::EnvGuard;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST(EnvFile, LineRules) {
  struct Case {
    const char* line;
    const char* var;
    std::optional<std::string> value;
  };
  std::vector<Case> cases = {
      {"  QLM_TE_SPACED   =   \"  inside stays  \"  ", "QLM_TE_SPACED", "  inside stays  "},
      {"QLM_TE_DOUBLE=\"\"two\"\"", "QLM_TE_DOUBLE", "two"},
      {"QLM_TE_LEFT=\"left", "QLM_TE_LEFT", "left"},
      {"QLM_TE_RIGHT=right\"", "QLM_TE_RIGHT", "right"},
      {"QLM_TE_INNER=a\"b", "QLM_TE_INNER", "a\"b"},
      {"QLM_TE_SINGLE='kept'", "QLM_TE_SINGLE", "'kept'"},
      {"QLM_TE_EMPTY=", "QLM_TE_EMPTY", ""},
      {"QLM_TE_EQUALS=a=b==c", "QLM_TE_EQUALS", "a=b==c"},
      {"QLM_TE_HASH=value # not a comment", "QLM_TE_HASH", "value # not a comment"},
      {"   # QLM_TE_COMMENT=x", "QLM_TE_COMMENT", std::nullopt},
      {"QLM_TE_NOEQUALS", "QLM_TE_NOEQUALS", std::nullopt},
      {"\xC2\xA0QLM_TE_UNICODE_WS\xE2\x80\x83=\xE3\x80\x80v\xC2\x85", "QLM_TE_UNICODE_WS", "v"},
      {"export QLM_TE_EXPORT=v", "QLM_TE_EXPORT", std::nullopt},
      {"=orphan value", "", std::nullopt},
  };
  test::TempDir dir;
  std::string text;
  std::deque<EnvGuard> guards;
  for (const auto& c : cases) {
    text += std::string(c.line) + "\n";
    if (*c.var) guards.emplace_back(c.var).unset();
  }
  guards.emplace_back("export QLM_TE_EXPORT").unset();
  ASSERT_TRUE(write_file(dir / ".env", text));
  load_env_file(dir / ".env");
  for (const auto& c : cases) {
    if (*c.var) {
      EXPECT_EQ(env(c.var), c.value) << c.line;
    }
  }
  EXPECT_EQ(env("export QLM_TE_EXPORT"), "v") << "no export prefix is understood";
}

TEST(EnvFile, CrlfGivesTheSameVariablesAndALastLineNeedsNoLineFeed) {
  test::TempDir dir;
  EnvGuard a("QLM_TE_CR_A"), b("QLM_TE_CR_B");
  a.unset();
  b.unset();
  ASSERT_TRUE(write_file(dir / "crlf.env", "\r\n# note\r\nQLM_TE_CR_A=\"one\"\r\nQLM_TE_CR_B=two"));
  load_env_file(dir / "crlf.env");
  EXPECT_EQ(env("QLM_TE_CR_A"), "one");
  EXPECT_EQ(env("QLM_TE_CR_B"), "two");
}

TEST(EnvFile, SetVariablesWinAndTheFirstFileWinsOverTheSecond) {
  test::TempDir dir;
  EnvGuard set_empty("QLM_TE_SET_EMPTY"), set_full("QLM_TE_SET_FULL"), both("QLM_TE_BOTH"), only2("QLM_TE_ONLY2");
  set_empty.set("");
  set_full.set("real");
  both.unset();
  only2.unset();
  ASSERT_TRUE(write_file(dir / "one.env", "QLM_TE_SET_EMPTY=file\nQLM_TE_SET_FULL=file\nQLM_TE_BOTH=first\n"));
  ASSERT_TRUE(write_file(dir / "two.env", "QLM_TE_BOTH=second\nQLM_TE_ONLY2=second\n"));
  load_env_file(dir / "one.env");
  load_env_file(dir / "two.env");
  EXPECT_EQ(env("QLM_TE_SET_EMPTY"), "");
  EXPECT_EQ(env("QLM_TE_SET_FULL"), "real");
  EXPECT_EQ(env("QLM_TE_BOTH"), "first");
  EXPECT_EQ(env("QLM_TE_ONLY2"), "second");
}

TEST(EnvFile, MissingOrNonUtf8FilesAreSkippedWhole) {
  test::TempDir dir;
  EnvGuard a("QLM_TE_BADUTF"), b("QLM_TE_BEFORE_BAD");
  a.unset();
  b.unset();
  ASSERT_TRUE(write_file(dir / "bad.env", "QLM_TE_BEFORE_BAD=x\nQLM_TE_BADUTF=\xC0\xAF\n"));
  load_env_file(dir / "bad.env");
  load_env_file(dir / "absent.env");
  EXPECT_FALSE(env("QLM_TE_BADUTF"));
  EXPECT_FALSE(env("QLM_TE_BEFORE_BAD"));
}

TEST(SetupHook, BuildsTheStateInAPrivateDataFolder) {
  test::TempDir dir;
  EnvGuard xdg("XDG_DATA_HOME");
  xdg.set((dir / "data").string());
  auto state = setup_app(read_config());
  ASSERT_TRUE(state) << state.error().what();
  auto data = dir / "data" / "com.tarnholt.quillmere";
  EXPECT_EQ((*state)->data_dir, data);
  struct stat st{};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(data / "studio.db"));
}

TEST(SetupHook, WarmStartRunsItsWorkOnceOnAnotherThread) {
  test::TempDir dir;
  auto state = open_app_state(dir.path());
  ASSERT_TRUE(state);
  start_warm_start_thread(**state, nullptr);  // no work: nothing starts

  std::atomic<int> calls{0};
  std::atomic<AppState*> seen{nullptr};
  std::atomic<bool> other_thread{false};
  auto caller = std::this_thread::get_id();
  start_warm_start_thread(**state, [&](AppState& s) {
    seen = &s;
    other_thread = std::this_thread::get_id() != caller;
    ++calls;
  });
  for (int i = 0; i < 500 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, state->get());
  EXPECT_TRUE(other_thread);
}

}  // namespace
}  // namespace qlm

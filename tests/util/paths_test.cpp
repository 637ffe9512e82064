#include "util/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "shell/config.hpp"

namespace qlm {
namespace {

using test::EnvGuard;

// The home the user database records for this user; empty when it has none.
fs::path passwd_home() {
  const struct passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_dir && *pw->pw_dir ? fs::path(pw->pw_dir) : fs::path();
}

void set_or_unset(EnvGuard& g, const char* value) {
  if (value) g.set(value);
  else g.unset();
}

TEST(DataFolder, XdgThenHomeThenTheUserDatabase) {
  const fs::path from_passwd = passwd_home();
  const fs::path under_passwd = from_passwd.empty() ? fs::path() : from_passwd / ".local/share" / kAppIdentifier;
  struct Case {
    const char* name;
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    fs::path want;     // empty: no home is known
  };
  const std::vector<Case> cases = {
      {"XDG absolute", "/srv/xdg", "/home/a", "/srv/xdg/com.tarnholt.quillmere"},
      {"XDG without HOME", "/srv/xdg", nullptr, "/srv/xdg/com.tarnholt.quillmere"},
      {"XDG relative is ignored", "rel/xdg", "/home/a", "/home/a/.local/share/com.tarnholt.quillmere"},
      {"XDG empty is ignored", "", "/home/a", "/home/a/.local/share/com.tarnholt.quillmere"},
      {"HOME only", nullptr, "/home/a", "/home/a/.local/share/com.tarnholt.quillmere"},
      {"HOME empty: the user database", nullptr, "", under_passwd},
      {"HOME unset: the user database", nullptr, nullptr, under_passwd},
      {"relative XDG and no HOME: the user database", "rel", nullptr, under_passwd},
  };
  EnvGuard xdg("XDG_DATA_HOME"), home("HOME");
  for (const auto& c : cases) {
    set_or_unset(xdg, c.xdg);
    set_or_unset(home, c.home);
    auto dir = resolve_data_dir();
    if (c.want.empty()) {
      ASSERT_FALSE(dir) << c.name;
      EXPECT_EQ(dir.error().what(), "failed to resolve app data dir: no home folder is known") << c.name;
    } else {
      ASSERT_TRUE(dir) << c.name << ": " << dir.error().what();
      EXPECT_EQ(*dir, c.want) << c.name;
    }
  }
}

// The window's cache and log folders follow the same home rule.
TEST(DataFolder, CacheAndLogFoldersShareTheHomeRule) {
  const fs::path from_passwd = passwd_home();
  if (from_passwd.empty()) GTEST_SKIP() << "this user has no home in the user database";
  EnvGuard cache("XDG_CACHE_HOME"), state("XDG_STATE_HOME"), home("HOME");
  cache.set("relative");
  state.set("/srv/state");
  home.unset();
  auto folders = shell::app_folders("/data");
  EXPECT_EQ(folders.cache, from_passwd / ".cache" / kAppIdentifier);
  EXPECT_EQ(folders.log, fs::path("/srv/state") / kAppIdentifier);
  home.set("/home/b");
  EXPECT_EQ(shell::app_folders("/data").cache, fs::path("/home/b/.cache") / kAppIdentifier);
}

TEST(Paths, ChildPathRefusesEscapes) {
  fs::path base = "/data/projects";
  EXPECT_EQ(child_path(base, "abc"), fs::path("/data/projects/abc"));
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/etc"}) EXPECT_FALSE(child_path(base, bad)) << bad;
  EXPECT_TRUE(has_parent_step("/a/../b"));
  EXPECT_FALSE(has_parent_step("/a/b..c/d"));
}

TEST(SetupHook, DataFolderFollowsXdgThenHomeThenTheUserDatabase) {
  EnvGuard xdg("XDG_DATA_HOME"), home("HOME");
  xdg.set("/srv/xdg");
  home.set("/home/someone");
  EXPECT_EQ(*resolve_data_dir(), std::filesystem::path("/srv/xdg/com.tarnholt.quillmere"));
  xdg.unset();
  EXPECT_EQ(*resolve_data_dir(), std::filesystem::path("/home/someone/.local/share/com.tarnholt.quillmere"));
  home.set("");
  auto from_passwd = resolve_data_dir();
  ASSERT_TRUE(from_passwd) << from_passwd.error().what();
  EXPECT_EQ(from_passwd->filename(), "com.tarnholt.quillmere");
  EXPECT_TRUE(from_passwd->is_absolute());
}

}  // namespace
}  // namespace qlm

#include "app/setup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "db/store.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

Mutex g_hook_lock;
std::function<void(AppState&)> g_warm_hook GUARDED_BY(g_hook_lock);

// The home folder the user database records, for a process started without HOME.
std::optional<std::string> home_from_user_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir)
    return std::nullopt;
  return std::string(found->pw_dir);
}

void apply_env_line(std::string_view raw) {
  std::string_view line = trim(raw);
  if (line.empty() || line.front() == '#') return;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string key(trim(line.substr(0, eq)));
  std::string_view value = trim(line.substr(eq + 1));
  size_t b = value.find_first_not_of('"');
  if (b == std::string_view::npos) {
    value = {};
  } else {
    value = value.substr(b, value.find_last_not_of('"') - b + 1);
  }
  // setenv cannot hold these; skipping them keeps start-up going.
  if (key.empty() || key.find('\0') != std::string::npos || value.find('\0') != std::string_view::npos) return;
  if (std::getenv(key.c_str())) return;
  ::setenv(key.c_str(), std::string(value).c_str(), 0);
}

}  // namespace

void load_env_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text || !is_valid_utf8(*text)) return;
  std::string_view t = *text;
  size_t pos = 0;
  while (pos < t.size()) {
    size_t nl = t.find('\n', pos);
    if (nl == std::string_view::npos) nl = t.size();
    std::string_view line = t.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    apply_env_line(line);
    pos = nl + 1;
  }
}

Result<std::filesystem::path> resolve_app_data_dir() {
  if (auto dir = resolve_data_dir()) return *dir;
  if (auto home = home_from_user_database())
    return std::filesystem::path(*home) / ".local" / "share" / kAppIdentifier;
  return fail("failed to resolve app data dir: no home folder is known");
}

Result<std::unique_ptr<AppState>> setup_app() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) load_env_file(cwd / ".env");
  load_env_file(std::filesystem::path(QLM_ENV_DIR) / ".." / ".env");
  auto dir = resolve_app_data_dir();
  if (!dir) return fail(std::move(dir.error()));
  if (auto r = create_dir_all(*dir, 0700); !r) return fail(std::move(r.error()));
  return open_database(*dir);
}

void set_warm_start_hook(std::function<void(AppState&)> hook) {
  MutexLock lk(g_hook_lock);
  g_warm_hook = std::move(hook);
}

void start_warm_start_thread(AppState& state) {
  std::function<void(AppState&)> hook;
  {
    MutexLock lk(g_hook_lock);
    hook = g_warm_hook;
  }
  if (!hook) return;
  try {
    std::thread([&state, hook = std::move(hook)] { hook(state); }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

}  // namespace qlm

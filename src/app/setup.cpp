#include "app/setup.hpp"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "db/store.hpp"
#include "util/paths.hpp"

namespace qlm {
namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  // Unicode white space beyond ASCII: U+00A0 and U+3000 are the ones editors leave behind.
  auto lead_ws = [&](size_t i) -> size_t {
    if (i < s.size() && is_space(static_cast<unsigned char>(s[i]))) return 1;
    if (s.compare(i, 2, "\xC2\xA0") == 0) return 2;
    if (s.compare(i, 3, "\xE3\x80\x80") == 0) return 3;
    return 0;
  };
  while (b < e) {
    size_t n = lead_ws(b);
    if (!n) break;
    b += n;
  }
  while (e > b) {
    if (is_space(static_cast<unsigned char>(s[e - 1]))) { --e; continue; }
    if (e - b >= 2 && s.compare(e - 2, 2, "\xC2\xA0") == 0) { e -= 2; continue; }
    if (e - b >= 3 && s.compare(e - 3, 3, "\xE3\x80\x80") == 0) { e -= 3; continue; }
    break;
  }
  return s.substr(b, e - b);
}

bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

std::mutex g_hook_lock;
std::function<void(AppState&)> g_warm_hook;

}  // namespace

void load_env_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text || !valid_utf8(*text)) return;
  size_t pos = 0;
  const std::string& t = *text;
  while (pos <= t.size()) {
    size_t nl = t.find('\n', pos);
    if (nl == std::string::npos) nl = t.size();
    std::string line = t.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trim(line);
    if (line.empty() || line[0] == '#') {
      if (nl == t.size()) break;
      continue;
    }
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
      std::string key = trim(line.substr(0, eq));
      std::string value = trim(line.substr(eq + 1));
      size_t b = value.find_first_not_of('"');
      if (b == std::string::npos) value.clear();
      else value = value.substr(b, value.find_last_not_of('"') - b + 1);
      // A key that cannot be an environment name is skipped rather than ending the program.
      if (!key.empty() && key.find('\0') == std::string::npos && value.find('\0') == std::string::npos &&
          !std::getenv(key.c_str())) {
        ::setenv(key.c_str(), value.c_str(), 0);
      }
    }
    if (nl == t.size()) break;
  }
}

Result<std::unique_ptr<AppState>> setup_app() {
  load_env_file(std::filesystem::current_path() / ".env");
  load_env_file(std::filesystem::path(QLM_ENV_DIR) / ".." / ".env");
  auto dir = resolve_data_dir();
  if (!dir) return fail("failed to resolve app data dir: no home folder is known");
  if (auto r = create_dir_all(*dir, 0700); !r) return fail(std::move(r.error()));
  return open_database(*dir);
}

void set_warm_start_hook(std::function<void(AppState&)> hook) {
  std::lock_guard lk(g_hook_lock);
  g_warm_hook = std::move(hook);
}

void start_warm_start_thread(AppState& state) {
  std::function<void(AppState&)> hook;
  {
    std::lock_guard lk(g_hook_lock);
    hook = g_warm_hook;
  }
  if (!hook) return;
  std::thread([&state, hook] { hook(state); }).detach();
}

}  // namespace qlm

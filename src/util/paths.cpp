#include "util/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "util/mutex.hpp"
#include "util/utf8_text.hpp"

namespace qlm {
namespace {

struct HomeFolders {
  std::optional<std::string> home, data, config, cache, state;
};

// Made on first use, so a hand-over from another file's static initializer finds it ready.
Guarded<HomeFolders>& kept_home_folders() {
  static Guarded<HomeFolders> kept;
  return kept;
}

HomeFolders home_folders() { return kept_home_folders().get(); }

}  // namespace

void set_home_folders(const Config& config) {
  kept_home_folders().set(
      {config.home, config.xdg_data_home, config.xdg_config_home, config.xdg_cache_home, config.xdg_state_home});
}

std::optional<fs::path> home_dir() {
  const std::optional<std::string> home = home_folders().home;
  if (home && !home->empty()) return fs::path(*home);
  // A process started without HOME (a service, a bare environment) still has a user.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir)
    return std::nullopt;
  return fs::path(found->pw_dir);
}

Result<fs::path> user_folder(std::string_view text) {
  constexpr const char* kNotAbsolute = "Choose a folder by its full path (starting with / or ~/)";
  if (text.find('\0') != std::string_view::npos) return fail("a path must not hold a NUL character");
  std::string folder(text);
  if (folder == "~" || folder.starts_with("~/")) {
    auto home = home_dir();
    if (!home || !home->is_absolute()) return fail("no home folder is known");
    folder = folder.size() <= 2 ? home->string() : (*home / folder.substr(2)).string();
  }
  if (folder.empty() || !fs::path(folder).is_absolute()) return fail(kNotAbsolute);
  return fs::path(folder);
}

std::optional<fs::path> xdg_base_dir(const char* var, const fs::path& under_home) {
  const HomeFolders folders = home_folders();
  const std::string_view name(var);
  const std::optional<std::string>& v = name == "XDG_DATA_HOME"     ? folders.data
                                        : name == "XDG_CONFIG_HOME" ? folders.config
                                        : name == "XDG_CACHE_HOME"  ? folders.cache
                                        : name == "XDG_STATE_HOME"  ? folders.state
                                                                    : std::optional<std::string>();
  if (v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / under_home;
}

Result<fs::path> resolve_data_dir() {
  auto base = xdg_base_dir("XDG_DATA_HOME", fs::path(".local") / "share");
  if (!base) return fail("failed to resolve app data dir: no home folder is known");
  return *base / kAppIdentifier;
}

Status create_dir_all(const fs::path& dir, unsigned mode) {
  if (dir.empty()) return {};
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(AppError::io(EEXIST));
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto r = create_dir_all(dir.parent_path(), 0777); !r) return r;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return fail(AppError::io(errno));
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(AppError::io(EEXIST));
  return {};
}

bool has_parent_step(const fs::path& p) {
  for (const auto& part : p) {
    if (part == "..") return true;
  }
  return false;
}

Result<std::optional<unsigned>> tighten_mode(const fs::path& path, unsigned mode) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<unsigned>();
    return fail(AppError::io(errno));
  }
  // chmod follows links; a link's own bits mean nothing, and what it points at is not ours.
  if (S_ISLNK(st.st_mode)) return std::optional<unsigned>();
  const unsigned old_bits = st.st_mode & 07777;
  const unsigned new_bits = old_bits & mode;
  if (new_bits == old_bits) return std::optional<unsigned>();
  if (::chmod(path.c_str(), new_bits) != 0) return fail(AppError::io(errno));
  return std::optional<unsigned>(old_bits);
}

std::optional<fs::path> child_path(const fs::path& base, const std::string& name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
  return base / name;
}

namespace {
bool ascii_alnum(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }
}  // namespace

std::string file_slug(const std::string& title) {
  std::u32string chars = decode_utf8(title);
  if (chars.size() > 32) chars.resize(32);
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) out.push_back(ascii_alnum(c) ? static_cast<char>(c) : '_');
  return out;
}

}  // namespace qlm

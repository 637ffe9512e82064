#include "util/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace qlm {

std::optional<fs::path> resolve_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / ".local" / "share" / kAppIdentifier;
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

std::optional<fs::path> child_path(const fs::path& base, const std::string& name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
  return base / name;
}

}  // namespace qlm

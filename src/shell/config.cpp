#include "shell/config.hpp"

#include <cstdlib>

namespace qlm::shell {
namespace {

// An XDG base folder: the variable when it holds an absolute path, else HOME + fallback.
std::filesystem::path xdg_home(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v && *v && std::filesystem::path(v).is_absolute()) return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / fallback;
}

}  // namespace

AppFolders app_folders(const std::filesystem::path& data_dir) {
  AppFolders f;
  f.config = data_dir;
  f.data = data_dir;
  f.local_data = data_dir;
  f.cache = xdg_home("XDG_CACHE_HOME", ".cache") / kIdentifier;
  f.log = xdg_home("XDG_STATE_HOME", ".local/state") / kIdentifier;
  return f;
}

AppContext generate_context(const std::filesystem::path& data_dir) {
  AppContext ctx;
  ctx.folders = app_folders(data_dir);
  ctx.assets = index_assets(embedded_assets());
  return ctx;
}

}  // namespace qlm::shell

#include "shell/config.hpp"

#include "util/paths.hpp"

namespace qlm::shell {
namespace {

// The identifier's folder in an XDG base folder; with no home known at all, under "/".
std::filesystem::path xdg_app_dir(const char* var, const char* under_home) {
  return xdg_base_dir(var, under_home).value_or(std::filesystem::path("/") / under_home) / kIdentifier;
}

}  // namespace

AppFolders app_folders(const std::filesystem::path& data_dir) {
  AppFolders f;
  f.config = data_dir;
  f.data = data_dir;
  f.local_data = data_dir;
  f.cache = xdg_app_dir("XDG_CACHE_HOME", ".cache");
  f.log = xdg_app_dir("XDG_STATE_HOME", ".local/state");
  return f;
}

AppContext generate_context(const std::filesystem::path& data_dir) {
  AppContext ctx;
  ctx.folders = app_folders(data_dir);
  ctx.assets = index_assets(embedded_assets());
  return ctx;
}

}  // namespace qlm::shell

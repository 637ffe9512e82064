#pragma once
// The application configuration: identity, the one window, the front-end folders the
// page may read through the file-access plugin, and the embedded asset index. Built once
// per run by generate_context (on a thread with a large stack, see startup.hpp) and then
// only read.
#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/assets.hpp"
#include "util/paths.hpp"

namespace qlm::shell {

inline constexpr const char* kProductName = "Quillmere";
inline constexpr const char* kVersion = "0.2.11";
inline constexpr const char* kIdentifier = kAppIdentifier;
inline constexpr const char* kWindowLabel = "main";
inline constexpr const char* kWindowStateFile = ".window-state.json";

struct WindowConfig {
  std::string label = kWindowLabel;
  std::string title = kProductName;
  int width = 1280;
  int height = 860;
  int min_width = 960;
  int min_height = 640;
};

// The application's folders. The configuration, data and local-data folders are all the
// data folder (the window-state file lies beside studio.db); the cache and log folders are
// the identifier's folders in the XDG cache and state homes.
struct AppFolders {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path local_data;
  std::filesystem::path cache;
  std::filesystem::path log;
};

struct AppContext {
  WindowConfig window;
  AppFolders folders;
  AssetTable assets;
};

// The folders for a data folder and the current environment (XDG_CACHE_HOME and
// XDG_STATE_HOME, else the home folder as util/paths finds it).
AppFolders app_folders(const std::filesystem::path& data_dir);

// Builds the whole configuration; cannot fail.
AppContext generate_context(const std::filesystem::path& data_dir);

}  // namespace qlm::shell

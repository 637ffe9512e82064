#pragma once
// The window's place and size between runs: ".window-state.json" in the configuration
// folder, one member per window label. Read once at start, written once at exit.
#include <filesystem>
#include <map>
#include <string>

#include "util/error.hpp"

namespace qlm::shell {

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  int prev_x = 0;
  int prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState>;

// The saved states; a missing, unreadable or malformed file gives none. A member that
// is not a well-formed record is skipped.
WindowStates read_window_states(const std::filesystem::path& file);

// Writes the whole map, creating the folder when it is missing.
Status write_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace qlm::shell

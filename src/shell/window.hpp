#pragma once
// The desktop window: GTK 3 with a WebKitGTK view that shows the page of the loopback
// server. It lives in a module of its own (libqlm_window.so among the program's private
// files, see util/tools.hpp; built from src/shell/window/) that is loaded only when a
// window is wanted: linking WebKit
// costs every process about a quarter of a second at start, which --serve, `invoke`, the
// tests and the benchmarks should not pay. The module uses nothing of the core but what
// these options hand it.
// Everything runs on the main thread (the GTK loop) except the hooks, which any thread
// may call: they hand their work to the GTK loop and wait for it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "shell/config.hpp"
#include "shell/plugins.hpp"
#include "shell/window_state.hpp"
#include "util/json.hpp"

namespace qlm::shell {

inline constexpr const char* kWindowModuleFile = "libqlm_window.so";
inline constexpr const char* kWindowModuleEntry = "qlm_window_module";

struct DesktopWindow;

struct WindowOptions {
  WindowConfig config;
  std::filesystem::path web_data_dir;   // the page's storage, kept between runs
  std::filesystem::path web_cache_dir;
  std::optional<WindowState> saved;     // the place and size of the last run
  std::string icon_png;                 // the window's icon: the brand mark as a PNG
  bool automation = false;              // WebKitWebDriver may drive the view
  // Sends an event to the page ("file-drop" with the dropped paths).
  std::function<void(const std::string& name, const Json& payload)> emit;
  // The link opener's rule for addresses that leave the window.
  std::function<bool(std::string_view url)> link_allowed;
};

struct WindowModule {
  // Opens the display; false when there is none. The process's locale follows the desktop's
  // language from here on, but for LC_NUMERIC, which stays "C".
  bool (*open_display)(int* argc, char*** argv);
  // Creates and shows the main window at its saved place and size (else the configured
  // size). REQUIRES: open_display succeeded; main thread. Never freed: the process ends.
  DesktopWindow* (*create_window)(const WindowOptions& options);
  // Native boxes, pickers and link opening for the server's plugin operations.
  DesktopHooks (*desktop_hooks)(DesktopWindow& window);
  void (*load_start_url)(DesktopWindow& window, const std::string& url);
  // Runs the GTK loop until the window closes or SIGINT/SIGTERM arrives; answers the
  // exit code and the window's state at that moment.
  int (*run_window_loop)(DesktopWindow& window, WindowState& final_state);
};

// Loads the module from the private files folder; fails with the reason (module missing, a
// library it needs missing).
Result<const WindowModule*> load_window_module();

}  // namespace qlm::shell

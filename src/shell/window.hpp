#pragma once
// The desktop window: GTK 3 with a WebKitGTK view that shows the page of the loopback
// server. Everything here runs on the main thread (the GTK loop) except the hooks, which
// any thread may call: they hand their work to the GTK loop and wait for it.
#include <filesystem>
#include <memory>
#include <string>

#include "shell/config.hpp"
#include "shell/plugins.hpp"

namespace qlm::shell {

struct DesktopWindow;
struct DesktopWindowDeleter {
  void operator()(DesktopWindow* w) const;
};
using WindowPtr = std::unique_ptr<DesktopWindow, DesktopWindowDeleter>;

struct WindowOptions {
  const AppContext* context = nullptr;
  std::filesystem::path data_dir;  // web storage lives under it; the window state beside studio.db
  bool automation = false;         // WebKitWebDriver may drive the view
};

// Opens the display (GTK); false when there is none.
bool open_display(int* argc, char*** argv);

// Creates and shows the main window at its saved place and size (else the configured
// size). REQUIRES: open_display succeeded; main thread.
WindowPtr create_window(const WindowOptions& options);

// Native boxes, pickers and link opening for the server's plugin operations.
DesktopHooks desktop_hooks(DesktopWindow& window);

// Loads the start address; the server's origin is the only one the page comes from.
void load_start_url(DesktopWindow& window, const std::string& url);

// Runs the GTK loop until the window closes, or SIGINT/SIGTERM arrives, then writes the
// window state. Answers the exit code.
int run_window_loop(DesktopWindow& window);

}  // namespace qlm::shell

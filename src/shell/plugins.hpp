#pragma once
// The shell and plugin operations the page calls as POST /plugin/PLUGIN/OP with a JSON
// object of arguments, judged by the grant (permissions.hpp) before anything runs:
//   dialog:message  {message, title?, kind?}          -> null at once (nobody waits for the box)
//   dialog:confirm  {message, title?, kind?}          -> true for OK, false for Cancel
//   dialog:open     {multiple?, directory?, title?, filters?: [{name, extensions}]}
//                   (or the same under "options")     -> path, [paths] (multiple) or null
//   opener:open_url {url}    the four link patterns   -> null
//   shell:open      {path}   the shell's own pattern  -> null
//   fs:exists       {path}   inside the app folders   -> true/false
//   fs:read_text_file {path}                          -> the file's text
//   fs:read_dir     {path}                            -> [{name, is_directory, is_file, is_symlink}]
// Without a window (--serve) the dialog, opener and shell operations answer 501, so the
// page falls back to its own path box, confirm and window.open.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "shell/config.hpp"
#include "util/json.hpp"

namespace qlm::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::string title;
  std::vector<FileFilter> filters;
};

// What only the desktop window can do. Each is called from a server thread and may block
// until the user answers.
struct DesktopHooks {
  std::function<void(const std::string& message, const std::string& title, const std::string& kind)> message;
  std::function<bool(const std::string& message, const std::string& title, const std::string& kind)> confirm;
  // Answers the chosen path, the list of paths (multiple) or null for Cancel.
  std::function<Json(const OpenDialogOptions& options)> open_dialog;
  // Opens an address with the system's default application.
  std::function<Status(const std::string& uri)> open_uri;
};

struct PluginReply {
  int status = 200;
  std::string body;  // JSON text: the answer, or the refusal/error as a JSON string
};

// Judges and runs one operation. `hooks` is null without a window.
PluginReply call_plugin(const DesktopHooks* hooks, const AppFolders& folders, std::string_view plugin,
                        std::string_view op, const std::string& body);

}  // namespace qlm::shell

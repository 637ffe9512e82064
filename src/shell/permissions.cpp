#include "shell/permissions.hpp"

#include <algorithm>
#include <cctype>

#include "util/paths.hpp"

namespace qlm::shell {
namespace {

// The grant of window "main": the default sets of the shell's core (window and web-view
// queries, maximise toggling, paths, events, app identity, resources), of the dialog,
// file-access (read-only, inside the application folders) and link-opener plugins, and
// the shell plugin's open. Nothing that writes files, changes or creates windows, starts
// processes, or touches the window-state plugin.
constexpr std::string_view kGranted[] = {
    "window:inner_size", "window:outer_size", "window:inner_position", "window:outer_position",
    "window:scale_factor", "window:is_fullscreen", "window:is_minimized", "window:is_maximized",
    "window:is_focused", "window:is_decorated", "window:is_resizable", "window:is_visible",
    "window:title", "window:theme", "window:current_monitor", "window:primary_monitor",
    "window:available_monitors", "window:cursor_position", "window:toggle_maximize",
    "webview:get_all_webviews", "webview:webview_position", "webview:webview_size",
    "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname",
    "path:extname", "path:basename", "path:is_absolute",
    "event:listen", "event:unlisten", "event:emit", "event:emit_to",
    "app:version", "app:name", "app:identifier", "resources:close",
    "dialog:message", "dialog:ask", "dialog:confirm", "dialog:open", "dialog:save",
    "fs:exists", "fs:read_dir", "fs:read_file", "fs:read_text_file", "fs:stat", "fs:lstat",
    "fs:mkdir",
    "opener:open_url", "opener:reveal_item_in_dir",
    "shell:open",
};

bool is_word_byte(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

}  // namespace

bool operation_granted(std::string_view plugin, std::string_view op) {
  std::string id = std::string(plugin) + ":" + std::string(op);
  return std::find(std::begin(kGranted), std::end(kGranted), id) != std::end(kGranted);
}

std::string operation_refusal(std::string_view plugin, std::string_view op) {
  return std::string(plugin) + ":" + std::string(op) + " not allowed: the window's permissions do not grant it";
}

bool link_allowed(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

std::string link_refusal(std::string_view url) {
  return "Opening " + std::string(url) + " is not allowed: only mailto:, tel:, http:// and https:// links open";
}

bool shell_open_allowed(std::string_view target) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!target.starts_with(prefix)) continue;
    std::string_view rest = target.substr(prefix.size());
    // \w+ then .+ without an end anchor: one word character, then any one character
    // that is not a line break.
    return rest.size() >= 2 && is_word_byte(static_cast<unsigned char>(rest[0])) && rest[1] != '\n';
  }
  return false;
}

namespace {

bool lexically_within(const std::filesystem::path& p, std::filesystem::path folder) {
  if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
  auto rel = p.lexically_relative(folder);
  return !rel.empty() && !has_parent_step(rel);
}

// The kernel's own trees: their files are not the user's data and some never end.
bool in_kernel_tree(const std::filesystem::path& real) {
  for (const char* root : {"/proc", "/sys", "/dev"}) {
    if (real == root || lexically_within(real, root)) return true;
  }
  return false;
}

}  // namespace

bool path_in_scope(const AppFolders& folders, const std::filesystem::path& path) {
  if (!path.is_absolute() || has_parent_step(path)) return false;
  std::filesystem::path p = path.lexically_normal();
  // The path as written and the file it leads to must both lie inside: a link in the
  // data folder may point anywhere. The folders are resolved too, so a home reached
  // through a link still holds its own files.
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(p, ec);
  if (ec || in_kernel_tree(real)) return false;
  bool written_inside = false, real_inside = false;
  for (const auto* folder : {&folders.config, &folders.data, &folders.local_data, &folders.cache, &folders.log}) {
    if (folder->empty()) continue;
    std::filesystem::path f = folder->lexically_normal();
    if (lexically_within(p, f)) written_inside = true;
    std::error_code fec;
    std::filesystem::path real_f = std::filesystem::weakly_canonical(f, fec);
    if (!fec && lexically_within(real, real_f)) real_inside = true;
  }
  return written_inside && real_inside;
}

std::string path_refusal(const std::filesystem::path& path) {
  return "Access to " + path.string() + " is not allowed: it is outside the application's folders";
}

}  // namespace qlm::shell

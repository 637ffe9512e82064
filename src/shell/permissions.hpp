#pragma once
// What the page in window "main" may call besides the program's own commands (which are
// never checked): the grant is fixed when the program is built. An operation is named
// "plugin:op" ("dialog:confirm", "fs:write_text_file", ...). Refusals are sentences that
// name the operation, the path or the link.
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/config.hpp"

namespace qlm::shell {

// True when the grant covers the operation.
bool operation_granted(std::string_view plugin, std::string_view op);
std::string operation_refusal(std::string_view plugin, std::string_view op);

// The link opener's scope: "mailto:*", "tel:*", "http://*", "https://*".
bool link_allowed(std::string_view url);
std::string link_refusal(std::string_view url);

// The shell plugin's own rule for its open operation:
// ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool shell_open_allowed(std::string_view target);

// The file-access scope: each of the five application folders itself, and everything
// below it. The path must be absolute and hold no parent step, and the file it leads to
// once its links are resolved must lie inside too (never under /proc, /sys or /dev).
bool path_in_scope(const AppFolders& folders, const std::filesystem::path& path);
std::string path_refusal(const std::filesystem::path& path);

}  // namespace qlm::shell

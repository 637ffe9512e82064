#pragma once
// Showing files and folders to the user: the desktop's default application for a path, or
// the file manager with the item selected. Programs are started with argument lists only.
#include <filesystem>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace qlm::platform {

// Starts `gio open PATH` (else `xdg-open PATH`) with the absolute path and waits up to 3 s
// for its verdict: a launcher that fails answers "PATH could not be opened: " and its own
// complaint (e.g. no application for folders); one still running has handed over to an
// application and counts as opened. Fails with Io when neither launcher can start.
Status open_path(const std::string& path);

// Asks the file manager to show the item selected (org.freedesktop.FileManager1.ShowItems
// through `gdbus call`); when that call fails, opens the item's parent folder instead.
Status reveal_path(const std::string& path);

// What the page may have shown: nothing at the path fails with "Path does not exist".
// With `reveal` the item is shown selected in its folder (reveal_path), whatever it is.
// Otherwise a folder is opened (open_path) wherever it is, and a file only when, its links
// resolved, it is a regular file no one may execute inside one of `file_folders` (the
// folders the studio writes into); anything else is refused and nothing is started.
Status show_path(const std::string& path, bool reveal, const std::vector<std::filesystem::path>& file_folders);

// The file:// URI of an absolute path, every byte outside [A-Za-z0-9-._~/] percent-encoded.
std::string file_uri(const std::string& absolute_path);

}  // namespace qlm::platform

#pragma once
// Paths: the data folder, folder creation with the system's own error, and names from
// outside input kept inside the folder they belong to.
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace qlm {

namespace fs = std::filesystem;

inline constexpr const char* kAppIdentifier = "com.tarnholt.quillmere";

// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>; nullopt when no home is known.
std::optional<fs::path> resolve_data_dir();

// Creates the folder and its missing parents with the given mode (before the umask);
// an existing folder is fine. Fails with the system's text (Io).
Status create_dir_all(const fs::path& dir, unsigned mode = 0777);

// The path of `name` inside `base`, refused (nullopt) when the name is empty, absolute,
// or holds a parent step or a separator that would leave the folder.
std::optional<fs::path> child_path(const fs::path& base, const std::string& name);

// True when `p` (lexically normalised) has no ".." component.
bool has_parent_step(const fs::path& p);

}  // namespace qlm

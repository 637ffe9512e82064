#pragma once
// Paths: the data folder, folder creation with the system's own error, and names from
// outside input kept inside the folder they belong to.
#include <filesystem>
#include <optional>
#include <string>

#include "util/config.hpp"
#include "util/error.hpp"

namespace qlm {

namespace fs = std::filesystem;

inline constexpr const char* kAppIdentifier = "com.tarnholt.quillmere";

// The store's file in the data folder, and the endings of the files SQLite keeps beside it
// (the empty ending is the store itself).
inline constexpr const char* kStoreFileName = "studio.db";
inline constexpr const char* kStoreFileEndings[] = {"", "-wal", "-shm", "-journal"};

// HOME and the XDG base folders the functions below use are the configuration's, handed
// over once at start-up (app/setup hand_out_config); until then none is set.
void set_home_folders(const Config& config);

// The user's home folder: $HOME when set and not empty, else the user database's entry
// for this user; nullopt when neither knows one.
std::optional<fs::path> home_dir();

// An XDG base folder: $<var> (XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME or
// XDG_STATE_HOME) when set, not empty and absolute (a relative value is ignored, as the XDG
// rules say), else <home>/<under_home>; nullopt when no home is known.
std::optional<fs::path> xdg_base_dir(const char* var, const fs::path& under_home);

// The data folder every part of the program uses: <XDG data home>/<identifier>, the data
// home being $XDG_DATA_HOME or <home>/.local/share (xdg_base_dir). Fails with
// "failed to resolve app data dir: no home folder is known".
Result<fs::path> resolve_data_dir();

// A folder as the user typed it: a leading "~" (alone or before "/") becomes the home
// folder; the result must then be absolute. Fails with "Choose a folder by its full path
// (starting with / or ~/)" for an empty, blank or relative text, and with "no home
// folder is known" for "~" without one.
Result<fs::path> user_folder(std::string_view text);

// Creates the folder and its missing parents with the given mode (before the umask);
// an existing folder is fine. Fails with the system's text (Io).
Status create_dir_all(const fs::path& dir, unsigned mode = 0777);

// The path of `name` inside `base`, refused (nullopt) when the name is empty, absolute,
// or holds a parent step or a separator that would leave the folder.
std::optional<fs::path> child_path(const fs::path& base, const std::string& name);

// True when `p` (lexically normalised) has no ".." component.
bool has_parent_step(const fs::path& p);

// Takes away the permission bits of `path` that `mode` does not hold (never adds one, never
// acts through a symbolic link). Answers the old bits when they changed, nullopt when
// nothing needed changing or nothing is there; Io with the system's text when chmod fails.
Result<std::optional<unsigned>> tighten_mode(const fs::path& path, unsigned mode);

// A file-name part from a title: its first 32 characters, ASCII letters and digits kept,
// every other character (non-ASCII letters too) replaced by "_".
std::string file_slug(const std::string& title);

}  // namespace qlm

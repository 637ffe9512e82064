#pragma once
// Finding what the studio runs. Outside tools: a copy shipped beside the executable (plain
// name, or the name with the build's target triple after a hyphen; a development build also
// tries the checkout's src/binaries), then the search path,
// with a QLM_* variable naming a file first where a tool has one. The program's own private
// files (the window module, the voice-engine server, the normalisation script) live in one
// folder found from the executable, the same in the build tree and after installation.
// Nothing here fails: a tool not found is absent (or, for ffmpeg/ffprobe, the bare name),
// and the failure shows when the caller starts it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/config.hpp"

namespace qlm {

namespace fs = std::filesystem;

// The search path and the override variables the lookups below use are the configuration's
// (PATH, Config::tool_overrides), handed over once at start-up, before any lookup
// (app/setup hand_out_config). Until then there is no search path and no override.
void set_tool_search(const Config& config);
// The search path kept, as set (for a child's own PATH).
std::optional<std::string> tool_search_path();
// The kept value of one override variable ("QLM_FFMPEG"), as set; absent when unset.
std::optional<std::string> tool_override(std::string_view variable);

// The target triple of this build, which the shipped tool copies carry after a hyphen
// ("x86_64-unknown-linux-gnu").
std::string_view tool_target_triple();

// The folder holding the running executable; nullopt when the system cannot tell (errno
// then says why).
std::optional<fs::path> executable_dir();

// The folder of the program's private files: <exe dir>/../lib/quillmere. The build tree
// mirrors the installed layout (bin/ beside lib/quillmere/), so this holds for both.
// nullopt when the executable's folder is unknown.
std::optional<fs::path> private_files_dir();
// One private file by name: private_files_dir() / NAME, or the bare name when the folder
// is unknown (so the failure shows when it is opened).
fs::path private_file(const std::string& name);

// The checkout's `src` folder in a development build (QLM_DEVELOPMENT_ENV, the build that
// also loads the checkout's .env); its `binaries` sub-folder holds suffixed tool copies.
// nullopt in a build made for installing: an installed program built from a checkout in a
// shared folder (/tmp) must never run or read what another user places there. The
// program's private files are never looked up from here.
std::optional<fs::path> build_folder();

// A candidate counts only when it is a regular file after following links (execute
// permission is not tested).
bool is_regular_file_followed(const fs::path& p);

// The shipped copy of a tool: <exe dir>/NAME, <exe dir>/NAME-TRIPLE, then, in a development
// build only, <build folder>/binaries/NAME-TRIPLE.
std::optional<fs::path> find_app_binary(const std::string& name);
// The same with the two folders given (for tests); no development folder: none is tried.
std::optional<fs::path> find_app_binary_in(const std::optional<fs::path>& exe_dir,
                                           const std::optional<fs::path>& build_binaries, const std::string& name);

// What a PATH candidate must be: the studio's tools count as found when they are regular
// files (a missing execute bit then shows when the tool is started); a program started by
// name must also be executable, as the shell's own lookup would have it.
enum class PathMatch { RegularFile, Executable };

// The first PATH entry that, joined with the name, is a regular file (and executable when
// asked). An empty entry is skipped: it would make a file in the current folder a tool.
// No PATH: nothing found. The PATH is the one set_tool_search kept.
std::optional<fs::path> search_path(const std::string& name, PathMatch match = PathMatch::RegularFile);
// The same over a given PATH value.
std::optional<fs::path> search_path_in(std::string_view path_value, const std::string& name,
                                       PathMatch match = PathMatch::RegularFile);

// A tool without an override of its own: the shipped copy, else the search path.
std::optional<fs::path> find_tool(const std::string& name);

// The process-wide ffmpeg / ffprobe paths, computed once (QLM_FFMPEG / QLM_FFPROBE when
// they name a regular file, else the shipped copy, else the search path, else the bare
// name) and fixed for the life of the process. Thread-safe.
const fs::path& init_ffmpeg_path();
const fs::path& init_ffprobe_path();
// The lookup behind them, uncached (for tests and for callers that must see changes).
fs::path resolve_tool_path(const char* env_var, const std::string& name);

// The speech-recognition tool: QLM_WHISPER (valid UTF-8, a regular file), else the
// shipped whisper-cli, else whisper-cli or whisper-cpp on PATH. Computed on every call.
std::optional<fs::path> find_whisper_binary();

// True when the path lies (component-wise) inside the executable's folder or, in a
// development build, inside the build folder's `binaries`.
bool is_bundled_binary(const fs::path& p);
bool is_bundled_binary_in(const fs::path& p, const std::optional<fs::path>& exe_dir,
                          const std::optional<fs::path>& build_binaries);

}  // namespace qlm

/*
 * Locates executables and private files by trying candidate paths in a fixed order and taking the
 * first that is a regular file. The search path and overrides come from one mutex-guarded store
 * that set_tool_search fills; the executable's folder is asked of the system on each call. The
 * functions ending in `_in` take their folders or path value as arguments, and the ones without it
 * supply the real values. The ffmpeg and ffprobe paths are kept after their first lookup, so the
 * store must be filled before that.
 */
#include "util/tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "util/mutex.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

// Made on first use, so a hand-over from another file's static initializer finds it ready.
struct ToolSearch {
  // Guards both fields below; the accessors return copies, so no caller holds a reference into the
  // store once the lock is released.
  Mutex lock;
  std::optional<std::string> path GUARDED_BY(lock);
  std::map<std::string, std::string, std::less<>> overrides GUARDED_BY(lock);
};

ToolSearch& kept_search() {
  static ToolSearch search;
  return search;
}

std::string suffixed(const std::string& name) { return name + "-" + std::string(tool_target_triple()); }

std::optional<fs::path> build_binaries() {
  if (auto folder = build_folder()) return *folder / "binaries";
  return std::nullopt;
}

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    std::string s = c.string();
    // A path with a trailing slash iterates with an empty last component; dropping it makes
    // "/opt/app/" and "/opt/app" compare alike.
    if (!s.empty()) out.push_back(s);
  }
  return out;
}

// Comparing whole components rather than characters keeps "/opt/app" from counting as a prefix of
// "/opt/application". Equal paths count as a prefix too.
bool is_component_prefix(const fs::path& base, const fs::path& p) {
  auto b = components(base);
  auto c = components(p);
  if (b.size() > c.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] != c[i]) return false;
  return true;
}

}  // namespace

std::string_view tool_target_triple() {
#if defined(__x86_64__)
  return "x86_64-unknown-linux-gnu";
#elif defined(__aarch64__)
  return "aarch64-unknown-linux-gnu";
#else
#error "no target triple known for this architecture"
#endif
}

std::optional<fs::path> executable_dir() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return std::nullopt;
  // readlink writes no terminating NUL and reports the length instead, so the buffer is cut to
  // what was written.
  buf.resize(static_cast<size_t>(n));
  fs::path exe(buf);
  if (!exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<fs::path> private_files_dir() {
  auto exe = executable_dir();
  if (!exe) return std::nullopt;
  // The executable sits in bin/; "../lib" is taken literally rather than from the
  // distribution's library folder, so the rule reads the same under every prefix.
  return exe->parent_path() / "lib" / "quillmere";
}

fs::path private_file(const std::string& name) {
  if (auto dir = private_files_dir()) return *dir / name;
  return fs::path(name);
}

// The build folder stands where the development checkout keeps its `binaries`: the source
// tree's `src` folder. Only a development build knows the checkout at all.
std::optional<fs::path> build_folder() {
#ifdef QLM_SOURCE_DIR
  return fs::path(QLM_SOURCE_DIR) / "src";
#else
  return std::nullopt;
#endif
}

bool is_regular_file_followed(const fs::path& p) {
  struct stat st{};
  // stat, unlike lstat, follows links, so a link to a regular file counts, while a dangling link
  // or a folder does not.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The plain name wins over the suffixed one, and the executable's folder over the development
// folder. Either folder may be absent, and its candidates are then left out.
std::optional<fs::path> find_app_binary_in(const std::optional<fs::path>& exe_dir,
                                           const std::optional<fs::path>& binaries, const std::string& name) {
  if (exe_dir) {
    if (auto plain = *exe_dir / name; is_regular_file_followed(plain)) return plain;
    if (auto suff = *exe_dir / suffixed(name); is_regular_file_followed(suff)) return suff;
  }
  if (!binaries) return std::nullopt;
  if (auto dev = *binaries / suffixed(name); is_regular_file_followed(dev)) return dev;
  return std::nullopt;
}

std::optional<fs::path> find_app_binary(const std::string& name) {
  return find_app_binary_in(executable_dir(), build_binaries(), name);
}

std::optional<fs::path> search_path_in(std::string_view path_value, const std::string& name, PathMatch match) {
  size_t start = 0;
  // start moves to one past each colon, and to size + 1 after the last entry, which ends the loop.
  // For "/a::/b" the entries are "/a", an empty one that is skipped, and "/b".
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view entry = path_value.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    fs::path cand = fs::path(std::string(entry)) / name;
    if (!is_regular_file_followed(cand)) continue;
    // A file without execute permission does not end the search: a later entry may still hold one
    // that can be run.
    if (match == PathMatch::Executable && ::access(cand.c_str(), X_OK) != 0) continue;
    return cand;
  }
  return std::nullopt;
}

// Replaces the search path and all overrides under one lock, so nothing from an earlier call
// survives. Paths already kept by init_ffmpeg_path and init_ffprobe_path do not change.
void set_tool_search(const Config& config) {
  ToolSearch& s = kept_search();
  MutexLock lk(s.lock);
  s.path = config.path;
  s.overrides = {config.tool_overrides.begin(), config.tool_overrides.end()};
}

std::optional<std::string> tool_search_path() {
  ToolSearch& s = kept_search();
  MutexLock lk(s.lock);
  return s.path;
}

std::optional<std::string> tool_override(std::string_view variable) {
  ToolSearch& s = kept_search();
  MutexLock lk(s.lock);
  // The map's transparent comparison (std::less<>) lets a string_view be looked up without
  // building a std::string.
  auto it = s.overrides.find(variable);
  if (it == s.overrides.end()) return std::nullopt;
  return it->second;
}

std::optional<fs::path> search_path(const std::string& name, PathMatch match) {
  // Works on a copy of the path, so the store's lock is not held while the file system is
  // searched.
  const std::optional<std::string> path = tool_search_path();
  if (!path) return std::nullopt;
  return search_path_in(*path, name, match);
}

std::optional<fs::path> find_tool(const std::string& name) {
  if (auto shipped = find_app_binary(name)) return shipped;
  return search_path(name);
}

fs::path resolve_tool_path(const char* env_var, const std::string& name) {
  // An override that does not name a regular file is passed over silently, and the ordinary lookup
  // goes on.
  if (auto v = tool_override(env_var); v && is_regular_file_followed(*v)) return fs::path(*v);
  if (auto found = find_tool(name)) return *found;
  // The bare name leaves the result usable as a command; nothing has been found at this point.
  return fs::path(name);
}

// call_once makes concurrent first callers wait until the value is set, so the returned reference
// can be read without a lock. The first call fixes the result: overrides handed over later have no
// effect here.
const fs::path& init_ffmpeg_path() {
  static std::once_flag once;
  static fs::path value;
  std::call_once(once, [] { value = resolve_tool_path("QLM_FFMPEG", "ffmpeg"); });
  return value;
}

const fs::path& init_ffprobe_path() {
  static std::once_flag once;
  static fs::path value;
  std::call_once(once, [] { value = resolve_tool_path("QLM_FFPROBE", "ffprobe"); });
  return value;
}

std::optional<fs::path> find_whisper_binary() {
  if (auto v = tool_override("QLM_WHISPER"); v && is_valid_utf8(*v) && is_regular_file_followed(*v))
    return fs::path(*v);
  if (auto p = find_tool("whisper-cli")) return p;
  // The second name is looked for on the search path only, not among the shipped copies, and only
  // after whisper-cli was found in neither place.
  return search_path("whisper-cpp");
}

// Compares path text alone and does not touch the disk, so the file need not exist. An absent
// folder contains nothing.
bool is_bundled_binary_in(const fs::path& p, const std::optional<fs::path>& exe_dir,
                          const std::optional<fs::path>& binaries) {
  if (exe_dir && is_component_prefix(*exe_dir, p)) return true;
  return binaries && is_component_prefix(*binaries, p);
}

bool is_bundled_binary(const fs::path& p) { return is_bundled_binary_in(p, executable_dir(), build_binaries()); }

}  // namespace qlm

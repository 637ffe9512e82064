#include "app/setup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "db/store.hpp"
#include "tts/engine_handle.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/paths.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

// A settings file of a few lines; anything bigger is not one.
constexpr uint64_t kEnvFileCap = 1 << 20;

}  // namespace

bool studio_env_key(std::string_view key) {
  // The engine secret is only ever handed over by whoever started the engine.
  if (key == "QLM_ENGINE_SECRET") return false;
  return key.starts_with("QLM_") || key.starts_with("HELVANER_") || key == "HELVANE_API_KEY" ||
         key == "SPDLOG_LEVEL" || key == "NO_COLOR";
}

bool names_program_or_address(std::string_view key) {
  static constexpr std::string_view kPrograms[] = {"QLM_FFMPEG",    "QLM_FFPROBE",        "QLM_WHISPER",
                                                   "QLM_LLAMA_CLI", "QLM_SIDECAR_PYTHON", "QLM_PORTABLE_PYTHON_SHA256"};
  for (std::string_view p : kPrograms)
    if (key == p) return true;
  return key.ends_with("_URL");
}

namespace {

// One KEY=VALUE line; answers the key when it was left out by the rules of `origin`.
std::optional<std::string> apply_env_line(std::string_view raw, EnvFileOrigin origin) {
  std::string_view line = unicode_trim(raw);
  if (line.empty() || line.front() == '#') return std::nullopt;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string key(unicode_trim(line.substr(0, eq)));
  std::string_view value = unicode_trim(line.substr(eq + 1));
  size_t b = value.find_first_not_of('"');
  if (b == std::string_view::npos) {
    value = {};
  } else {
    value = value.substr(b, value.find_last_not_of('"') - b + 1);
  }
  // setenv cannot hold these; skipping them keeps start-up going.
  if (key.empty() || key.find('\0') != std::string::npos || value.find('\0') != std::string_view::npos)
    return std::nullopt;
  // A file in whatever folder the studio was started from must not choose the programs it
  // runs, the addresses it talks to, or anything for the programs it starts.
  if (!studio_env_key(key)) return key;
  if (origin != EnvFileOrigin::Development && names_program_or_address(key)) return key;
  // A variable already set, even to the empty text, is kept (no overwrite).
  ::setenv(key.c_str(), std::string(value).c_str(), 0);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> load_env_file(const std::filesystem::path& path, EnvFileOrigin origin) {
  // The owner and mode are judged on the file that is read: it is read through the
  // descriptor they were taken from.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return {};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (st.st_uid != ::geteuid())
    return {"ignored the environment file " + path.string() + ": it belongs to another user"};
  if (st.st_mode & S_IWOTH) return {"ignored the environment file " + path.string() + ": other users can write it"};
  auto text = read_file("/proc/self/fd/" + std::to_string(fd.get()), kEnvFileCap);
  if (!text || !is_valid_utf8(*text)) return {};
  std::vector<std::string> notes;
  for (std::string_view line : text_lines(*text)) {
    if (auto left_out = apply_env_line(line, origin)) {
      const bool own = studio_env_key(*left_out);
      notes.push_back("ignored " + *left_out + " in " + path.string() +
                      (own ? ": a program or an address is taken only from the environment or the build's own .env"
                           : ": not one of the studio's own settings"));
    }
  }
  return notes;
}

std::vector<std::string> load_development_env() {
  std::vector<std::string> notes;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) notes = load_env_file(cwd / ".env", EnvFileOrigin::WorkingFolder);
#ifdef QLM_ENV_DIR
  // A development build: the .env of the checkout it was built from.
  for (auto& n : load_env_file(std::filesystem::path(QLM_ENV_DIR) / ".." / ".env", EnvFileOrigin::Development))
    notes.push_back(std::move(n));
#endif
  return notes;
}

void hand_out_config(const Config& config) {
  set_tool_search(config);
  set_home_folders(config);
  set_temp_folder_base(config);
  set_audio_tool_timeout_limit(config);
}

Result<std::unique_ptr<AppState>> setup_app(const Config& config) {
  auto dir = resolve_data_dir();
  if (!dir) return fail(std::move(dir.error()));
  if (auto r = create_dir_all(*dir, 0700); !r) return fail(std::move(r.error()));
  auto state = open_app_state(*dir, config);
  if (state) {
    sweep_project_working_files(*dir);
    sweep_export_working_folders((*state)->settings_copy().output_dir);
  }
  return state;
}

void sweep_export_working_folders(const std::filesystem::path& output_dir) {
  if (output_dir.empty()) return;
  sweep_stale_working_files(output_dir);
  std::error_code ec;
  std::filesystem::directory_iterator it(output_dir, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code e2;
    if (it->symlink_status(e2).type() != std::filesystem::file_type::directory || e2) continue;
    sweep_stale_working_files(it->path());
  }
}

void sweep_project_working_files(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(data_dir / "projects", ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::error_code e2;
    if (!it->is_directory(e2) || e2 || it->is_symlink(e2)) continue;
    for (const char* sub : {"", "masters", "audio"}) sweep_stale_working_files(it->path() / sub);
  }
}

void start_warm_start_thread(AppState& state, std::function<void(AppState&)> work) {
  if (!work) return;
  try {
    std::thread([&state, work = std::move(work)] { work(state); }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

}  // namespace qlm

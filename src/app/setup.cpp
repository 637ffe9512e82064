#include "app/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "db/store.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

// A settings file of a few lines; anything bigger is not one.
constexpr uint64_t kEnvFileCap = 1 << 20;


void apply_env_line(std::string_view raw) {
  std::string_view line = unicode_trim(raw);
  if (line.empty() || line.front() == '#') return;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string key(unicode_trim(line.substr(0, eq)));
  std::string_view value = unicode_trim(line.substr(eq + 1));
  size_t b = value.find_first_not_of('"');
  if (b == std::string_view::npos) {
    value = {};
  } else {
    value = value.substr(b, value.find_last_not_of('"') - b + 1);
  }
  // setenv cannot hold these; skipping them keeps start-up going.
  if (key.empty() || key.find('\0') != std::string::npos || value.find('\0') != std::string_view::npos) return;
  // A variable already set, even to the empty text, is kept (no overwrite).
  ::setenv(key.c_str(), std::string(value).c_str(), 0);
}

}  // namespace

void load_env_file(const std::filesystem::path& path) {
  auto text = read_file(path, kEnvFileCap);
  if (!text || !is_valid_utf8(*text)) return;
  for (std::string_view line : text_lines(*text)) apply_env_line(line);
}

void load_development_env() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) load_env_file(cwd / ".env");
#ifdef QLM_ENV_DIR
  // A development build: the .env of the checkout it was built from.
  load_env_file(std::filesystem::path(QLM_ENV_DIR) / ".." / ".env");
#endif
}

void hand_out_config(const Config& config) {
  set_tool_search(config);
  set_home_folders(config);
  set_temp_folder_base(config);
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

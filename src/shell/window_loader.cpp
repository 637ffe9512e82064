#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "shell/window.hpp"
#include "util/tools.hpp"

namespace qlm::shell {

Result<const WindowModule*> load_window_module() {
  auto dir = private_files_dir();
  if (!dir) return fail("cannot find the program's own folder: " + std::string(std::strerror(errno)));
  const std::filesystem::path path = *dir / kWindowModuleFile;
  // Kept loaded for the life of the process: the hooks it hands out live as long.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(why ? why : ("cannot load " + path.string()));
  }
  using Entry = const WindowModule* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kWindowModuleEntry));
  if (!entry) return fail(path.string() + " has no window entry point");
  return entry();
}

}  // namespace qlm::shell

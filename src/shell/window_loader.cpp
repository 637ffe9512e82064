#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "shell/window.hpp"

namespace qlm::shell {

Result<const WindowModule*> load_window_module() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the program's own folder: " + ec.message());
  auto path = exe.parent_path() / kWindowModuleFile;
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

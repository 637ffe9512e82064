#include "platform/opener.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "util/process.hpp"
#include "util/tools.hpp"

extern char** environ;

namespace qlm::platform {
namespace {

namespace fs = std::filesystem;

// Starts the program and leaves it running; a detached thread reaps it so no zombie stays.
// The launcher may hand over to an application that lives on, so nothing waits on it here.
Status spawn_detached(const std::string& program, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The launched application must not inherit a signal mask or dispositions of ours.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(AppError::io(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return {};
}

// Absolute, without "." steps or a trailing separator, so it can never read as an option.
std::string absolute_clean(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = fs::path(path);
  p = p.lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string file_uri(const std::string& absolute_path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute_path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

Status open_path(const std::string& path) {
  std::string target = absolute_clean(path);
  if (auto gio = search_path("gio")) return spawn_detached(gio->string(), {"gio", "open", target});
  if (auto xdg = search_path("xdg-open")) return spawn_detached(xdg->string(), {"xdg-open", target});
  return fail(AppError::io(ENOENT));
}

Status reveal_path(const std::string& path) {
  std::string target = absolute_clean(path);
  if (search_path("gdbus")) {
    ProcessSpec spec;
    // The URI is percent-encoded, so it holds no quote that could end the GVariant text.
    spec.argv = {"gdbus", "call", "--session", "--timeout", "5",
                 "--dest", "org.freedesktop.FileManager1", "--object-path", "/org/freedesktop/FileManager1",
                 "--method", "org.freedesktop.FileManager1.ShowItems", "['" + file_uri(target) + "']", "''"};
    spec.timeout = std::chrono::seconds(10);
    auto r = run_process(spec);
    if (r && r->success()) return {};
  }
  return open_path(fs::path(target).parent_path().string());
}

}  // namespace qlm::platform

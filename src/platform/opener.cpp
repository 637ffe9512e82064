#include "platform/opener.hpp"

#include <cerrno>
#include <filesystem>
#include <vector>

#include "util/process.hpp"
#include "util/tools.hpp"

namespace qlm::platform {
namespace {

namespace fs = std::filesystem;

// The launcher may hand over to an application that lives on, so nothing waits on it
// here; the child shares our standard streams.
Status spawn_detached(std::vector<std::string> args) {
  ChildSpec spec;
  spec.argv = std::move(args);
  return start_detached(spec);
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
  if (search_path("gio", PathMatch::Executable)) return spawn_detached({"gio", "open", target});
  if (search_path("xdg-open", PathMatch::Executable)) return spawn_detached({"xdg-open", target});
  return fail(AppError::io(ENOENT));
}

Status reveal_path(const std::string& path) {
  std::string target = absolute_clean(path);
  if (search_path("gdbus", PathMatch::Executable)) {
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

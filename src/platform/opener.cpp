#include "platform/opener.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "util/fd.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"

namespace qlm::platform {
namespace {

namespace fs = std::filesystem;

// How long a launcher gets to say that it cannot open the item. `gio open` answers at once;
// `xdg-open` may run the application itself and live on, which counts as opened.
constexpr auto kLauncherVerdict = std::chrono::seconds(3);
// Of a launcher's complaint only its last line is kept; a few kilobytes hold it.
constexpr size_t kComplaintCap = 4096;

// The launcher's last non-empty line, without gio's "gio: URI: " lead (the path is named
// by the caller's own text).
std::string complaint_of(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (auto nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
  if (text.starts_with("gio: ")) text.erase(0, 5);
  if (text.starts_with("file://")) {
    if (auto colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
  }
  return text;
}

// Runs the launcher and waits (bounded) for its verdict: a launcher that ends with a failure
// fails with its own complaint; one that is still running has handed over and is left to
// run (a thread reaps it). Its standard error goes to an unnamed temporary file rather than
// a pipe, so an application that lives on never meets a closed pipe.
Status launch(std::vector<std::string> argv, const std::string& target) {
  // Close-on-exec, so no other child started meanwhile inherits it; the launcher gets its
  // own copy as standard error.
  UniqueFd errors(::open(fs::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!errors) return fail(AppError::io(errno));
  ChildSpec spec;
  spec.argv = std::move(argv);
  spec.in = ChildStream::null();
  spec.out = ChildStream::null();
  spec.err = ChildStream::to_fd(errors.get());
  spec.stop_at_quit = false;  // the application it hands over to lives on after we quit
  auto child = ChildProcess::start(spec);
  if (!child) return fail(std::move(child.error()));
  auto ended = child->wait_until(std::chrono::steady_clock::now() + kLauncherVerdict);
  if (!ended) {
    reap_in_background(std::move(*child));
    return {};
  }
  if (ended->exit_code == 0) return {};
  struct stat st{};
  const off_t size = ::fstat(errors.get(), &st) == 0 ? st.st_size : 0;
  const off_t from = size > static_cast<off_t>(kComplaintCap) ? size - static_cast<off_t>(kComplaintCap) : 0;
  std::string text(kComplaintCap, '\0');
  const ssize_t got = ::pread(errors.get(), text.data(), text.size(), from);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  std::string complaint = complaint_of(std::move(text));
  if (complaint.empty()) {
    complaint = ended->signal != 0 ? "the opener was stopped by signal " + std::to_string(ended->signal)
                                   : "the opener ended with status " + std::to_string(ended->exit_code);
  }
  return fail(target + " could not be opened: " + complaint);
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

// True when `inner` (resolved) lies strictly inside `folder` once that is resolved too.
bool lies_inside(const fs::path& inner, const fs::path& folder) {
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return false;
  auto i = inner.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++i) {
    if (i == inner.end() || *i != *r) return false;
  }
  return i != inner.end();
}

}  // namespace

Status show_path(const std::string& path, bool reveal, const std::vector<fs::path>& file_folders) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return fail("Path does not exist");
  if (reveal) return reveal_path(path);
  if (S_ISDIR(st.st_mode)) return open_path(path);
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  const bool runnable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  bool inside = false;
  for (const auto& folder : file_folders) inside = inside || (!ec && lies_inside(real, folder));
  if (!S_ISREG(st.st_mode) || runnable || !inside) {
    return fail(path + " was not opened: only folders, and files the studio wrote in its data and output folders, "
                       "are opened from here.");
  }
  return open_path(path);
}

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
  if (search_path("gio", PathMatch::Executable)) return launch({"gio", "open", target}, target);
  if (search_path("xdg-open", PathMatch::Executable)) return launch({"xdg-open", target}, target);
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

#include "util/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/fd.hpp"
#include "util/paths.hpp"

namespace qlm {
namespace {

std::unexpected<AppError> too_large(const std::filesystem::path& path, uint64_t size, uint64_t max_bytes) {
  return fail(AppError::io(path.string() + " is too large: " + std::to_string(size) + " bytes (limit " +
                           std::to_string(max_bytes) + ")"));
}

// A name beside `target` that no other writer picks: ".NAME.tmp-" and 16 random hex digits.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != sizeof r) r = static_cast<uint64_t>(::getpid()) ^ reinterpret_cast<uintptr_t>(&r);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(r));
  std::string name = "." + target.filename().string() + ".tmp-" + hex;
  return target.has_parent_path() ? target.parent_path() / name : std::filesystem::path(name);
}

}  // namespace

Status refuse_store_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The links are followed by name only (no open); the deepest existing part decides.
  std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  if (ec) real = path.lexically_normal();
  for (const std::filesystem::path* p : {&path, static_cast<const std::filesystem::path*>(&real)}) {
    const std::string name = p->filename().string();
    for (const char* ending : kStoreFileEndings) {
      if (name == std::string(kStoreFileName) + ending) {
        return fail(AppError::io("Access to " + path.string() + " is refused: it is the studio's own store"));
      }
    }
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes) {
  QLM_TRY(refuse_store_file(path));
  // O_NONBLOCK so that opening a FIFO with no writer returns at once; it is refused below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(AppError::io(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(AppError::io(errno));
  if (S_ISDIR(st.st_mode)) return fail(AppError::io(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(AppError::io(path.string() + " is not a regular file"));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > max_bytes) return too_large(path, size, max_bytes);
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  std::string data;
  // Files under /proc and /sys report a size of 0 or one page whatever they hold: the size
  // is a hint, the end of file decides.
  data.reserve(static_cast<size_t>(size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(AppError::io(errno));
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > max_bytes) return too_large(path, data.size() + static_cast<size_t>(n), max_bytes);
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Status write_file(const std::filesystem::path& path, std::string_view data) {
  QLM_TRY(refuse_store_file(path));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(AppError::io(errno));
  if (int err = write_all(fd.get(), data.data(), data.size()); err != 0) return fail(AppError::io(err));
  if (int err = fd.close(); err != 0) return fail(AppError::io(err));
  return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view data) {
  QLM_TRY(refuse_store_file(path));
  std::filesystem::path temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    temp = temporary_beside(path);
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return fail(AppError::io(errno));
  }
  if (!fd) return fail(AppError::io(EEXIST));
  int err = write_all(fd.get(), data.data(), data.size());
  // Without the flush a crash soon after the rename can leave an empty file under the
  // final name on some file systems.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (int closed = fd.close(); err == 0) err = closed;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(AppError::io(err));
  }
  return {};
}

Status rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    ::unlink(from.c_str());
    return fail(AppError::io(err));
  }
  return {};
}

}  // namespace qlm

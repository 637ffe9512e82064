#include "util/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>

#include "util/fd.hpp"
#include "util/mutex.hpp"
#include "util/paths.hpp"
#include "util/uuid.hpp"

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

struct WorkingFiles {
  Mutex lock;
  std::multiset<std::string> paths GUARDED_BY(lock);
};

WorkingFiles& working_files() {
  static WorkingFiles* w = new WorkingFiles;  // never destroyed: workers may outlive main
  return *w;
}

// When this program started, for telling a stopped run's leftovers from our own files.
const std::filesystem::file_time_type kProgramStart = std::filesystem::file_time_type::clock::now();

// An open regular file and its size when it was opened.
struct RegularFile {
  UniqueFd fd;
  uint64_t size = 0;
};

// Opens `path` for reading without blocking on a FIFO, and only when it is a regular file:
// O_NONBLOCK lets a FIFO with no writer return at once, and the descriptor blocks again once
// it is known to be a file.
Result<RegularFile> open_regular(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail(AppError::io(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(AppError::io(errno));
  if (S_ISDIR(st.st_mode)) return fail(AppError::io(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(AppError::io(path.string() + " is not a regular file"));
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return RegularFile{std::move(fd), static_cast<uint64_t>(st.st_size)};
}

// Creates a fresh temporary file beside `target` (registered as a working file by the caller).
Result<std::pair<std::filesystem::path, UniqueFd>> create_temporary_beside(const std::filesystem::path& target) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::filesystem::path temp = temporary_beside(target);
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) return std::pair{std::move(temp), std::move(fd)};
    if (errno != EEXIST) return fail(AppError::io(errno));
  }
  return fail(AppError::io(EEXIST));
}

// Writes what `produce` writes into the open temporary file, flushes and closes it, each
// result checked: a full disk often shows only at the flush or the close.
template <class Produce>
int finish_temporary(UniqueFd& fd, Produce&& produce) {
  int err = produce(fd.get());
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (int closed = fd.close(); err == 0) err = closed;
  return err;
}

// Streams the regular file `from` into `out`; 0 or the errno of the failure.
int copy_fd(int from, int out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (int err = write_all(out, buf, static_cast<size_t>(n)); err != 0) return err;
  }
}

// Streams `from` into `out` with the file system's copy call, falling back to reads and
// writes where it has none; 0 or the errno of the failure.
int copy_by_range(int from, int out) {
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    // Both offsets moved with what was copied: the plain copy goes on from there.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
      return copy_fd(from, out);
    return errno;
  }
}

// rename(2) that never replaces `to`; 0 or the errno (EEXIST or ENOTEMPTY when taken).
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that rename: the name is first taken by a call that fails when
  // it exists, then the finished file or folder takes its place.
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      const int err = errno;
      ::rmdir(to.c_str());
      return err;
    }
    return 0;
  }
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

bool is_hex(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return !s.empty();
}

bool is_uuid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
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
  auto [fd, size] = QLM_TRY(open_regular(path));
  if (size > max_bytes) return too_large(path, size, max_bytes);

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

Result<UniqueFd> open_for_writing(const std::filesystem::path& path) {
  QLM_TRY(refuse_store_file(path));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(AppError::io(errno));
  return fd;
}

Status write_file(const std::filesystem::path& path, std::string_view data) {
  UniqueFd fd = QLM_TRY(open_for_writing(path));
  if (int err = write_all(fd.get(), data.data(), data.size()); err != 0) return fail(AppError::io(err));
  if (int err = fd.close(); err != 0) return fail(AppError::io(err));
  return {};
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view data) {
  QLM_TRY(refuse_store_file(path));
  auto [temp, fd] = QLM_TRY(create_temporary_beside(path));
  WorkingFile guard(temp);
  // Without the flush a crash soon after the rename can leave an empty file under the
  // final name on some file systems.
  int err = finish_temporary(fd, [&](int out) { return write_all(out, data.data(), data.size()); });
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) return fail(AppError::io(err));
  return {};
}

Status require_regular_file(const std::filesystem::path& path) {
  QLM_TRY(open_regular(path));
  return {};
}

Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to) {
  QLM_TRY(refuse_store_file(from));
  QLM_TRY(refuse_store_file(to));
  UniqueFd source = QLM_TRY(open_regular(from)).fd;
  auto [temp, fd] = QLM_TRY(create_temporary_beside(to));
  WorkingFile guard(temp);
  int err = finish_temporary(fd, [&](int out) { return copy_fd(source.get(), out); });
  if (err == 0 && ::rename(temp.c_str(), to.c_str()) != 0) err = errno;
  if (err != 0) return fail(AppError::io(err));
  return {};
}

Status rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto flushed = flush_file(from);
  if (flushed && ::rename(from.c_str(), to.c_str()) != 0) flushed = fail(AppError::io(errno));
  if (!flushed) ::unlink(from.c_str());
  return flushed;
}

Status flush_file(const std::filesystem::path& path) {
  int err = 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd || ::fsync(fd.get()) != 0) err = errno;
  if (int closed = fd ? fd.close() : 0; err == 0) err = closed;
  if (err != 0) return fail(AppError::io(err));
  return {};
}

Status sync_file_system(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd || ::syncfs(fd.get()) != 0) return fail(AppError::io(errno));
  return {};
}

Status copy_file_unflushed(const std::filesystem::path& from, const std::filesystem::path& to) {
  QLM_TRY(refuse_store_file(from));
  QLM_TRY(refuse_store_file(to));
  UniqueFd source = QLM_TRY(open_regular(from)).fd;
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out) return fail(AppError::io(errno));
  int err = copy_by_range(source.get(), out.get());
  if (int closed = out.close(); err == 0) err = closed;
  if (err != 0) {
    ::unlink(to.c_str());
    return fail(AppError::io(err));
  }
  return {};
}

Result<std::filesystem::path> rename_to_free_name(const std::filesystem::path& from,
                                                  const std::function<std::filesystem::path(int)>& name_for) {
  for (int n = 1; n <= 100000; ++n) {
    std::filesystem::path to = name_for(n);
    QLM_TRY(refuse_store_file(to));
    const int err = rename_no_replace(from, to);
    if (err == 0) return to;
    if (err != EEXIST && err != ENOTEMPTY) return fail(AppError::io(err));
  }
  return fail(AppError::io(EEXIST));
}

Result<StagingFolder> StagingFolder::make(const std::filesystem::path& target) {
  std::filesystem::path path = working_file_path(target, "part");
  if (::mkdir(path.c_str(), 0777) != 0) return fail(AppError::io(errno));
  return StagingFolder(std::move(path));
}

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Result<std::filesystem::path> StagingFolder::publish(const std::function<std::filesystem::path(int)>& name_for) {
  QLM_TRY(sync_file_system(path_));
  std::filesystem::path placed = QLM_TRY(rename_to_free_name(path_, name_for));
  path_.clear();
  // The new name itself is durable once its folder is flushed; a failure there leaves a
  // complete folder that a crash might still take back, which nothing here can mend.
  const std::filesystem::path parent = placed.has_parent_path() ? placed.parent_path() : ".";
  (void)flush_file(parent);
  return placed;
}

FileSetReplacement::~FileSetReplacement() {
  for (const Entry& e : entries_) {
    if (!committed_) ::unlink(e.temp.c_str());
    else if (e.had_old) ::unlink(e.kept.c_str());
  }
}

Status FileSetReplacement::stage(const std::filesystem::path& target, std::string_view data) {
  QLM_TRY(refuse_store_file(target));
  auto [temp, fd] = QLM_TRY(create_temporary_beside(target));
  entries_.push_back(Entry{target, temp, {}, false, false});
  int err = finish_temporary(fd, [&](int out) { return write_all(out, data.data(), data.size()); });
  if (err != 0) return fail(AppError::io(err));
  return {};
}

Status FileSetReplacement::stage_copy(const std::filesystem::path& target, const std::filesystem::path& source) {
  QLM_TRY(refuse_store_file(source));
  QLM_TRY(refuse_store_file(target));
  UniqueFd from = QLM_TRY(open_regular(source)).fd;
  auto [temp, fd] = QLM_TRY(create_temporary_beside(target));
  entries_.push_back(Entry{target, temp, {}, false, false});
  int err = finish_temporary(fd, [&](int out) { return copy_fd(from.get(), out); });
  if (err != 0) return fail(AppError::io(err));
  return {};
}

Status FileSetReplacement::commit() {
  for (Entry& e : entries_) {
    // A second name for the old file (no data is copied), so it can come back.
    e.kept = temporary_beside(e.target);
    if (::link(e.target.c_str(), e.kept.c_str()) == 0) {
      e.had_old = true;
    } else if (errno != ENOENT) {
      const int err = errno;
      undo_placed();
      for (Entry& r : entries_) ::unlink(r.temp.c_str());
      return fail(AppError::io(err));
    }
    if (::rename(e.temp.c_str(), e.target.c_str()) != 0) {
      const int err = errno;
      if (e.had_old) ::unlink(e.kept.c_str());
      e.had_old = false;
      undo_placed();
      for (Entry& r : entries_) ::unlink(r.temp.c_str());
      return fail(AppError::io(err));
    }
    e.placed = true;
  }
  committed_ = true;
  return {};
}

void FileSetReplacement::undo_placed() {
  for (Entry& e : entries_) {
    if (!e.placed) {
      if (e.had_old) ::unlink(e.kept.c_str());
      e.had_old = false;
      continue;
    }
    if (e.had_old) ::rename(e.kept.c_str(), e.target.c_str());
    else ::unlink(e.target.c_str());
    e.placed = false;
    e.had_old = false;
  }
}

void FileSetReplacement::undo() {
  if (!committed_) return;
  undo_placed();
}

WorkingFile::WorkingFile(std::filesystem::path path) : path_(std::move(path)) {
  MutexLock lk(working_files().lock);
  working_files().paths.insert(path_.string());
}

WorkingFile::~WorkingFile() {
  ::unlink(path_.c_str());
  MutexLock lk(working_files().lock);
  auto it = working_files().paths.find(path_.string());
  if (it != working_files().paths.end()) working_files().paths.erase(it);
}

void remove_working_files() {
  MutexLock lk(working_files().lock);
  for (const std::string& p : working_files().paths) ::unlink(p.c_str());
}

std::filesystem::path working_file_path(const std::filesystem::path& target, const std::string& suffix) {
  // The writer's process id follows the UUID, so a sweep in another program can tell a
  // stopped run's leftovers from a file a living run is still making.
  std::string name =
      "." + target.filename().string() + "." + new_uuid() + "." + std::to_string(::getpid()) + "." + suffix;
  return target.has_parent_path() ? target.parent_path() / name : std::filesystem::path(name);
}

namespace {

// The process that named a working_file_path file, when its name carries one.
std::optional<pid_t> working_file_writer(const std::string& name) {
  size_t start = 1;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) return std::nullopt;
    if (is_uuid_text(std::string_view(name).substr(start, dot - start))) {
      size_t end = name.find('.', dot + 1);
      if (end == std::string::npos) return std::nullopt;
      std::string_view digits = std::string_view(name).substr(dot + 1, end - dot - 1);
      if (digits.empty() || digits.size() > 9) return std::nullopt;
      pid_t pid = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
      }
      return pid;
    }
    start = dot + 1;
  }
  return std::nullopt;
}

bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

bool is_working_file_name(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return false;
  // write_file_atomic's ".NAME.tmp-" and 16 hex digits.
  if (size_t at = name.rfind(".tmp-"); at != std::string::npos && at > 0 && name.size() - at == 5 + 16 &&
                                        is_hex(std::string_view(name).substr(at + 5)))
    return true;
  // working_file_path's ".NAME.UUID.SUFFIX": a UUID as a whole dot-separated part.
  size_t start = 1;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    std::string_view part = std::string_view(name).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (is_uuid_text(part) && dot != std::string::npos) return true;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return false;
}

void sweep_stale_working_files(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::filesystem::path& p = it->path();
    if (!is_working_file_name(p.filename().string())) continue;
    std::error_code e2;
    const auto type = it->symlink_status(e2).type();
    if (e2 || (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory)) continue;
    auto written = std::filesystem::last_write_time(p, e2);
    if (e2 || written >= kProgramStart) continue;
    // Another program (a second `invoke` beside a window) may be mid-run on this folder.
    if (auto writer = working_file_writer(p.filename().string()); writer && process_alive(*writer)) continue;
    if (type == std::filesystem::file_type::directory) std::filesystem::remove_all(p, e2);
    else std::filesystem::remove(p, e2);
  }
}

namespace {
// Made on first use, so a hand-over from another file's static initializer finds it ready.
Guarded<std::optional<std::string>>& kept_temp_base() {
  static Guarded<std::optional<std::string>> kept;
  return kept;
}

std::optional<std::string> temp_folder_base() { return kept_temp_base().get(); }
}  // namespace

void set_temp_folder_base(const Config& config) { kept_temp_base().set(config.tmpdir); }

Result<TempFolder> TempFolder::make(std::string_view prefix) {
  const std::optional<std::string> tmp = temp_folder_base();
  const std::filesystem::path base = tmp && !tmp->empty() ? std::filesystem::path(*tmp) : std::filesystem::path("/tmp");
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(AppError::io(errno));
  return TempFolder(std::filesystem::path(pattern));
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace qlm

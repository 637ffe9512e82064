#pragma once
// The one owner of an open file descriptor: move-only, closed when the owner goes.
#include <cstddef>
#include <utility>

namespace qlm {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes ownership of `fd` (a negative value means "none").
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { (void)close(); }

  // The descriptor, still owned here (-1 when none).
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives the descriptor up without closing it; the caller owns it from here.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and takes `fd` instead.
  void reset(int fd = -1);
  // Closes the held descriptor now. Answers 0, or the errno of a failed close (the
  // descriptor is gone either way: on Linux a close interrupted by a signal has still
  // released it, so it is never retried).
  int close();

 private:
  int fd_ = -1;
};

// A pipe whose both ends are close-on-exec. Answers false (errno set) when none can be made.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end);

// Writes all of `data`, retrying after signals and short writes. Answers 0 or the errno.
int write_all(int fd, const char* data, std::size_t size);

// write_all into a pipe whose reader may have gone: answers EPIPE then, and the SIGPIPE
// the write raised is taken back, so it never ends a process that has not chosen to
// ignore it (a test runner, a benchmark).
int write_all_to_pipe(int fd, const char* data, std::size_t size);

}  // namespace qlm

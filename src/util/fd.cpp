/*
 * Closes, creates and writes to descriptors, reporting failure through return values. The pipe
 * writer wraps the plain one in a per-thread signal mask.
 */
#include "util/fd.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace qlm {

void UniqueFd::reset(int fd) {
  (void)close();
  fd_ = fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // The member is emptied before the close, so a number the system may have reused is never closed
  // again.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.reset(p[0]);
  write_end.reset(p[1]);
  return true;
}

int write_all(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write of 4 bytes out of 10, the next round sends 6 from data + 4.
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

int write_all_to_pipe(int fd, const char* data, std::size_t size) {
  // A SIGPIPE from write() goes to the writing thread: blocked here it stays pending for
  // this thread alone, and is taken back before the mask is restored.
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE already pending is not this write's, and a second would merge with it, so it is left
  // in place.
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const int err = write_all(fd, data, size);
  if (err == EPIPE && !already_pending) {
    // A zero timeout only polls, so nothing hangs when no signal is pending.
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return err;
}

}  // namespace qlm

/*
 * Runs a program as a child process and learns its address from what it prints. start_until_ready
 * spawns it with stdout on a pipe, then alternates parse_ready and read_some until the ready line
 * is complete or time runs out. The ServeChild carries the pid, the pipe's read end and all output
 * so far between these steps. After a successful start, stop_serve_child ends the process, reaps
 * it and closes the pipe.
 */
#include "shell/serve_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace qlm::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kReady = "Quillmere is ready at ";

// Reads what is there within `wait`; false at end of file.
bool read_some(ServeChild& c, std::chrono::milliseconds wait) {
  pollfd p{c.out_fd, POLLIN, 0};
  int r = ::poll(&p, 1, static_cast<int>(wait.count()));
  // A timeout or an interrupted poll also returns true: only end of file or a read error ends the
  // caller's loop.
  if (r <= 0) return true;
  char buf[4096];
  ssize_t n = ::read(c.out_fd, buf, sizeof buf);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  c.output.append(buf, static_cast<size_t>(n));
  return true;
}

// Searches the whole output again on each call, because one read may end in the middle of the
// line; nothing is parsed until its newline has arrived.
bool parse_ready(ServeChild& c) {
  size_t at = c.output.find(kReady);
  if (at == std::string::npos) return false;
  size_t end = c.output.find('\n', at);
  if (end == std::string::npos) return false;
  c.url = c.output.substr(at + kReady.size(), end - at - kReady.size());
  const std::string host = "http://127.0.0.1:";
  // The search starts after the 17 characters of `host`, past the slashes of the scheme: with port
  // 8080 the slash is at 21, so the port is characters 17 to 20.
  size_t slash = c.url.find('/', host.size());
  size_t t = c.url.find("?t=");
  if (!c.url.starts_with(host) || slash == std::string::npos || t == std::string::npos) return false;
  c.port = static_cast<uint16_t>(std::stoi(c.url.substr(host.size(), slash - host.size())));
  c.token = c.url.substr(t + 3);
  return true;
}

void kill_and_reap(ServeChild& c) {
  if (c.pid > 0) {
    ::kill(c.pid, SIGKILL);
    int st = 0;
    while (::waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {}
    c.pid = -1;
  }
  if (c.out_fd >= 0) ::close(c.out_fd);
  c.out_fd = -1;
}

}  // namespace

Result<ServeChild> start_until_ready(const std::string& binary, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     std::chrono::milliseconds timeout) {
  std::vector<std::string> argv_s = {binary};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into argv_s, which must not change until the spawn; envp depends on env_s
  // likewise.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // Inherited variables that `env` also sets are left out, so each such key reaches the child
    // once, with the caller's value.
    if (!env.contains(key)) env_s.push_back(kv);
  }
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipefd[2];
  // Close-on-exec keeps both pipe ends out of the child, except the copy that dup2 makes as its
  // stdout.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return fail(AppError::io(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ServeChild c;
  int rc = ::posix_spawn(&c.pid, binary.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    return fail(AppError::io(rc));
  }
  c.out_fd = pipefd[0];
  auto deadline = Clock::now() + timeout;
  while (!parse_ready(c)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Waits are cut into slices of at most 100 ms, and the deadline is checked before each.
    if (left.count() <= 0 || !read_some(c, std::min(left, std::chrono::milliseconds(100)))) {
      std::string out = c.output;
      kill_and_reap(c);
      return fail("the program did not print its ready line; it printed: " + out);
    }
  }
  return c;
}

// Returns the exit code, or -1 when a signal ended the child or it was already stopped.
int stop_serve_child(ServeChild& c, std::chrono::milliseconds timeout) {
  if (c.pid <= 0) return -1;
  ::kill(c.pid, SIGTERM);
  auto deadline = Clock::now() + timeout;
  // Keeps draining the pipe, since a child blocked on writing to a full one could not exit.
  while (c.out_fd >= 0 && Clock::now() < deadline) {
    if (!read_some(c, std::chrono::milliseconds(50))) break;
  }
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) break;
    if (r < 0 && errno != EINTR) break;
    // The same deadline covers draining and waiting; past it the child is killed, and the blocking
    // wait collects it.
    if (Clock::now() >= deadline) {
      ::kill(c.pid, SIGKILL);
      while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {}
      break;
    }
    ::usleep(10000);
  }
  c.pid = -1;
  if (c.out_fd >= 0) ::close(c.out_fd);
  c.out_fd = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qlm::shell

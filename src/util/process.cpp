#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "util/mutex.hpp"
#include "util/tools.hpp"

extern char** environ;

namespace qlm {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kEndOfInputWait{200};

// Holds the spawn attributes and file actions for one start and frees them on every road.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The single signal policy of every child: nothing blocked, nothing ignored. This
    // process ignores SIGPIPE and its threads may block signals; a child must not inherit
    // either, or it would not die of a closed pipe or of our SIGTERM.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Connects standard stream `target` as `s` asks. For a pipe, `parent_end` receives our
// end and `child_end` the end closed after the start. `stdout_fd` is what standard output
// went to (for ChildStream::Stdout).
int connect_stream(SpawnSetup& setup, const ChildStream& s, int target, UniqueFd& parent_end, UniqueFd& child_end) {
  switch (s.kind) {
    case ChildStream::Kind::Inherit:
      return 0;
    case ChildStream::Kind::Null:
      return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                              0);
    case ChildStream::Kind::Fd:
      return posix_spawn_file_actions_adddup2(&setup.actions, s.fd, target);
    case ChildStream::Kind::Stdout:
      // dup2 runs in order in the child, so descriptor 1 is already in place.
      return posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, target);
    case ChildStream::Kind::Pipe: {
      UniqueFd r, w;
      if (!make_pipe(r, w)) return errno;
      parent_end = target == 0 ? std::move(w) : std::move(r);
      child_end = target == 0 ? std::move(r) : std::move(w);
      return posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target);
    }
  }
  return EINVAL;
}

ExitStatus decode(int wait_status) {
  ExitStatus s;
  if (WIFEXITED(wait_status)) s.exit_code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) {
    s.signal = WTERMSIG(wait_status);
    s.exit_code = -1;
  }
  return s;
}

// A descriptor that becomes readable when the child ends (-1 when the kernel has none).
UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

// Every running child the quit path must stop, known by pidfd so that a stop never signals
// a pid the kernel has handed to another process since. Once stopping, no child starts.
struct LiveChildren {
  Mutex lock;
  std::set<int> pidfds GUARDED_BY(lock);
  bool stopping GUARDED_BY(lock) = false;
};

LiveChildren& live_children() {
  static LiveChildren* l = new LiveChildren;  // never destroyed: workers may outlive main
  return *l;
}

void signal_pidfd(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0);
#else
  (void)pidfd;
  (void)sig;
#endif
}

// The one way a child is ended against its will: SIGTERM, then SIGKILL once `grace` has
// passed without `ended` answering true. ChildProcess::stop ends one child through its
// owner; the quit path ends every registered child through their pidfds with it.
template <typename Send, typename Ended>
void terminate_then_kill(std::chrono::milliseconds grace, Send send, Ended ended) {
  const auto deadline = Clock::now() + grace;
  send(SIGTERM);
  if (!ended(deadline)) send(SIGKILL);
}

}  // namespace

void stop_running_children(std::chrono::milliseconds grace) {
  LiveChildren& l = live_children();
  auto send = [&](int sig) {
    MutexLock lk(l.lock);
    l.stopping = true;
    for (int fd : l.pidfds) signal_pidfd(fd, sig);
  };
  // Ended is enough (a pidfd turns readable when its process ends): a child whose owner is
  // not waiting for it right now, such as the voice engine, needs no reaping to count.
  auto all_ended = [&](Clock::time_point deadline) {
    for (;;) {
      {
        MutexLock lk(l.lock);
        std::vector<pollfd> fds;
        for (int fd : l.pidfds) fds.push_back({fd, POLLIN, 0});
        int ready = fds.empty() ? 0 : ::poll(fds.data(), static_cast<nfds_t>(fds.size()), 0);
        if (ready == static_cast<int>(fds.size())) return true;
      }
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  terminate_then_kill(grace, send, all_ended);
}

bool children_stopping() {
  MutexLock lk(live_children().lock);
  return live_children().stopping;
}

void ChildProcess::register_live() {
  live_ = open_pidfd(pid_);
  if (!live_) return;
  MutexLock lk(live_children().lock);
  live_children().pidfds.insert(live_.get());
  // Started just as the stop began: it is stopped like the others.
  if (live_children().stopping) signal_pidfd(live_.get(), SIGTERM);
}

void ChildProcess::unregister_live() {
  if (!live_) return;
  {
    MutexLock lk(live_children().lock);
    live_children().pidfds.erase(live_.get());
  }
  live_.reset();
}

Result<ChildProcess> ChildProcess::start(const ChildSpec& spec) {
  if (spec.argv.empty()) return fail(AppError::io(EINVAL));
  if (children_stopping()) return fail(kProgramStopping);
  std::string program = spec.argv[0];
  if (program.find('/') == std::string::npos) {
    auto found = search_path(program, PathMatch::Executable);
    if (!found) return fail(AppError::io(ENOENT));
    program = found->string();
  }
  if (spec.in.kind == ChildStream::Kind::Stdout || spec.out.kind == ChildStream::Kind::Stdout)
    return fail(AppError::io(EINVAL));

  SpawnSetup setup;
  ChildProcess child;
  UniqueFd child_in, child_out, child_err;
  for (int rc : {connect_stream(setup, spec.in, STDIN_FILENO, child.in_, child_in),
                 connect_stream(setup, spec.out, STDOUT_FILENO, child.out_, child_out),
                 connect_stream(setup, spec.err, STDERR_FILENO, child.err_, child_err)}) {
    if (rc != 0) return fail(AppError::io(rc));
  }
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, spec.cwd->c_str());

  std::vector<std::string> env = environment_lines(spec.env_set, spec.env_unset);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return fail(AppError::io(rc));
  child.pid_ = pid;
  child.reaped_ = false;
  if (spec.stop_at_quit) child.register_live();
  return child;
}


ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), reaped_(std::exchange(o.reaped_, true)), status_(o.status_),
      in_(std::move(o.in_)), out_(std::move(o.out_)), err_(std::move(o.err_)), live_(std::move(o.live_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    if (!reaped_) stop();
    pid_ = o.pid_;
    reaped_ = std::exchange(o.reaped_, true);
    status_ = o.status_;
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    live_ = std::move(o.live_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (!reaped_) stop();
}

ExitStatus ChildProcess::finish(int wait_status) {
  reaped_ = true;
  unregister_live();
  status_ = decode(wait_status);
  return status_;
}

ChildState ChildProcess::peek() const {
  if (reaped_) return ChildState::Exited;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return ChildState::Unknown;
  return info.si_pid == 0 ? ChildState::Running : ChildState::Exited;
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (reaped_) return status_;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {}
  if (r == 0) return std::nullopt;
  if (r < 0) {
    // Not our child any more (reaped elsewhere): nothing is left to wait for.
    reaped_ = true;
    unregister_live();
    return status_;
  }
  return finish(status);
}

ExitStatus ChildProcess::wait() {
  if (reaped_) return status_;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {}
  if (r < 0) {
    reaped_ = true;
    unregister_live();
    return status_;
  }
  return finish(status);
}

std::optional<ExitStatus> ChildProcess::wait_until(Clock::time_point deadline) {
  if (auto done = try_wait()) return done;
  UniqueFd pidfd = open_pidfd(pid_);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return try_wait();
    // Rounded up: a wait never ends before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      int slice = static_cast<int>(std::min<long long>(left.count(), 1000));
      if (::poll(&p, 1, slice) < 0 && errno != EINTR) pidfd.reset();
    } else {
      std::this_thread::sleep_for(std::min(pause, left));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    if (auto done = try_wait()) return done;
  }
}

void ChildProcess::signal(int sig) const {
  // Unreaped, the pid cannot have been given to another process.
  if (!reaped_ && pid_ > 0) ::kill(pid_, sig);
}

ExitStatus ChildProcess::kill() {
  in_.reset();
  signal(SIGKILL);
  ExitStatus s = wait();
  out_.reset();
  err_.reset();
  return s;
}

ExitStatus ChildProcess::stop(std::chrono::milliseconds grace) {
  const auto deadline = Clock::now() + grace;
  if (in_) {
    // A filter ends by itself at the end of its input: give it a moment to do so cleanly.
    in_.reset();
    (void)wait_until(Clock::now() + std::min(grace / 2, kEndOfInputWait));
  }
  if (!reaped_) {
    terminate_then_kill(
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()), [&](int sig) { signal(sig); },
        [&](Clock::time_point until) { return wait_until(until).has_value(); });
    wait();
  }
  out_.reset();
  err_.reset();
  return status_;
}

pid_t ChildProcess::release() {
  reaped_ = true;
  unregister_live();
  in_.reset();
  out_.reset();
  err_.reset();
  return pid_;
}

void reap_in_background(ChildProcess child) {
  std::thread([c = std::move(child)]() mutable { c.wait(); }).detach();
}

void kill_and_reap(pid_t pid) {
  if (pid > 0) ChildProcess(pid).kill();
}

std::optional<AppError> tool_write_error(std::string_view output) {
  for (int err : {ENOSPC, EDQUOT, EFBIG}) {
    if (output.find(std::strerror(err)) != std::string_view::npos) return AppError::io(err);
  }
  return std::nullopt;
}

// The variables that hold the studio's secrets (the gateway key under both its names, the
// engine secret): no child inherits them; a child that needs one is handed it in `set`.
static bool withheld_from_children(std::string_view name) {
  return name == "HELVANER_API_KEY" || name == "HELVANE_API_KEY" || name == "QLM_ENGINE_SECRET";
}

// Every child's environment is made here: the secrets above are never inherited.
std::vector<std::string> environment_lines(const std::map<std::string, std::string>& set,
                                           const std::vector<std::string>& unset) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string name = kv.substr(0, eq);
    if (withheld_from_children(name)) continue;
    env[std::move(name)] = kv.substr(eq + 1);
  }
  for (const auto& k : unset) env.erase(k);
  for (const auto& [k, v] : set) env[k] = v;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
  UniqueFd out_file;
  if (spec.stdout_file) {
    out_file.reset(::open(spec.stdout_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!out_file) return fail(AppError::io(errno));
  }
  ChildSpec cs;
  cs.argv = spec.argv;
  cs.env_set = spec.env_set;
  cs.env_unset = spec.env_unset;
  cs.cwd = spec.cwd;
  cs.in = ChildStream::pipe();
  cs.out = spec.stdout_file ? ChildStream::to_fd(out_file.get()) : ChildStream::pipe();
  cs.err = spec.merge_stderr ? ChildStream::to_stdout() : ChildStream::pipe();
  auto started = ChildProcess::start(cs);
  if (!started) return fail(std::move(started.error()));
  ChildProcess& child = *started;
  out_file.reset();

  ProcessOutput result;
  const std::string input = spec.stdin_data.value_or("");
  size_t written = 0;
  UniqueFd& in_w = child.in();
  UniqueFd& out_r = child.out();
  UniqueFd& err_r = child.err();
  if (input.empty()) in_w.reset();
  else ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);

  auto deadline = spec.timeout ? std::optional(Clock::now() + *spec.timeout) : std::nullopt;
  char buf[65536];
  while (out_r || err_r || in_w) {
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out_r) { idx_out = n; fds[n++] = {out_r.get(), POLLIN, 0}; }
    if (err_r) { idx_err = n; fds[n++] = {err_r.get(), POLLIN, 0}; }
    if (in_w) { idx_in = n; fds[n++] = {in_w.get(), POLLOUT, 0}; }
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) { result.timed_out = true; break; }
      wait_ms = static_cast<int>(std::min<long long>(left, 1000));
    }
    int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, UniqueFd& fd, std::string& sink) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) sink.append(buf, static_cast<size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
    };
    drain(idx_out, out_r, result.out);
    drain(idx_err, err_r, result.err);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      if (fds[idx_in].revents & (POLLERR | POLLHUP)) {
        in_w.reset();
      } else {
        ssize_t put = ::write(in_w.get(), input.data() + written, input.size() - written);
        if (put > 0) written += static_cast<size_t>(put);
        else if (errno != EAGAIN && errno != EINTR) in_w.reset();
        if (written >= input.size()) in_w.reset();
      }
    }
  }
  // The streams can close before the child ends (output sent to a file, or closed by the
  // program itself): the time-out still holds for the wait.
  std::optional<ExitStatus> ended;
  if (!result.timed_out) ended = deadline ? child.wait_until(*deadline) : child.wait();
  if (!ended) {
    result.timed_out = true;
    ended = child.kill();
  }
  result.exit_code = ended->exit_code;
  result.signal = ended->signal;
  return result;
}

}  // namespace qlm

#pragma once
// Outside programs: the one owner of a child process (ChildProcess) and what is built on
// it. A child is always started from an argument list (posix_spawn, never a shell), with
// an empty signal mask and every signal at its default disposition, whatever this process
// blocks or ignores. Its standard streams are pipes held by UniqueFd, inherited, the null
// device, or a descriptor the caller lends.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/fd.hpp"

namespace qlm {

// How one standard stream of a child is connected.
struct ChildStream {
  enum class Kind { Inherit, Pipe, Null, Fd, Stdout };
  Kind kind = Kind::Inherit;
  int fd = -1;  // Kind::Fd only: duplicated into the child; the caller keeps it

  static ChildStream inherit() { return {}; }
  // A pipe whose other end the ChildProcess holds (in(), out(), err()).
  static ChildStream pipe() { return {Kind::Pipe, -1}; }
  static ChildStream null() { return {Kind::Null, -1}; }
  static ChildStream to_fd(int fd) { return {Kind::Fd, fd}; }
  // Standard error only: the same destination as standard output.
  static ChildStream to_stdout() { return {Kind::Stdout, -1}; }
};

struct ChildSpec {
  std::vector<std::string> argv;               // argv[0] is the program (path, or name on PATH)
  std::map<std::string, std::string> env_set;  // added to / replacing the inherited environment
  std::vector<std::string> env_unset;
  std::optional<std::string> cwd;
  ChildStream in, out, err;
  // The quit path stops the child (stop_running_children). Off only for a program that
  // must outlive us, such as an application the opener hands a file to (such a child is
  // then given to reap_in_background once nobody waits for it).
  bool stop_at_quit = true;
};

// The text a start fails with once the quit path has begun.
inline constexpr const char* kProgramStopping = "the program is stopping";

// How a child ended.
struct ExitStatus {
  int exit_code = -1;  // -1 when a signal ended it
  int signal = 0;      // the signal that ended it, 0 when it exited
};

enum class ChildState { Running, Exited, Unknown };

// What stop() waits after SIGTERM before it sends SIGKILL.
inline constexpr std::chrono::milliseconds kStopGrace{3000};

// One started child: holds its pid until it is reaped and the parent's ends of its pipes.
// Move-only. Going out of scope stops and reaps a child still running (see stop()).
// Not synchronised: one thread (or one lock holder) at a time.
class ChildProcess {
 public:
  // Starts the program. Fails with Io when it cannot be started ("No such file or
  // directory" for a name not on PATH or a missing path), and with kProgramStopping once
  // the quit path has begun. Until it is reaped or released the child is one the quit path
  // stops (unless its ChildSpec turns stop_at_quit off).
  static Result<ChildProcess> start(const ChildSpec& spec);

  ChildProcess() = default;
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The child's pid; it stays readable after the child is reaped (-1 for an empty owner).
  pid_t pid() const { return pid_; }
  // True when there is no process left to answer for: reaped, released or never started.
  bool reaped() const { return reaped_; }

  // The parent's ends of piped streams (invalid for streams that are not pipes).
  UniqueFd& in() { return in_; }
  UniqueFd& out() { return out_; }
  UniqueFd& err() { return err_; }

  // Looks whether the child has ended without reaping it (the pid stays valid).
  // Exited also for an owner that is already reaped; Unknown when the look itself fails.
  ChildState peek() const;
  // Reaps the child when it has ended; nullopt while it runs.
  std::optional<ExitStatus> try_wait();
  // Waits for the child to end and reaps it.
  ExitStatus wait();
  // Waits until the child ends or `deadline` passes; nullopt (child still running) then.
  std::optional<ExitStatus> wait_until(std::chrono::steady_clock::time_point deadline);
  // Sends `sig` to a child not yet reaped; never to a pid that may have been recycled.
  void signal(int sig) const;
  // SIGKILL now, then reaps; the pipes are closed.
  ExitStatus kill();
  // Closes standard input (a piped one: the child gets up to 200 ms to end at its end),
  // sends SIGTERM, and SIGKILL once `grace` from the call has passed; reaps and closes the
  // pipes. Answers how the child ended (an already reaped owner answers -1/0).
  ExitStatus stop(std::chrono::milliseconds grace = kStopGrace);
  // Gives the child up without signalling or reaping it (someone else reaps it, or it was
  // reaped already through its pid); the pipes are closed. Answers the pid.
  pid_t release();

 private:
  // The quit path knows the engine only by its pid; it kills and reaps through an owner.
  friend void kill_and_reap(pid_t pid);
  explicit ChildProcess(pid_t pid) : pid_(pid), reaped_(false) {}
  ExitStatus finish(int wait_status);
  void register_live();
  void unregister_live();
  pid_t pid_ = -1;
  bool reaped_ = true;
  ExitStatus status_;
  UniqueFd in_, out_, err_;
  UniqueFd live_;  // pidfd in the quit path's registry while the child runs
};

// Hands a started child to a background thread that reaps it when it ends (for a program
// that lives on after its caller stops waiting, such as one the opener has handed over to).
void reap_in_background(ChildProcess child);

// SIGKILL to a child known only by its pid, then reaps it. For a path that cannot reach
// the child's owner (a quit while another thread holds it); the caller must be the one
// entitled to reap this pid.
void kill_and_reap(pid_t pid);

// For the quit path: from now on no child starts (kProgramStopping); every running child
// started to be stopped at quit gets SIGTERM, and SIGKILL when it has not ended within
// `grace`. Answers once they have ended (or were sent SIGKILL); their owners then see them
// fail and remove their working files.
void stop_running_children(std::chrono::milliseconds grace = kStopGrace);

// True once stop_running_children has been called.
bool children_stopping();

struct ProcessSpec {
  std::vector<std::string> argv;                      // argv[0] is the program (path or name on PATH)
  std::optional<std::string> stdin_data;              // fed to standard input, then closed
  std::optional<std::chrono::milliseconds> timeout;   // killed (SIGKILL) when exceeded
  std::map<std::string, std::string> env_set;         // added to / replacing the inherited environment
  std::vector<std::string> env_unset;
  std::optional<std::string> cwd;
  std::optional<std::string> stdout_file;             // append standard output here instead of capturing
  bool merge_stderr = false;                          // standard error joins standard output
};

struct ProcessOutput {
  int exit_code = -1;      // -1 when killed by a signal
  int signal = 0;          // the signal that ended it, 0 when it exited
  bool timed_out = false;
  std::string out;
  std::string err;
  bool success() const { return !timed_out && signal == 0 && exit_code == 0; }
};

// Runs the program to completion: standard input fed concurrently with reading its output
// (so a large text cannot deadlock), killed (SIGKILL) at the time-out, always reaped.
// Fails with Io when it cannot be started (for example "No such file or directory").
Result<ProcessOutput> run_process(const ProcessSpec& spec);

// A tool that failed because its output could not be written says so in its own output
// with the system's text: the Io error for "No space left on device", "Disk quota
// exceeded" or "File too large" when `output` holds one of them, else nullopt.
std::optional<AppError> tool_write_error(std::string_view output);

// The inherited environment with `set` added or replacing and `unset` removed, as
// "KEY=VALUE" lines for a child's environment block.
std::vector<std::string> environment_lines(const std::map<std::string, std::string>& set,
                                           const std::vector<std::string>& unset = {});

}  // namespace qlm

#pragma once
// Running an outside program: always an argument list (never a shell), output captured,
// standard input fed concurrently (so a large text cannot deadlock), optional time-out.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace qlm {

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

// Starts the program and waits for it. Fails with Io when it cannot be started
// (for example "No such file or directory").
Result<ProcessOutput> run_process(const ProcessSpec& spec);

// The inherited environment with `set` added or replacing and `unset` removed, as
// "KEY=VALUE" lines for a child's environment block.
std::vector<std::string> environment_lines(const std::map<std::string, std::string>& set,
                                           const std::vector<std::string>& unset = {});

}  // namespace qlm

#pragma once
// Starting the program itself as a child process (`--serve`, or the window mode falling
// back to it) and reading its ready line, for the smoke tests and the start-up benchmark.
// Its standard output is read, standard error goes to the null device.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "util/process.hpp"

namespace qlm::shell {

struct ServeChild {
  ChildProcess process;
  std::string output;  // standard output read so far
  std::string url;     // the start address from the ready line
  std::string host;    // its host name (the page's own, under .localhost)
  uint16_t port = 0;
  std::string token;
  // "HOST:PORT": the Host header a client sends to reach the page with the cookie.
  std::string host_header() const { return host + ":" + std::to_string(port); }
};

// Starts `binary ARGS...` with `env` added to the environment and waits until the
// ready line "Quillmere is ready at URL" appears. Fails (and kills the child) when it
// exits first or `timeout` passes.
Result<ServeChild> start_until_ready(const std::string& binary, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     std::chrono::milliseconds timeout);

// Sends SIGTERM, reads the rest of standard output and reaps the child (SIGKILL after
// `timeout`). Answers the exit code (-1 when a signal ended it or there was no child).
int stop_serve_child(ServeChild& child, std::chrono::milliseconds timeout);

}  // namespace qlm::shell

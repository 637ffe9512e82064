/*
 * Starts a program as a child, reads its output until the ready line gives its address, and later
 * ends it. start_until_ready takes turns between parse_ready and read_some, which gathers the text
 * in c.output; stop_serve_child reads on into the same text before it waits for the exit.
 */
#include "support/serve_child.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace qlm::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kReady = "Quillmere is ready at ";

// Reads what is there within `wait`; false at end of file.
bool read_some(ServeChild& c, std::chrono::milliseconds wait) {
  pollfd p{c.process.out().get(), POLLIN, 0};
  // A timeout also returns true, so a silent child is given up only by the caller's deadline.
  int r = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (r <= 0) return true;
  char buf[4096];
  ssize_t n = ::read(c.process.out().get(), buf, sizeof buf);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  c.output.append(buf, static_cast<size_t>(n));
  return true;
}

bool parse_ready(ServeChild& c) {
  size_t at = c.output.find(kReady);
  if (at == std::string::npos) return false;
  // A read can end in the middle of the line, so nothing is taken from it until its line break has
  // arrived.
  size_t end = c.output.find('\n', at);
  if (end == std::string::npos) return false;
  c.url = c.output.substr(at + kReady.size(), end - at - kReady.size());
  const std::string scheme = "http://";
  size_t colon = c.url.find(':', scheme.size());
  size_t slash = c.url.find('/', scheme.size());
  size_t t = c.url.find("?t=");
  if (!c.url.starts_with(scheme) || colon == std::string::npos || slash == std::string::npos || colon > slash ||
      t == std::string::npos) {
    return false;
  }
  c.host = c.url.substr(scheme.size(), colon - scheme.size());
  c.port = static_cast<uint16_t>(std::stoi(c.url.substr(colon + 1, slash - colon - 1)));
  c.token = c.url.substr(t + 3);
  return true;
}

}  // namespace

Result<ServeChild> start_until_ready(const std::string& binary, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     std::chrono::milliseconds timeout) {
  ChildSpec spec;
  spec.argv = {binary};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env_set = env;
  spec.out = ChildStream::pipe();
  spec.err = ChildStream::null();
  auto started = ChildProcess::start(spec);
  if (!started) return fail(std::move(started.error()));
  ServeChild c;
  c.process = std::move(*started);
  auto deadline = Clock::now() + timeout;
  while (!parse_ready(c)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Waits at most 100 ms at a time and never past the deadline. End of output gives up at once,
    // and the child is killed before the error is returned.
    if (left.count() <= 0 || !read_some(c, std::min(left, std::chrono::milliseconds(100)))) {
      c.process.kill();
      return fail("the program did not print its ready line; it printed: " + c.output);
    }
  }
  return c;
}

int stop_serve_child(ServeChild& c, std::chrono::milliseconds timeout) {
  // A child already reaped gets no signal, and -1 stands for its exit code.
  if (c.process.reaped()) return -1;
  c.process.signal(SIGTERM);
  auto deadline = Clock::now() + timeout;
  // The rest of the output (the shutdown lines) is read while the program winds down.
  while (c.process.out() && Clock::now() < deadline) {
    if (!read_some(c, std::chrono::milliseconds(50))) break;
  }
  // Reading and waiting share one deadline, so the timeout is not spent twice; a child still
  // running then is killed.
  auto ended = c.process.wait_until(deadline);
  if (!ended) ended = c.process.kill();
  c.process.out().reset();
  return ended->exit_code;
}

}  // namespace qlm::shell

#pragma once
// The environment a running process started with, as the system shows it to its owner.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "util/files.hpp"

namespace qlm::test {

// From /proc/<pid>/environ; empty when it cannot be read. A process still starting its
// program shows none for a moment: the read is tried again meanwhile.
inline std::map<std::string, std::string> environment_of(pid_t pid) {
  std::map<std::string, std::string> env;
  Result<std::string> block = std::string();
  for (int i = 0; i < 500; ++i) {
    block = read_file("/proc/" + std::to_string(pid) + "/environ", 1 << 20);
    if (!block || !block->empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!block) return env;
  size_t at = 0;
  while (at < block->size()) {
    size_t end = block->find('\0', at);
    if (end == std::string::npos) end = block->size();
    const std::string entry = block->substr(at, end - at);
    if (size_t eq = entry.find('='); eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    at = end + 1;
  }
  return env;
}

}  // namespace qlm::test

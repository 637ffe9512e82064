#pragma once
#include "env_guard.hpp"
#include "loopback_server.hpp"
// Helpers of the language-model tests: the loopback HTTP server, environment variables set
// for one test, and stand-in scripts for the local model tool.
#include <httplib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qlm::test {

// Every gateway and model variable cleared, so the machine's own settings play no part.
inline std::map<std::string, std::optional<std::string>> cleared_llm_env() {
  return {{"HELVANER_API_KEY", std::nullopt}, {"HELVANE_API_KEY", std::nullopt},
          {"HELVANER_BASE_URL", std::nullopt}, {"HELVANER_MODEL", std::nullopt},
          {"QLM_LLAMA_CLI", std::nullopt},    {"QLM_CREDENTIAL_STORE", "memory"}};
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A stand-in for the local model tool: records its arguments (NUL-separated) in
// `args_file`, prints `output` and exits with `exit_code`. With `second_output`, a run whose
// arguments hold "2048" prints that instead (the direct split run).
inline std::filesystem::path make_llama_standin(const std::filesystem::path& dir, const std::string& output,
                                                int exit_code = 0,
                                                const std::optional<std::string>& second_output = std::nullopt) {
  const auto out_file = dir / "standin-output.txt";
  const auto second_file = dir / "standin-output-2048.txt";
  write_text(out_file, output);
  if (second_output) write_text(second_file, *second_output);
  const auto script = dir / "llama-completion";
  std::string body = "#!/bin/sh\n";
  body += "printf '%s\\0' \"$@\" >> '" + (dir / "standin-args").string() + "'\n";
  body += "printf '\\n\\0' >> '" + (dir / "standin-args").string() + "'\n";  // end of one run
  if (second_output) {
    body += "for a in \"$@\"; do if [ \"$a\" = 2048 ]; then cat '" + second_file.string() + "'; exit " +
            std::to_string(exit_code) + "; fi; done\n";
  }
  body += "cat '" + out_file.string() + "'\nexit " + std::to_string(exit_code) + "\n";
  write_text(script, body);
  ::chmod(script.c_str(), 0755);
  return script;
}

// The argument lists of every run of the stand-in, in order.
inline std::vector<std::vector<std::string>> standin_runs(const std::filesystem::path& dir) {
  std::string raw = read_text(dir / "standin-args");
  std::vector<std::vector<std::string>> runs(1);
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    std::string arg = raw.substr(start, end - start);
    start = end + 1;
    if (arg == "\n") runs.emplace_back();
    else runs.back().push_back(arg);
  }
  runs.pop_back();
  return runs;
}

}  // namespace qlm::test

/*
 * Finds the llama.cpp command-line program, builds its arguments and runs it as a child process. A
 * caller takes the path from one of the two lookups and hands it to run_llama with the list from
 * llama_args; the program name becomes the first argv entry.
 */
#include "llm/llama_tool.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"

namespace qlm::llm {
namespace fs = std::filesystem;

std::optional<fs::path> locate_llama_cli() {
  // An override that is empty or names no regular file is no error; the search below still runs.
  if (auto env = tool_override("QLM_LLAMA_CLI"); env && !env->empty() && is_regular_file_followed(*env)) {
    std::error_code ec;
    fs::path abs = fs::absolute(*env, ec);
    return ec ? fs::path(*env) : abs;
  }
  for (const char* name : {"llama-completion", "llama-cli"}) {
    if (auto p = find_tool(name)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> llama_cli_path() {
  static std::once_flag once;
  static std::optional<fs::path> path;
  std::call_once(once, [] { path = locate_llama_cli(); });
  return path;
}

bool llama_available(const std::optional<fs::path>& model) {
  // Testing the model first means that a missing one does not trigger the tool lookup.
  if (!model) return false;
  struct stat st{};
  if (::stat(model->c_str(), &st) != 0) return false;
  return llama_cli_path().has_value();
}

std::vector<std::string> llama_args(const fs::path& model, const std::string& prompt, int tokens,
                                    std::string_view temperature) {
  return {"-m", model.string(), "-p", prompt, "-n", std::to_string(tokens), "--temp", std::string(temperature),
          "--no-display-prompt", "-st"};
}

Result<std::string> run_llama(const fs::path& tool, const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.argv.push_back(tool.string());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto out = run_process(spec);
  if (!out) return fail(std::move(out.error()));
  // The exit status is judged before the output, so text printed by a failed run is dropped.
  if (!out->success()) return fail("llama.cpp invocation failed");
  return utf8_lossy(out->out);
}

}  // namespace qlm::llm

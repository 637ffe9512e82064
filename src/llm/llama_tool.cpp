#include "llm/llama_tool.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "util/process.hpp"
#include "util/unicode_text.hpp"

namespace qlm::llm {
namespace fs = std::filesystem;
namespace {

// Shipped copies carry the build's target after a hyphen.
constexpr const char* kTargetSuffix = "-x86_64-unknown-linux-gnu";

bool regular_file_followed(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// A tool shipped with the program: beside the executable (plain, then suffixed name),
// then in the source tree's `binaries` folder (suffixed only), which exists only on a
// development machine.
// Private until the shared shipped-tool lookup exists; this one then goes.
std::optional<fs::path> find_shipped_tool(const std::string& name) {
  if (auto dir = executable_dir()) {
    if (regular_file_followed(*dir / name)) return *dir / name;
    if (regular_file_followed(*dir / (name + kTargetSuffix))) return *dir / (name + kTargetSuffix);
  }
  fs::path dev = fs::path(QLM_SOURCE_DIR) / "binaries" / (name + kTargetSuffix);
  if (regular_file_followed(dev)) return dev;
  return std::nullopt;
}

std::optional<fs::path> find_tool(const std::string& name) {
  if (auto p = find_shipped_tool(name)) return p;
  if (auto p = find_on_path(name)) return fs::path(*p);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> locate_llama_cli() {
  if (const char* env = std::getenv("QLM_LLAMA_CLI"); env && *env && regular_file_followed(env)) {
    std::error_code ec;
    fs::path abs = fs::absolute(env, ec);
    return ec ? fs::path(env) : abs;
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
  if (!out->success()) return fail("llama.cpp invocation failed");
  return utf8_lossy(out->out);
}

}  // namespace qlm::llm

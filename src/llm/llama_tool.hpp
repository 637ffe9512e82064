#pragma once
// The local language-model tool `llama-completion` (or the older `llama-cli`): finding it
// and running it with the one command line the client uses.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace qlm::llm {

// The tool, looked up on the first call and kept for the life of the process (a tool
// installed later is seen after a restart). Order: QLM_LLAMA_CLI when it names a regular
// file; then "llama-completion" beside the executable, then on PATH; then "llama-cli" alike.
std::optional<std::filesystem::path> llama_cli_path();

// The same lookup, done afresh on every call.
std::optional<std::filesystem::path> locate_llama_cli();

// True when a model path is given, exists (links followed) and the tool was found.
bool llama_available(const std::optional<std::filesystem::path>& model);

// The tool's arguments after the program name: -m MODEL -p PROMPT -n TOKENS --temp T
// --no-display-prompt -st.
std::vector<std::string> llama_args(const std::filesystem::path& model, const std::string& prompt, int tokens,
                                    std::string_view temperature);

// Runs the tool (standard input empty, no time-out) and answers its standard output as
// UTF-8 with invalid bytes replaced. Fails with the system's text when it cannot start,
// "llama.cpp invocation failed" when it exits unsuccessfully.
Result<std::string> run_llama(const std::filesystem::path& tool, const std::vector<std::string>& args);

}  // namespace qlm::llm

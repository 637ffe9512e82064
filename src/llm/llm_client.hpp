#pragma once
// The one language-model client: asks the local tool, then the hosted gateway, then the
// built-in drafts, so every request yields a JSON value; and the client's status report.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "db/state.hpp"
#include "llm/gateway.hpp"
#include "util/json.hpp"

namespace qlm::llm {

// Default file of the local model, in `models/llm` under the data folder.
inline constexpr const char* kDefaultLocalModelFile = "qwen2.5-3b-instruct-q4_k_m.gguf";

struct GeneratedText {
  std::string provider;  // "llama.cpp", "helvaner:<model>" or "heuristic"
  Json value;
  std::optional<std::string> note;  // failures of the back ends tried before, joined by "; "
};

struct GenerateOptions {
  GatewayOptions gateway;
  // Finds the local tool; empty: the process-wide llama_cli_path().
  std::function<std::optional<std::filesystem::path>()> find_tool;
};

// Asks for a JSON document. A missing or broken back end only adds to `note` and the next
// one runs, ending with the built-in draft; an answer holding the prompt's "..." placeholders
// is replaced by the draft. Fails ("no JSON in LLM output") only when the local tool or the
// gateway answered text without JSON. Blocks the calling thread for the whole run.
// Callers pass find_local_llm_model(state) and gateway_config(settings copy).
Result<GeneratedText> generate_text(const std::string& system_prompt, const std::string& user_prompt,
                                    const std::optional<std::filesystem::path>& local_model,
                                    const std::optional<GatewayConfig>& gateway, const GenerateOptions& options = {});

// The local model file to use: the `llm_model_path` setting when it exists (a "tinyllama"
// file gives way to the default model when that is present), else the most recently
// modified .gguf of at least 1,000,000 bytes in models/llm. Never fails; absent when none.
std::optional<std::filesystem::path> find_local_llm_model(AppState& state);

// The `llm_status` answer: local_available, cloud_configured, preferred,
// helvaner_base_url, helvaner_model (never the key).
Json llm_status(AppState& state);

}  // namespace qlm::llm

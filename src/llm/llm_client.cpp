/*
 * Obtains a JSON value for a pair of prompts and reports which back ends can be used. Each back
 * end runs only while no answer exists, and failures gather in one note that travels with the
 * result. The first answer is then parsed and tested for placeholders, which may swap it for the
 * built-in draft. Model lookup reads the shared settings under their lock and otherwise searches
 * the model folder.
 */
#include "llm/llm_client.hpp"

#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include "llm/heuristic_drafts.hpp"
#include "llm/json_extract.hpp"
#include "llm/llama_tool.hpp"
#include "util/unicode_text.hpp"

namespace qlm::llm {
namespace fs = std::filesystem;
namespace {

// Failures keep the order in which they happened: "a" followed by "b" reads "a; b".
void add_note(std::optional<std::string>& note, const std::string& text) {
  note = note ? *note + "; " + text : text;
}

bool exists_followed(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

Result<GeneratedText> generate_text(const std::string& system_prompt, const std::string& user_prompt,
                                    const std::optional<fs::path>& local_model,
                                    const std::optional<GatewayConfig>& gateway, const GenerateOptions& options) {
  const std::string full_system = system_prompt + "\nReturn ONLY valid JSON. No markdown fences.";
  std::optional<std::string> note;
  std::optional<std::string> answer;
  std::string provider;

  // A model path that does not exist is passed over silently; only a missing tool or a failed run
  // leaves a note.
  if (local_model && exists_followed(*local_model)) {
    auto tool = options.find_tool ? options.find_tool() : llama_cli_path();
    // Starting as a failure lets a missing tool take the same branch as a run that failed.
    Result<std::string> run = fail("llama.cpp binary not found");
    if (tool) {
      const std::string prompt = full_system + "\n\n" + user_prompt + "\n";
      run = run_llama(*tool, llama_args(*local_model, prompt, 4096, "0.4"));
    }
    if (run) {
      answer = std::move(*run);
      provider = "llama.cpp";
    } else {
      add_note(note, "local llama.cpp failed: " + run.error().what());
    }
  }

  if (!answer && gateway) {
    auto reply = ask_gateway(*gateway, full_system, user_prompt, options.gateway);
    if (reply) {
      answer = std::move(*reply);
      provider = "helvaner:" + gateway->model;
    } else {
      spdlog::warn("Helvane fallback after error: {}", reply.error().what());
      add_note(note, "cloud model (" + gateway->model + ") failed: " + reply.error().what());
    }
  }

  if (!answer) {
    answer = heuristic_script(full_system, user_prompt);
    provider = "heuristic";
  }

  auto value = extract_json_value(*answer);
  // Having answered, a back end is final: text without JSON ends the call here and does not move
  // on to the next one.
  if (!value) return fail(std::move(value.error()));
  // A placeholder title alone does not cost the whole answer: {"title":"...","text":"Hi"} goes on
  // as {"text":"Hi"}.
  if (value->is_object() && value->contains("title") && is_placeholder_value((*value)["title"])) value->erase("title");
  // The built-in draft is exempt from the placeholder test, since its only replacement would be
  // another draft.
  if (provider == "heuristic" || !is_placeholder_value(*value)) {
    return GeneratedText{std::move(provider), std::move(*value), std::move(note)};
  }
  add_note(note, provider + " returned the prompt's placeholder text instead of a draft");
  auto draft = extract_json_value(heuristic_script(system_prompt, user_prompt));
  if (!draft) return fail(std::move(draft.error()));
  return GeneratedText{"heuristic", std::move(*draft), std::move(note)};
}

std::optional<fs::path> find_local_llm_model(AppState& state) {
  std::optional<fs::path> configured;
  {
    // The lock covers just the reading of the setting; the folder search below runs without it.
    MutexLock lk(state.settings_lock);
    const auto& setting = state.settings.llm_model_path;
    if (setting && !setting->empty() && exists_followed(*setting)) configured = fs::path(*setting);
  }
  const fs::path folder = state.data_dir / "models" / "llm";
  if (configured) {
    const std::string name = ascii_lower(configured->filename().string());
    // The tiny test model is only a stand-in: the real model wins once it is installed.
    if (name.find("tinyllama") != std::string::npos && exists_followed(folder / kDefaultLocalModelFile)) {
      return folder / kDefaultLocalModelFile;
    }
    return configured;
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that is missing or cannot be opened means no model, not an error.
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  struct timespec best_time{};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    if (p.extension() != ".gguf") continue;
    struct stat st{};
    // lstat measures a link itself and not its target, so a linked model falls below the size
    // floor and is skipped.
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    if (st.st_size < 1000000) continue;
    const struct timespec t = st.st_mtim;
    // Nanoseconds decide only when the seconds are equal; on an exact tie the file seen first
    // stays.
    if (!best || t.tv_sec > best_time.tv_sec || (t.tv_sec == best_time.tv_sec && t.tv_nsec > best_time.tv_nsec)) {
      best = p;
      best_time = t;
    }
  }
  return best;
}

Json llm_status(AppState& state) {
  auto model = find_local_llm_model(state);
  auto gateway = gateway_config(state.settings_copy(), state.config);
  const bool local = llama_available(model);
  Json j = Json::object();
  j["local_available"] = local;
  j["cloud_configured"] = gateway.has_value();
  // Follows the order in which generate_text tries its back ends.
  j["preferred"] = local ? "llama.cpp" : gateway ? "helvaner" : "heuristic";
  j["helvaner_base_url"] = gateway ? Json(gateway->base_url) : Json(nullptr);
  j["helvaner_model"] = gateway ? Json(gateway->model) : Json(nullptr);
  return j;
}

}  // namespace qlm::llm

#pragma once
// Splitting a manuscript into chapters with a language model: the prompts, turning the
// model's JSON into chapters, and the test that the model copied the book word for word.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "llm/llm_client.hpp"
#include "util/json.hpp"

namespace qlm::llm {

// A new chapter as a split makes it: a fresh id, state "split", no audio yet.
struct SplitChapter {
  std::string id;
  std::string project_id;
  int64_t chapter_number = 0;
  std::string title;
  std::string spoken_header;
  std::string text_content;
  std::string state = "split";
};

struct SplitOutcome {
  std::vector<SplitChapter> chapters;
  std::string opening_credits;
  std::string closing_credits;
  std::vector<std::string> speakers;
  std::string method;
};

inline constexpr const char* kSplitSystemPrompt =
    "You are an audiobook production assistant. Split the manuscript into chapters.";
inline constexpr size_t kSplitManuscriptChars = 12000;

// The user prompt for generate_text: the JSON shape, title, author and the manuscript's
// first 12,000 characters, each line ended by "\n".
std::string split_user_prompt(std::string_view title, std::string_view author, std::string_view manuscript);
// The one prompt for a direct run of the local tool (system line and JSON demand in front).
std::string split_local_prompt(std::string_view title, std::string_view author, std::string_view manuscript);

// The model's {"chapters":[{"title","text"}],"speakers","opening_credits","closing_credits"}
// as chapters numbered by their place in the array (items without text skipped but counted),
// method "llm". Fails with "missing chapters" or "LLM returned no chapters".
Result<SplitOutcome> chapters_from_llm_json(const std::string& project_id, const Json& value);

// True when every chapter text occurs in the manuscript (white space runs compared as one
// space) and the chapters, with their titles where the manuscript holds them, cover at least
// 90 % of the manuscript's words. Each manuscript word counts once, however many chapters
// repeat it, so a split that repeats one part and drops another is refused.
bool llm_split_is_verbatim(const std::vector<SplitChapter>& chapters, std::string_view manuscript);

// The two model ways of the chapter split, in order: generate_text with the split prompts
// (tried only when a gateway is given or the local model is usable), then a direct local run
// (-n 2048, --temp 0.2). A split is taken only when verbatim; its method is the provider
// (with " — " and the note when there is one) or "llama.cpp". nullopt: neither gave one.
std::optional<SplitOutcome> split_with_model(const std::string& project_id, std::string_view title,
                                             std::string_view author, std::string_view manuscript,
                                             const std::optional<std::filesystem::path>& local_model,
                                             const std::optional<GatewayConfig>& gateway,
                                             const GenerateOptions& options = {});

}  // namespace qlm::llm

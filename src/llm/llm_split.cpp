/*
 * Asks a language model to cut a manuscript into chapters and accepts the result only if it
 * reproduces the book's own words. Both prompts share one body, and both answers pass through the
 * same conversion and the same word-coverage test. The first attempt goes through generate_text;
 * if it yields nothing acceptable and the local tool is ready, a second run calls that tool
 * directly. A split that fails conversion or the test is dropped without an error, and the caller
 * sees only an empty result.
 */
#include "llm/llm_split.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "llm/json_extract.hpp"
#include "llm/llama_tool.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace qlm::llm {
namespace fs = std::filesystem;
namespace {

// The "..." values are the kind that is_placeholder_value detects, so a model that merely echoes
// this line is caught in generate_text.
constexpr std::string_view kShapeLine =
    R"({"chapters":[{"title":"...","text":"..."}],"speakers":["Narrator"],"opening_credits":"...","closing_credits":"..."})";

std::string prompt_body(std::string_view title, std::string_view author, std::string_view manuscript) {
  std::string p;
  p.append(kShapeLine).append("\n\n");
  p.append("Title: ").append(title).append("\n");
  p.append("Author: ").append(author).append("\n\n");
  p.append("Manuscript:\n");
  // Cuts by characters, not bytes, before the text enters the prompt.
  p.append(take_chars(manuscript, kSplitManuscriptChars)).append("\n");
  return p;
}

// The manuscript with white space collapsed, and where each of its words starts.
struct WordText {
  std::string text;
  std::vector<size_t> starts;
};

// Each space marks the next word's start: "a bc d" gives the starts 0, 2 and 5.
WordText word_text(std::string_view s) {
  WordText w{collapse_whitespace(s), {}};
  if (w.text.empty()) return w;
  w.starts.push_back(0);
  for (size_t i = 0; i < w.text.size(); ++i) {
    if (w.text[i] == ' ') w.starts.push_back(i + 1);
  }
  return w;
}

// The first occurrence at or after `from`, else the first anywhere.
size_t find_preferring(const std::string& hay, const std::string& needle, size_t from) {
  size_t pos = hay.find(needle, from);
  if (pos == std::string::npos && from > 0) pos = hay.find(needle);
  return pos;
}

}  // namespace

std::string split_user_prompt(std::string_view title, std::string_view author, std::string_view manuscript) {
  return "Return JSON with shape:\n" + prompt_body(title, author, manuscript);
}

std::string split_local_prompt(std::string_view title, std::string_view author, std::string_view manuscript) {
  return std::string(kSplitSystemPrompt) + "\nReturn ONLY valid JSON with shape:\n" +
         prompt_body(title, author, manuscript);
}

Result<SplitOutcome> chapters_from_llm_json(const std::string& project_id, const Json& value) {
  if (!value.is_object() || !value.contains("chapters") || !value.at("chapters").is_array()) {
    return fail("missing chapters");
  }
  SplitOutcome out;
  int64_t number = 0;
  for (const auto& item : value.at("chapters")) {
    // Counted before the checks below, so a skipped item leaves a gap: with a blank second item of
    // three, the chapters are numbered 1 and 3.
    ++number;
    if (!item.is_object()) continue;
    auto text = item.find("text");
    if (text == item.end() || !text->is_string() || is_blank(text->get_ref<const std::string&>())) continue;
    auto title_it = item.find("title");
    std::string title = title_it != item.end() && title_it->is_string() ? title_it->get<std::string>() : "Chapter";
    SplitChapter c;
    c.id = new_uuid();
    c.project_id = project_id;
    c.chapter_number = number;
    // Copied here because the next line moves the title away.
    c.title = title;
    c.spoken_header = std::move(title);
    c.text_content = text->get<std::string>();
    out.chapters.push_back(std::move(c));
  }
  if (out.chapters.empty()) return fail("LLM returned no chapters");
  auto speakers = value.find("speakers");
  // An array that is present but empty leaves the speakers empty; "Narrator" stands in only when
  // the field is missing or not an array.
  if (speakers != value.end() && speakers->is_array()) {
    for (const auto& s : *speakers) {
      if (s.is_string()) out.speakers.push_back(s.get<std::string>());
    }
  } else {
    out.speakers = {"Narrator"};
  }
  // The fallback serves a missing or non-string field; an empty string counts as given and is
  // kept.
  auto text_or = [&](const char* key, const char* fallback) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  out.opening_credits = text_or("opening_credits", "Opening credits");
  out.closing_credits = text_or("closing_credits", "Closing credits");
  // A provisional label, which split_with_model replaces with the provider's name once the split
  // is accepted.
  out.method = "llm";
  return out;
}

bool llm_split_is_verbatim(const std::vector<SplitChapter>& chapters, std::string_view manuscript) {
  const WordText book = word_text(manuscript);
  const size_t words = book.starts.size();
  if (words == 0 || chapters.empty()) return false;
  // +1/-1 at the ends of each covered run of words; a word is covered when the running sum
  // is positive, so overlapping or repeated chapters add nothing twice.
  std::vector<int32_t> edges(words + 1, 0);
  // Needs len of at least 1, which the emptiness tests below ensure. With word starts 0, 2 and 5,
  // a match at byte 2 of length 4 covers words 1 and 2: edges[1] rises and edges[3] falls. A run
  // ending at the last word uses the extra slot at the end of edges.
  auto cover = [&](size_t pos, size_t len) {
    auto word_at = [&](size_t byte) {
      // The first start beyond the byte, less one, is the word holding it. As the first start is
      // 0, the result cannot drop below 0. A match beginning inside a word counts that whole word.
      return static_cast<size_t>(std::upper_bound(book.starts.begin(), book.starts.end(), byte) - book.starts.begin()) - 1;
    };
    edges[word_at(pos)] += 1;
    edges[word_at(pos + len - 1) + 1] -= 1;
  };
  size_t cursor = 0;
  for (const auto& c : chapters) {
    const std::string text = collapse_whitespace(c.text_content);
    if (text.empty()) return false;
    const size_t pos = find_preferring(book.text, text, cursor);
    if (pos == std::string::npos) return false;
    cover(pos, text.size());
    // A title the model invented adds nothing and is no reason to refuse.
    const std::string title = collapse_whitespace(c.title);
    if (!title.empty()) {
      // Searched from the same cursor as the text, which still marks the end of the previous
      // chapter, so a heading standing before its text is found.
      const size_t at = find_preferring(book.text, title, cursor);
      if (at != std::string::npos) cover(at, title.size());
    }
    // The next search begins behind this text, so a passage that occurs twice in the book matches
    // its later copy for a later chapter.
    cursor = pos + text.size();
  }
  uint64_t covered = 0;
  int64_t depth = 0;
  for (size_t i = 0; i < words; ++i) {
    depth += edges[i];
    if (depth > 0) ++covered;
  }
  // Whole-number arithmetic avoids rounding: of 10 words, 9 covered pass (900 >= 900) and 8 do not
  // (800 < 900).
  return covered * 100 >= static_cast<uint64_t>(words) * 90;
}

std::optional<SplitOutcome> split_with_model(const std::string& project_id, std::string_view title,
                                             std::string_view author, std::string_view manuscript,
                                             const std::optional<fs::path>& local_model,
                                             const std::optional<GatewayConfig>& gateway,
                                             const GenerateOptions& options) {
  auto tool = options.find_tool ? options.find_tool() : llama_cli_path();
  struct stat st{};
  const bool local_ready = local_model && ::stat(local_model->c_str(), &st) == 0 && tool;

  if (gateway || local_ready) {
    auto generated = generate_text(kSplitSystemPrompt, split_user_prompt(title, author, manuscript), local_model,
                                   gateway, options);
    if (generated) {
      auto outcome = chapters_from_llm_json(project_id, generated->value);
      // The whole manuscript is compared, although the prompt carries only its beginning. A
      // built-in draft from generate_text must pass this test too.
      if (outcome && llm_split_is_verbatim(outcome->chapters, manuscript)) {
        outcome->method = generated->note ? generated->provider + " — " + *generated->note : generated->provider;
        return std::move(*outcome);
      }
    }
  }

  if (local_ready) {
    // This attempt differs from the one in generate_text: half the token limit (2048 against
    // 4096), a lower temperature, and a single prompt that states the shape beside the demand for
    // JSON.
    auto out = run_llama(*tool, llama_args(*local_model, split_local_prompt(title, author, manuscript), 2048, "0.2"));
    if (!out) return std::nullopt;
    auto value = extract_json_value(*out);
    if (!value) return std::nullopt;
    auto outcome = chapters_from_llm_json(project_id, *value);
    if (outcome && llm_split_is_verbatim(outcome->chapters, manuscript)) {
      outcome->method = "llama.cpp";
      return std::move(*outcome);
    }
  }
  return std::nullopt;
}

}  // namespace qlm::llm

/*
 * Writes JSON drafts from fixed sentences and pieces of the user prompt, without asking a model.
 * heuristic_script chooses the kind of draft from a keyword in the system prompt, and the chosen
 * builder fills an object and returns it as compact text. The episode and split drafts take
 * material from the user prompt, while the conversation draft is the same each time.
 */
#include "llm/heuristic_drafts.hpp"

#include <nlohmann/json.hpp>

#include <optional>

#include "util/unicode_text.hpp"

namespace qlm::llm {
namespace {

// Keys sorted, as the drafts are written: nlohmann::json keeps its members in a sorted map.
using SortedJson = nlohmann::json;

// Drafts can carry text from the prompt, so bytes that are not valid UTF-8 are replaced with
// U+FFFD; the default handler would throw.
std::string dump(const SortedJson& j) { return j.dump(-1, ' ', false, SortedJson::error_handler_t::replace); }

// Cuts out each occurrence of from and puts nothing in its place, so "Title: Ink" without "Title:"
// leaves " Ink". The searched text must not be empty: an empty one is found at every position
// without moving forward, and the loop would not end.
std::string replace_all(std::string text, std::string_view from) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string conversation_draft() {
  auto turn = [](const char* speaker, const char* text, SortedJson refs) {
    return SortedJson{
        {"speaker", speaker}, {"text", text}, {"chapter_refs", std::move(refs)}, {"provenance", kBuiltInDraftProvenance}};
  };
  SortedJson j;
  j["title"] = "Companion conversation";
  j["hosts"] = SortedJson::array({"Host A", "Host B"});
  j["turns"] = SortedJson::array({
      turn("Host A", "Let's talk about the book you imported.", SortedJson::array({"Ch. 1"})),
      turn("Host B", "The opening already sets a clear tone.", SortedJson::array({"Ch. 1"})),
      turn("Host A", "One line later still feels speculative.", SortedJson::array()),
  });
  return dump(j);
}

// The text after `label` at the start of a prompt line, trimmed; absent without such a line.
std::optional<std::string> labelled_line(std::string_view user_prompt, std::string_view label) {
  // The label must open the line in exactly this case, with no spaces before it. The first such
  // line decides, even if nothing follows the label, so callers have to handle an empty result as
  // well as an absent one.
  for (std::string_view l : text_lines(user_prompt))
    if (l.starts_with(label)) return std::string(unicode_trim(l.substr(label.size())));
  return std::nullopt;
}

std::string episode_draft(std::string_view user_prompt) {
  // The episode prompt names its title and the author's notes on lines of their own.
  std::optional<std::string> title = labelled_line(user_prompt, "Episode title:");
  std::string subject;
  if (title && !title->empty()) {
    subject = *title;
  } else {
    // This stands in when no line of the prompt mentions a title or topic.
    std::string line = "Untitled episode";
    for (std::string_view l : text_lines(user_prompt)) {
      std::string lower = ascii_lower(l);
      if (lower.find("title") != std::string::npos || lower.find("topic") != std::string::npos) {
        line = std::string(l);
        break;
      }
    }
    // Only these two spellings of the label are removed: "Title: Ink and Paper" becomes "Ink and
    // Paper".
    title = std::string(unicode_trim(replace_all(replace_all(line, "Title:"), "title:")));
    subject = line;
  }
  std::string main = "Here is a draft take on " + subject + ".";
  std::string notes = labelled_line(user_prompt, "Author notes:").value_or("");
  if (!notes.empty()) {
    main += " Notes to cover: " + notes;
    // Notes that already end a sentence get no second mark: "Mention paper" gains a full stop,
    // "Why paper?" stays as it is.
    if (!notes.ends_with('.') && !notes.ends_with('!') && !notes.ends_with('?')) main += ".";
  }
  main += " Edit freely before generating audio.";
  auto segment = [](const char* t, std::string text) {
    return SortedJson{{"title", t}, {"text", std::move(text)}, {"provenance", kBuiltInDraftProvenance}};
  };
  SortedJson j;
  j["title"] = *title;
  j["segments"] = SortedJson::array({
      segment("Cold open", "Welcome back. Today we dig into a practical publishing question."),
      segment("Main", std::move(main)),
      segment("Outro", "Thanks for listening. See you next week."),
  });
  return dump(j);
}

std::string split_draft(std::string_view user_prompt) {
  SortedJson j;
  // The single chapter takes at most the first 800 characters of the prompt; anything beyond that
  // is not in the draft.
  j["chapters"] = SortedJson::array({SortedJson{{"title", "Chapter 1"}, {"text", std::string(take_chars(user_prompt, 800))}}});
  j["speakers"] = SortedJson::array({"Narrator"});
  j["opening_credits"] = "Opening credits";
  j["closing_credits"] = "Closing credits";
  return dump(j);
}

}  // namespace

std::string heuristic_script(std::string_view system_prompt, std::string_view user_prompt) {
  std::string lower = ascii_lower(system_prompt);
  // The order of these tests decides when several keywords occur: a system prompt with both
  // "conversation" and "episode" gets the conversation draft. They match parts of words too, so
  // "episodes" counts.
  if (lower.find("conversation") != std::string::npos) return conversation_draft();
  if (lower.find("episode") != std::string::npos) return episode_draft(user_prompt);
  if (lower.find("split") != std::string::npos) return split_draft(user_prompt);
  // Without a keyword the caller still gets valid JSON, but with none of the fields of the other
  // drafts.
  return dump(SortedJson{{"note", "heuristic fallback"}, {"ok", true}});
}

}  // namespace qlm::llm

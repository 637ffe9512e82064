#pragma once
// The built-in drafts: when no model answers, the caller still gets a JSON document of the
// shape it asked for (a conversation, an episode, a chapter split or a generic marker).
#include <string>
#include <string_view>

namespace qlm::llm {

// The provenance of every turn and segment of a built-in draft: no model wrote it.
inline constexpr const char* kBuiltInDraftProvenance = "built-in draft";

// Picks the draft from words of the system prompt alone ("conversation", then "episode",
// then "split", any letter case; else the generic marker) and takes its variable parts
// from the user prompt: an episode's title from its "Episode title:" line (else the first
// line naming a title or topic) and the author's notes from its "Author notes:" line, a
// split's chapter text. Compact JSON, keys sorted; never fails.
std::string heuristic_script(std::string_view system_prompt, std::string_view user_prompt);

}  // namespace qlm::llm

#pragma once
// Drafting podcast scripts with the language-model client (local model, hosted gateway,
// then the built-in draft): a two-host conversation about a book, and one episode's
// script. The generator's JSON is stored as given (compact, keys sorted), never checked.
#include <optional>
#include <string>

#include "db/state.hpp"
#include "llm/llm_client.hpp"
#include "podcast/conversation.hpp"
#include "podcast/episode.hpp"

namespace qlm {

inline constexpr const char* kConversationNoChapters =
    "Import and split a manuscript (or link a source book) before drafting a conversation";

struct Prompts {
  std::string system;
  std::string user;
};

// The conversation prompts for a book (title, author), the angle, the target in minutes,
// the turn count and the excerpt blocks already joined.
Prompts conversation_prompts(const std::string& title, const std::string& author, const std::string& angle,
                             int32_t target_minutes, uint32_t turns, const std::string& excerpts);

// Twice the target in wrapping 32-bit arithmetic, read unsigned, kept within 6..40.
uint32_t conversation_turn_count(int32_t target_minutes);

// The episode prompts for a show title, an episode title and the author's notes.
Prompts episode_prompts(const std::string& show_title, const std::string& episode_title, const std::string& notes);

// The note of a built-in draft for which no model was tried: none is set up.
inline constexpr const char* kNoLanguageModelNote =
    "No language model is set up (no local model and no cloud gateway)";

// A built-in draft always says why no model wrote it: kNoLanguageModelNote when the
// generator left no note of failures.
void note_built_in_draft(llm::GeneratedText& generated);

// "built-in draft — NOTE" for the built-in draft (never "ai": no model wrote it);
// "ai:LABEL" without a note, else "ai:LABEL — NOTE".
std::string episode_draft_provenance(const llm::GeneratedText& generated);

// Drafts the project's conversation from its first eight chapters (1200 characters each),
// or, for a project without chapters, from those of its source book (whose title and
// author the prompt then names), and makes it the project's only script, in state "draft";
// the answer carries the generator's note as `warning` (a built-in draft always has one).
// Fails with kConversationNoChapters when neither has chapters (nothing deleted), or the
// store's errors. Blocks while a model runs.
Result<ConversationScript> draft_conversation(AppState& state, const std::string& project_id, const std::string& angle,
                                              std::optional<int32_t> target_minutes,
                                              const llm::GenerateOptions& options = {});

// Drafts the episode's script from the show's title, the episode's title and the notes and
// stores it with state "script" (title, audio and duration untouched).
Result<Episode> draft_episode(AppState& state, const std::string& episode_id, const std::string& notes,
                              const llm::GenerateOptions& options = {});

}  // namespace qlm

#pragma once
// Conversation scripts: a project's two-host conversation (ConversationTurns as JSON text),
// its record with the JSON forms, reading the project's current script and saving edits.
// Functions taking AppState take the database lock themselves.
#include <cstdint>
#include <optional>
#include <string>

#include "db/record_fields.hpp"
#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

struct ConversationScript {
  std::string id;
  std::string project_id;
  std::string title;
  std::string angle;
  int32_t target_minutes = 12;
  std::string script_json;  // ConversationTurns, stored unchecked
  std::string method;       // the provider label of the generator that drafted it
  std::string state;        // free text; new drafts are "draft"
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> warning;  // never stored: only a fresh draft's answer has it
};

inline constexpr auto kConversationFields = std::tuple{
    fields::field("id", &ConversationScript::id),
    fields::field("project_id", &ConversationScript::project_id),
    fields::field("title", &ConversationScript::title),
    fields::field("angle", &ConversationScript::angle),
    fields::field("target_minutes", &ConversationScript::target_minutes),
    fields::field("script_json", &ConversationScript::script_json),
    fields::field("method", &ConversationScript::method),
    fields::field("state", &ConversationScript::state),
    fields::field("created_at", &ConversationScript::created_at),
    fields::field("updated_at", &ConversationScript::updated_at),
};
inline constexpr const char* kConversationColumns =
    "id, project_id, title, angle, target_minutes, script_json, method, state, created_at, updated_at";

inline constexpr const char* kNoConversationScript = "No conversation script yet — draft one with AI";

// The compact object with the ten stored keys in order, then "warning" only when present.
Json serialize_conversation_script(const ConversationScript& s);

// Reads the `script` argument: the ten stored keys are required, "warning" and other keys
// are ignored. The error text is the reader's own ("missing field `state`").
Result<ConversationScript> conversation_script_from_json(const nlohmann::json& value);

// The project's script with the newest updated_at; every failure (none stored, a bad
// row) is the message kNoConversationScript.
Result<ConversationScript> get_latest_conversation_script(AppState& state, const std::string& project_id);

// Refusal of a save whose id names no script of its project (a new draft replaced it, or
// the id is another project's): nothing was written.
inline constexpr const char* kConversationNotSaved =
    "This conversation script is no longer stored for this project (a new draft may have replaced it), so "
    "nothing was saved. Copy your edits before reloading.";

// Stores title, angle, target, script, state and the save time on the row with the
// script's id in the script's project (a row of another project is never touched) and
// answers that project's current script. An id that matches no row of the project fails
// with kConversationNotSaved.
Result<ConversationScript> save_conversation_script(AppState& state, const ConversationScript& script);

}  // namespace qlm

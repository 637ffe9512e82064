/*
 * Carries a conversation script between JSON, the struct and its database row, with one field
 * table behind both mappings. An edit arrives as JSON, becomes a struct, and is written by an
 * UPDATE that matches id and project together. The save then lets go of the database lock and
 * answers through the same read that serves the project's current script, so the caller gets
 * stored values rather than its own input.
 */
#include "podcast/conversation.hpp"

#include <array>

#include "db/row.hpp"
#include "util/time.hpp"

namespace qlm {
namespace {

// Worked out while compiling from the field table and the SELECT list, so a stored column has to
// be added to or removed from both.
constexpr auto kColumnOrder = fields::column_order(kConversationFields, kConversationColumns);
constexpr size_t kFieldCount = fields::kCount<decltype(kConversationFields)>;

}  // namespace

Json serialize_conversation_script(const ConversationScript& s) {
  Json j = fields::to_json(s, kConversationFields);
  if (s.warning) j["warning"] = *s.warning;
  return j;
}

Result<ConversationScript> conversation_script_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail(json_type_error(value, "struct ConversationScript"));
  ConversationScript s;
  // Marks fields by their index in the table, so a missing key can be told from one that equals
  // the struct's default, such as a target of 12.
  std::array<bool, kFieldCount> present{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto i = fields::find_key(kConversationFields, it.key());
    if (!i) continue;
    QLM_TRY(fields::read_json_field(s, kConversationFields, *i, it.value()));
    present[*i] = true;
  }
  QLM_TRY(fields::check_required(kConversationFields, present));
  return s;
}

Result<ConversationScript> get_latest_conversation_script(AppState& state, const std::string& project_id) {
  DbLock lock(state);
  auto got = state.db.query_row(std::string("SELECT ") + kConversationColumns +
                                    " FROM conversation_scripts WHERE project_id = ?1 ORDER BY updated_at DESC LIMIT 1",
                                {project_id}, [](db::Row row) {
                                  return fields::read_row<ConversationScript, kConversationFields, kColumnOrder>(row);
                                });
  if (!got) return fail(kNoConversationScript);
  return *got;
}

Result<ConversationScript> save_conversation_script(AppState& state, const ConversationScript& script) {
  std::string now = now_rfc3339();
  {
    // The inner block ends this hold before the read below, which takes the lock itself.
    DbLock lock(state);
    const int64_t changed = QLM_TRY(state.db.execute(
        "UPDATE conversation_scripts SET title=?1, angle=?2, target_minutes=?3, script_json=?4, state=?5, "
        "updated_at=?6 WHERE id=?7 AND project_id=?8",
        {script.title, script.angle, int64_t{script.target_minutes}, script.script_json, script.state, now, script.id,
         script.project_id}));
    if (changed == 0) return fail(kConversationNotSaved);
  }
  return get_latest_conversation_script(state, script.project_id);
}

}  // namespace qlm

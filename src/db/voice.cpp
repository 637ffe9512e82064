#include "db/voice.hpp"

namespace qlm {
namespace {

constexpr auto kVoiceColumnOrder = fields::column_order(kVoiceFields, kVoiceColumns);

}  // namespace

Result<Voice> row_to_voice(const db::Row& row) {
  return fields::read_row<Voice, kVoiceFields, kVoiceColumnOrder, fields::Texts::Converted>(row);
}

Json voice_to_json(const Voice& v) { return fields::to_json(v, kVoiceFields); }

Result<std::vector<Voice>> list_voices_rows(AppState& state) {
  std::vector<Voice> out;
  std::lock_guard lk(state.db_lock);
  QLM_TRY(state.db.query(std::string("SELECT ") + kVoiceColumns + " FROM voices ORDER BY is_stock DESC, name", {},
                         [&](db::Row row) -> Status {
                           out.push_back(QLM_TRY(row_to_voice(row)));
                           return {};
                         }));
  return out;
}

}  // namespace qlm

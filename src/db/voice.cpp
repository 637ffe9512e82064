#include "db/voice.hpp"

namespace qlm {

Result<Voice> row_to_voice(const db::Statement& row) {
  Voice v;
  v.id = row.text(0);
  v.name = row.text(1);
  v.source = row.text(2);
  v.engine = row.text(3);
  v.sample_path = row.opt_text(4);
  v.is_stock = row.column_type(5) == SQLITE_INTEGER && row.int64(5) == 1;
  v.created_at = row.text(6);
  v.consent_confirmed_at = row.opt_text(7);
  return v;
}

Json voice_to_json(const Voice& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["name"] = v.name;
  j["source"] = v.source;
  j["engine"] = v.engine;
  j["sample_path"] = json_opt(v.sample_path);
  j["is_stock"] = v.is_stock;
  j["created_at"] = v.created_at;
  j["consent_confirmed_at"] = json_opt(v.consent_confirmed_at);
  return j;
}

Result<std::vector<Voice>> list_voices_rows(AppState& state) {
  std::vector<Voice> out;
  std::lock_guard lk(state.db_lock);
  auto r = state.db.query(
      "SELECT id, name, source, engine, sample_path, is_stock, created_at, consent_confirmed_at FROM voices "
      "ORDER BY is_stock DESC, name",
      {}, [&](db::Statement& row) -> Status {
        auto v = row_to_voice(row);
        if (!v) return fail(std::move(v.error()));
        out.push_back(std::move(*v));
        return {};
      });
  if (!r) return fail(std::move(r.error()));
  return out;
}

}  // namespace qlm

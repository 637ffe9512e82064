/*
 * Stores and reads which voice speaks for each speaker of a project. A row becomes a
 * CastAssignment in row_to_cast, which both the listing and the write use, and the JSON functions
 * turn those records into objects with the same four keys. A write is an insert that turns into an
 * update for a pair already cast, followed by a read of the row.
 */
#include "db/cast.hpp"

#include "db/row.hpp"
#include "db/studio_library.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

// Columns are read by name, so a SELECT that feeds this must name all four.
Result<CastAssignment> row_to_cast(const db::Row& row) {
  CastAssignment a;
  a.id = QLM_TRY(row.text("id"));
  a.project_id = QLM_TRY(row.text("project_id"));
  a.speaker = QLM_TRY(row.text("speaker"));
  a.voice_id = QLM_TRY(row.text("voice_id"));
  return a;
}

}  // namespace

Json cast_assignment_to_json(const CastAssignment& a) {
  Json o = Json::object();
  o["id"] = a.id;
  o["project_id"] = a.project_id;
  o["speaker"] = a.speaker;
  o["voice_id"] = a.voice_id;
  return o;
}

Json cast_to_json(const std::vector<CastAssignment>& list) {
  Json out = Json::array();
  for (const auto& a : list) out.push_back(cast_assignment_to_json(a));
  return out;
}

Result<std::vector<CastAssignment>> list_cast(AppState& state, const std::string& project_id) {
  std::vector<CastAssignment> out;
  DbLock lk(state);
  QLM_TRY(state.db.query(
      "SELECT id, project_id, speaker, voice_id FROM cast_assignments WHERE project_id=?1 ORDER BY speaker",
      {project_id}, [&](db::Row row) -> Status {
        out.push_back(QLM_TRY(row_to_cast(row)));
        return {};
      }));
  return out;
}

Result<CastAssignment> set_cast_assignment(AppState& state, const std::string& project_id, const std::string& speaker,
                                           const std::string& voice_id, bool save_to_studio) {
  // Declared outside the transaction, so the lock is still held when the transaction ends.
  DbLock lk(state);
  return db::transaction(state.db, [&](db::Connection& db) REQUIRES(db) -> Result<CastAssignment> {
    QLM_TRY(db.execute("INSERT INTO cast_assignments (id, project_id, speaker, voice_id) VALUES (?1,?2,?3,?4) "
                       "ON CONFLICT(project_id, speaker) DO UPDATE SET voice_id=excluded.voice_id",
                       {new_uuid(), project_id, speaker, voice_id}));
    // It uses the transaction's own connection, so an error here also undoes the insert above.
    if (save_to_studio) QLM_TRY(save_studio_cast(db, speaker, voice_id));
    // An update keeps the row's own id: answer what is stored, not the id drawn above.
    return db.query_row(
        "SELECT id, project_id, speaker, voice_id FROM cast_assignments WHERE project_id=?1 AND speaker=?2",
        {project_id, speaker}, row_to_cast);
  });
}

}  // namespace qlm

#include "db/studio_library.hpp"

#include "db/row.hpp"
#include "util/time.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace qlm {

Result<std::vector<StudioLexiconEntry>> list_studio_lexicon(db::Connection& db) REQUIRES(db) {
  std::vector<StudioLexiconEntry> out;
  QLM_TRY(db.query("SELECT id, word, ipa_or_respell, updated_at FROM studio_lexicon ORDER BY word COLLATE NOCASE", {},
                   [&](db::Row row) -> Status {
                     StudioLexiconEntry e;
                     e.id = QLM_TRY(row.text("id"));
                     e.word = QLM_TRY(row.text("word"));
                     e.ipa_or_respell = QLM_TRY(row.text("ipa_or_respell"));
                     e.updated_at = QLM_TRY(row.text("updated_at"));
                     out.push_back(std::move(e));
                     return {};
                   }));
  return out;
}

Result<std::vector<StudioCastEntry>> list_studio_cast(db::Connection& db) REQUIRES(db) {
  std::vector<StudioCastEntry> out;
  QLM_TRY(db.query("SELECT s.id, s.speaker, s.voice_id, v.name, s.updated_at FROM studio_cast s "
                   "JOIN voices v ON v.id = s.voice_id ORDER BY s.speaker COLLATE NOCASE",
                   {}, [&](db::Row row) -> Status {
                     StudioCastEntry e;
                     e.id = QLM_TRY(row.text("id"));
                     e.speaker = QLM_TRY(row.text("speaker"));
                     e.voice_id = QLM_TRY(row.text("voice_id"));
                     e.voice_name = QLM_TRY(row.opt_text("name"));
                     e.updated_at = QLM_TRY(row.text("updated_at"));
                     out.push_back(std::move(e));
                     return {};
                   }));
  return out;
}

Result<StudioCastEntry> save_studio_cast(db::Connection& db, const std::string& speaker, const std::string& voice_id)
    REQUIRES(db) {
  const std::string name(unicode_trim(speaker));
  if (name.empty()) return fail(kSpeakerRequired);
  std::optional<std::string> voice_name;
  bool voice = false;
  QLM_TRY(db.query("SELECT name FROM voices WHERE id=?1", {voice_id}, [&](db::Row r) -> Status {
    voice = true;
    voice_name = QLM_TRY(r.converted_opt_text("name"));
    return {};
  }));
  if (!voice) return fail(kVoiceNotFound);
  std::string id;
  QLM_TRY(
      db.query("SELECT id FROM studio_cast WHERE speaker=?1 COLLATE NOCASE LIMIT 1", {name}, [&](db::Row r) -> Status {
        id = QLM_TRY(r.converted_text("id"));
        return {};
      }));
  if (id.empty()) id = new_uuid();
  const std::string now = now_rfc3339();
  QLM_TRY(db.execute("INSERT INTO studio_cast (id, speaker, voice_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4) "
                     "ON CONFLICT(id) DO UPDATE SET speaker=excluded.speaker, voice_id=excluded.voice_id, "
                     "updated_at=excluded.updated_at",
                     {id, name, voice_id, now}));
  return StudioCastEntry{id, name, voice_id, voice_name, now};
}

Result<StudioCastEntry> upsert_studio_cast(AppState& state, const std::string& speaker, const std::string& voice_id) {
  DbLock lk(state);
  return save_studio_cast(state.db, speaker, voice_id);
}

Result<StudioImportCounts> import_studio_into_project(AppState& state, const std::string& project_id) {
  DbLock lk(state);
  return db::transaction(state.db, [&](db::Connection& db) REQUIRES(db) -> Result<StudioImportCounts> {
    StudioImportCounts counts;
    for (const auto& e : QLM_TRY(list_studio_lexicon(db))) {
      QLM_TRY(db.execute("INSERT INTO pronunciations (id, project_id, word, ipa_or_respell) VALUES (?1, ?2, ?3, ?4) "
                         "ON CONFLICT(project_id, word) DO UPDATE SET ipa_or_respell=excluded.ipa_or_respell",
                         {new_uuid(), project_id, e.word, e.ipa_or_respell}));
      ++counts.lexicon_copied;
    }
    for (const auto& e : QLM_TRY(list_studio_cast(db))) {
      QLM_TRY(db.execute("INSERT INTO cast_assignments (id, project_id, speaker, voice_id) VALUES (?1, ?2, ?3, ?4) "
                         "ON CONFLICT(project_id, speaker) DO UPDATE SET voice_id=excluded.voice_id",
                         {new_uuid(), project_id, e.speaker, e.voice_id}));
      ++counts.cast_copied;
    }
    return counts;
  });
}

}  // namespace qlm

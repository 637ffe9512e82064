/*
 * Picks a voice by trying sources in order: the project's cast, the studio cast, then the stock
 * voices. An empty optional lets the next source be tried, while an error ends the search.
 * Functions given a connection rely on the caller holding the database lock; those given the
 * AppState take it themselves and keep it across their queries.
 */
#include "tts/voice_lookup.hpp"

#include "db/row.hpp"

namespace qlm {
namespace {

Result<VoiceRef> voice_ref_row(const db::Row& r) {
  return VoiceRef{QLM_TRY(r.converted_text_not_null("name")), QLM_TRY(r.converted_opt_text("sample_path"))};
}

}  // namespace

Result<std::optional<std::string>> cast_voice_id_for_speaker(db::Connection& c, const std::string& project_id,
                                                             const std::string& speaker) REQUIRES(c) {
  std::optional<std::string> id;
  auto project = c.query("SELECT voice_id FROM cast_assignments WHERE project_id=?1 AND speaker=?2 COLLATE NOCASE",
                         {project_id, speaker}, [&](db::Row r) -> Status {
                           // NOCASE can match several rows, such as "Narrator" and "NARRATOR"; the
                           // first that gives an id is kept.
                           if (!id) id = QLM_TRY(r.converted_text("voice_id"));
                           return {};
                         });
  if (!project) return fail(std::move(project.error()));
  if (id) return id;
  // Unlike this query, the one above does not join voices, so a project cast id may name no voice.
  auto studio = c.query(
      "SELECT s.voice_id FROM studio_cast s JOIN voices v ON v.id = s.voice_id "
      "WHERE s.speaker=?1 COLLATE NOCASE LIMIT 1",
      {speaker}, [&](db::Row r) -> Status {
        id = QLM_TRY(r.converted_text("voice_id"));
        return {};
      });
  if (!studio) return fail(std::move(studio.error()));
  return id;
}

Result<VoiceRef> voice_name_and_sample(db::Connection& c, const std::string& voice_id) REQUIRES(c) {
  auto r = c.query_row("SELECT name, sample_path FROM voices WHERE id=?1", {voice_id}, voice_ref_row);
  if (!r) return fail(std::move(r.error()));
  return std::move(*r);
}

Result<VoiceRef> first_stock_voice(db::Connection& c) REQUIRES(c) {
  auto r = c.query_row("SELECT name, sample_path FROM voices WHERE is_stock=1 ORDER BY name LIMIT 1", {}, voice_ref_row);
  if (!r) return fail(std::move(r.error()));
  return std::move(*r);
}

Result<VoiceRef> resolve_speaker_voice(AppState& state, const std::string& project_id) {
  // One hold covers both lookups, so no other holder of the lock can remove the voice between
  // finding its id and reading its row.
  DbLock lk(state);
  auto id = cast_voice_id_for_speaker(state.db, project_id, "Narrator");
  if (!id) return fail(std::move(id.error()));
  // A cast id that names no voice ends in an error here; it does not fall back to a stock voice.
  if (*id) return voice_name_and_sample(state.db, **id);
  return first_stock_voice(state.db);
}

Result<std::optional<std::string>> resolve_narrator_voice(db::Connection& c, const Chapter& chapter) REQUIRES(c) {
  if (chapter.voice_id) return chapter.voice_id;
  auto cast = QLM_TRY(cast_voice_id_for_speaker(c, chapter.project_id, "Narrator"));
  if (cast) return cast;
  std::optional<std::string> stock;
  QLM_TRY(c.query("SELECT id FROM voices WHERE is_stock=1 ORDER BY name LIMIT 1", {}, [&](db::Row r) -> Status {
    // Without a matching row this never runs and stock stays empty, where first_stock_voice would
    // answer an error.
    stock = QLM_TRY(r.converted_text("id"));
    return {};
  }));
  return stock;
}

Result<VoiceRef> narrator_voice_for_chapter(AppState& state, const Chapter& chapter) {
  DbLock lk(state);
  auto id = QLM_TRY(resolve_narrator_voice(state.db, chapter));
  if (id) return voice_name_and_sample(state.db, *id);
  // The stock voices were already searched for an id, so when there are none this call supplies
  // the no-row error.
  return first_stock_voice(state.db);
}

}  // namespace qlm

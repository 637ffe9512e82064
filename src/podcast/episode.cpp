/*
 * Stores and reads podcast episodes and guards which audio file an episode may name. Each write is
 * followed by a read of the row under the same hold of the lock, so callers get the record as the
 * database has it. Every row goes through one mapping built from the field table. Updates that
 * carry an audio path first compare it, fully resolved, with the folders of the project the stored
 * row belongs to.
 */
#include "podcast/episode.hpp"

#include <array>
#include <system_error>

#include "db/project.hpp"
#include "db/row.hpp"
#include "util/time.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// Ties the field table to the column list at compile time; a new column belongs in both, or rows
// could not be mapped to fields.
constexpr auto kColumnOrder = fields::column_order(kEpisodeFields, kEpisodeColumns);
constexpr size_t kFieldCount = fields::kCount<decltype(kEpisodeFields)>;

// Audio the studio writes for an episode: an MP3 (or the WAV of a failed mastering) in the
// project's episodes folder, or a master in its masters folder.
bool studio_episode_audio(const fs::path& project_folder, const fs::path& audio) {
  // Lower-casing lets "Take.MP3" pass. Only the name is judged here; the file is not opened.
  std::string ext = ascii_lower(audio.extension().string());
  if (ext != ".mp3" && ext != ".wav") return false;
  return audio_path_inside(project_folder / "episodes", audio) || audio_path_inside(project_folder / "masters", audio);
}

// Expects the lock to be held already, so that insert and update can read their row back without
// locking a second time.
Result<Episode> get_episode_locked(db::Connection& c, const std::string& episode_id) REQUIRES(c) {
  return c.query_row(std::string("SELECT ") + kEpisodeColumns + " FROM episodes WHERE id = ?1", {episode_id},
                     [](db::Row row) { return row_to_episode(row); });
}

}  // namespace

Json serialize_episode(const Episode& e) { return fields::to_json(e, kEpisodeFields); }

Result<Episode> episode_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail(json_type_error(value, "struct Episode"));
  Episode e;
  // Indexed like the field table; check_required uses it after the loop to find keys that never
  // came.
  std::array<bool, kFieldCount> present{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto i = fields::find_key(kEpisodeFields, it.key());
    if (!i) continue;
    QLM_TRY(fields::read_json_field(e, kEpisodeFields, *i, it.value()));
    present[*i] = true;
  }
  QLM_TRY(fields::check_required(kEpisodeFields, present));
  return e;
}

Result<Episode> row_to_episode(const db::Row& row) { return fields::read_row<Episode, kEpisodeFields, kColumnOrder>(row); }

Result<Episode> get_episode(AppState& state, const std::string& episode_id) {
  DbLock lock(state);
  return get_episode_locked(state.db, episode_id);
}

Result<std::vector<Episode>> list_episodes_query(AppState& state, const std::string& project_id) {
  std::vector<Episode> out;
  DbLock lock(state);
  QLM_TRY(state.db.query(std::string("SELECT ") + kEpisodeColumns +
                             " FROM episodes WHERE project_id = ?1 ORDER BY episode_number ASC",
                         {project_id}, [&](db::Row row) -> Status {
                           out.push_back(QLM_TRY(row_to_episode(row)));
                           return {};
                         }));
  return out;
}

Result<Episode> insert_episode(AppState& state, const std::string& project_id, const std::string& title) {
  QLM_TRY(load_project(state, project_id));
  std::string id = new_uuid();
  std::string now = now_rfc3339();
  DbLock lock(state);
  // A project without episodes has no maximum, so COALESCE gives 0 and the first number is 1. With
  // episodes 1, 2 and 5 the next is 6: gaps are not filled.
  int64_t number = QLM_TRY(state.db.query_row(
      "SELECT COALESCE(MAX(episode_number), 0) + 1 AS next_number FROM episodes WHERE project_id = ?1", {project_id},
      [](db::Row r) { return r.converted_int64("next_number"); }));
  QLM_TRY(state.db.execute(
      "INSERT INTO episodes (id, project_id, episode_number, title, state, script_json, provenance, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, 'draft', '{}', 'you', ?5, ?5)",
      {id, project_id, number, title, now}));
  return get_episode_locked(state.db, id);
}

fs::path episode_project_folder(const AppState& state, const std::string& project_id) {
  return state.data_dir / "projects" / project_id;
}

// Compares whole path elements, not text, so "/p/episodes2/a.mp3" does not count as inside
// "/p/episodes". weakly_canonical also accepts paths whose last parts do not exist yet, so the
// file need not have been written. A path that cannot be resolved counts as outside.
bool audio_path_inside(const fs::path& folder, const fs::path& audio) {
  // A relative path would depend on the process's working directory, so it is refused before
  // anything is resolved.
  if (!audio.is_absolute()) return false;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  fs::path target = fs::weakly_canonical(audio, ec);
  if (ec) return false;
  auto b = base.begin();
  auto t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    // A folder written as "/p/episodes/" ends in an empty element that has no partner in the
    // target; comparing it would reject every file in the folder.
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (t == target.end() || *t != *b) return false;
  }
  return t != target.end();  // the folder itself is no file inside it
}

Result<Episode> update_episode_row(AppState& state, const Episode& episode) {
  std::string now = now_rfc3339();
  DbLock lock(state);
  if (episode.audio_path) {
    // The folder comes from the stored row's project, not from the project_id in the given record,
    // so a caller cannot choose another project's folder by changing that field.
    Episode stored = QLM_TRY(get_episode_locked(state.db, episode.id));
    if (!studio_episode_audio(episode_project_folder(state, stored.project_id), *episode.audio_path))
      return fail(kEpisodeAudioOutsideProject);
  }
  QLM_TRY(state.db.execute(
      "UPDATE episodes SET title=?1, state=?2, script_json=?3, audio_path=?4, duration_seconds=?5, publish_at=?6, "
      "provenance=?7, updated_at=?8 WHERE id=?9",
      {episode.title, episode.state, episode.script_json, db::opt_text(episode.audio_path),
       db::opt_real(episode.duration_seconds), db::opt_text(episode.publish_at), episode.provenance, now,
       episode.id}));
  // An UPDATE that matches no row is no error in SQL; for a record without audio, this read is
  // what makes an unknown id fail.
  return get_episode_locked(state.db, episode.id);
}

std::string chapter_episode_script(const std::string& episode_title, const std::string& chapter_title,
                                   const std::string& spoken_header, const std::string& text_content) {
  // The explicit array() below keeps the lone segment inside an array, the shape
  // episode_narration_text requires. An empty spoken header leaves the text starting with the two
  // line breaks.
  nlohmann::json segment = {
      {"title", chapter_title}, {"text", spoken_header + "\n\n" + text_content}, {"provenance", "book-chapter"}};
  nlohmann::json script = {{"title", episode_title}, {"segments", nlohmann::json::array({segment})}};
  return script.dump();
}

}  // namespace qlm

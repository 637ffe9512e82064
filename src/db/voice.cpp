/*
 * Lists, adds and deletes rows of the voices table and looks after the recording that belongs to a
 * cloned voice. The field list in the header drives both conversions: row_to_voice fills a record
 * from a row, voice_to_json renders it. create_voice settles the file first, inserts the row next,
 * and finds its answer through list_voices_rows, so the caller gets what the database holds.
 * delete_voice works the other way round, row first and file last.
 */
#include "db/voice.hpp"

#include "db/row.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

// Worked out at compile time from the two lists, so a new column has to be added to both together.
constexpr auto kVoiceColumnOrder = fields::column_order(kVoiceFields, kVoiceColumns);

}  // namespace

Result<Voice> row_to_voice(const db::Row& row) {
  return fields::read_row<Voice, kVoiceFields, kVoiceColumnOrder, fields::Texts::Converted>(row);
}

Json voice_to_json(const Voice& v) { return fields::to_json(v, kVoiceFields); }

Result<std::vector<Voice>> list_voices_rows(AppState& state) {
  std::vector<Voice> out;
  DbLock lk(state);
  QLM_TRY(state.db.query(std::string("SELECT ") + kVoiceColumns + " FROM voices ORDER BY is_stock DESC, name", {},
                         [&](db::Row row) -> Status {
                           // This QLM_TRY leaves only the callback; the outer one then carries the
                           // query's error to the caller.
                           out.push_back(QLM_TRY(row_to_voice(row)));
                           return {};
                         }));
  return out;
}

Result<Voice> create_voice(AppState& state, const std::string& name, const std::optional<std::string>& sample_path,
                           bool consent) {
  // Consent given without a sample passes here but is not recorded: the insert writes a consent
  // time only when a copy was stored.
  if (sample_path && !consent) return fail(kConsentRequired);
  const std::string id = new_uuid();
  const std::string created_at = now_rfc3339();
  std::optional<std::string> stored;
  if (sample_path) {
    // Only an existing regular file that reads as audio becomes a reference clip: it is
    // handed to ffprobe by its absolute path (never taken for an address), then streamed.
    const std::filesystem::path chosen(*sample_path);
    std::error_code ec;
    if (!chosen.is_absolute() || !std::filesystem::is_regular_file(chosen, ec)) return fail(kSampleNotAudio);
    if (!QLM_TRY(probe_has_audio(chosen))) return fail(kSampleNotAudio);
    const auto dest = state.data_dir / "voices" / (id + ".wav");
    // A folder that already exists is no error, so ec is set only when the folder could not be
    // made.
    std::filesystem::create_directories(dest.parent_path(), ec);
    if (ec) return fail(AppError::io(ec.message()));
    QLM_TRY(copy_file_atomic(chosen, dest));
    stored = dest.string();
  }
  {
    // The block ends this hold before list_voices_rows takes the lock for itself.
    DbLock lk(state);
    QLM_TRY(state.db.execute(
        "INSERT INTO voices (id, name, source, engine, sample_path, is_stock, created_at, consent_confirmed_at) "
        "VALUES (?1,?2,'user-cloned','chatterbox',?3,0,?4,?5)",
        {id, name, db::opt_text(stored), created_at, stored ? db::Value(created_at) : db::Value(nullptr)}));
  }
  for (auto& v : QLM_TRY(list_voices_rows(state)))
    if (v.id == id) return std::move(v);
  return fail(db::no_row_error());
}

Status delete_voice(AppState& state, const std::string& voice_id) {
  DbLock lk(state);
  const int64_t stock = QLM_TRY(state.db.query_row("SELECT is_stock FROM voices WHERE id=?1", {voice_id},
                                                   [](db::Row r) { return r.converted_int64("is_stock"); }));
  if (stock == 1) return fail(kStockVoiceKept);
  // Read before the DELETE, because the path is gone with the row.
  const std::optional<std::string> sample = QLM_TRY(state.db.query_row(
      "SELECT sample_path FROM voices WHERE id=?1", {voice_id}, [](db::Row r) { return r.opt_text("sample_path"); }));
  QLM_TRY(state.db.execute("DELETE FROM voices WHERE id=?1", {voice_id}));
  // The person's recording goes with the voice, when it is the copy the studio keeps.
  if (sample) {
    const std::filesystem::path copy(*sample);
    // Both parts must match, so for id "ab" only voices/ab.wav under the data folder is removed; a
    // path elsewhere keeps its file.
    if (copy.parent_path() == state.data_dir / "voices" && copy.filename() == voice_id + ".wav") {
      std::error_code ec;
      // The error is dropped: the row is already deleted, and a file that stays behind does not
      // turn that into a failure.
      std::filesystem::remove(copy, ec);
    }
  }
  return {};
}

}  // namespace qlm

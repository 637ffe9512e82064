/*
 * Reads and edits the words, cast and check history shared by all projects, and copies words and
 * cast into one project. Functions taking a connection run the SQL and rely on the caller's
 * database lock; those taking the AppState lock once and pass `state.db` down to them. Both
 * upserts trim their input, look for an entry that differs at most in ASCII case, then write under
 * its id or a new one. The library read gathers history, lexicon, cast and voices into one record,
 * which the serializers turn into JSON through the header's field tables.
 */
#include "db/studio_library.hpp"

#include "db/row.hpp"
#include "util/json.hpp"
#include "util/time.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"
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
  // The inner join drops an entry whose voice row is missing, so the import, which reads this
  // list, does not copy such an entry either.
  QLM_TRY(db.query("SELECT s.id, s.speaker, s.voice_id, v.name, s.updated_at FROM studio_cast s "
                   "JOIN voices v ON v.id = s.voice_id ORDER BY s.speaker COLLATE NOCASE",
                   {}, [&](db::Row row) -> Status {
                     StudioCastEntry e;
                     e.id = QLM_TRY(row.text("id"));
                     e.speaker = QLM_TRY(row.text("speaker"));
                     e.voice_id = QLM_TRY(row.text("voice_id"));
                     // Optional because a voice row may exist with a NULL name; the entry is still
                     // listed then.
                     e.voice_name = QLM_TRY(row.opt_text("name"));
                     e.updated_at = QLM_TRY(row.text("updated_at"));
                     out.push_back(std::move(e));
                     return {};
                   }));
  return out;
}

Result<StudioCastEntry> save_studio_cast(db::Connection& db, const std::string& speaker, const std::string& voice_id)
    REQUIRES(db) {
  // Trimmed before the blank test and the lookup, so a speaker made of spaces is refused and "
  // Mara " finds the entry "Mara".
  const std::string name(unicode_trim(speaker));
  if (name.empty()) return fail(kSpeakerRequired);
  std::optional<std::string> voice_name;
  // Kept apart from voice_name: a voice that exists without a name leaves voice_name empty too,
  // and must not be refused as unknown.
  bool voice = false;
  QLM_TRY(db.query("SELECT name FROM voices WHERE id=?1", {voice_id}, [&](db::Row r) -> Status {
    voice = true;
    voice_name = QLM_TRY(r.converted_opt_text("name"));
    return {};
  }));
  if (!voice) return fail(kVoiceNotFound);
  std::string id;
  // NOCASE folds ASCII letters alone: "mara" finds "Mara", but "élise" does not find "Élise" and
  // gets its own entry. With no match id stays empty, which marks the entry as new.
  QLM_TRY(
      db.query("SELECT id FROM studio_cast WHERE speaker=?1 COLLATE NOCASE LIMIT 1", {name}, [&](db::Row r) -> Status {
        id = QLM_TRY(r.converted_text("id"));
        return {};
      }));
  if (id.empty()) id = new_uuid();
  const std::string now = now_rfc3339();
  // The conflict is on id, so a reused id turns the insert into an update that takes the new
  // spelling and voice. created_at is not in the update list, so it keeps its first value; ?4
  // fills both times on a fresh row.
  QLM_TRY(db.execute("INSERT INTO studio_cast (id, speaker, voice_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4) "
                     "ON CONFLICT(id) DO UPDATE SET speaker=excluded.speaker, voice_id=excluded.voice_id, "
                     "updated_at=excluded.updated_at",
                     {id, name, voice_id, now}));
  return StudioCastEntry{id, name, voice_id, voice_name, now};
}

Result<StudioCastEntry> upsert_studio_cast(AppState& state, const std::string& speaker, const std::string& voice_id) {
  // The lock is not recursive, so a caller already holding it must use save_studio_cast instead.
  DbLock lk(state);
  return save_studio_cast(state.db, speaker, voice_id);
}

Result<StudioImportCounts> import_studio_into_project(AppState& state, const std::string& project_id) {
  DbLock lk(state);
  // Both lists are read and written inside the one transaction and under the one lock, so the copy
  // matches a single state of the studio library.
  return db::transaction(state.db, [&](db::Connection& db) REQUIRES(db) -> Result<StudioImportCounts> {
    StudioImportCounts counts;
    for (const auto& e : QLM_TRY(list_studio_lexicon(db))) {
      // The new id is used for an insert; on a conflict the project's row keeps its own id and
      // takes the new spoken form.
      QLM_TRY(db.execute("INSERT INTO pronunciations (id, project_id, word, ipa_or_respell) VALUES (?1, ?2, ?3, ?4) "
                         "ON CONFLICT(project_id, word) DO UPDATE SET ipa_or_respell=excluded.ipa_or_respell",
                         {new_uuid(), project_id, e.word, e.ipa_or_respell}));
      // Counts entries written, replaced ones included: five studio words give 5 even when the
      // project already had two of them.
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

Result<StudioQcRow> read_studio_qc_row(const db::Row& r) {
  StudioQcRow q;
  q.project_id = QLM_TRY(r.text("project_id"));
  q.project_title = QLM_TRY(r.text("project_title"));
  q.chapter_id = QLM_TRY(r.text("chapter_id"));
  q.chapter_number = QLM_TRY(r.i32("chapter_number"));
  q.chapter_title = QLM_TRY(r.text("chapter_title"));
  // NULL stays absent here, so a missing rate cannot be mistaken for a measured 0.
  q.mean_wer = QLM_TRY(r.opt_f64("mean_wer"));
  q.keep_best_wer = QLM_TRY(r.opt_f64("keep_best_wer"));
  q.keep_best_take = QLM_TRY(r.opt_i32("keep_best_take"));
  q.failing_span_count = QLM_TRY(r.i32("failing_span_count"));
  q.names_wrong = QLM_TRY(r.i32("names_wrong"));
  q.flags = read_json_string_array(QLM_TRY(r.converted_opt_text("flags_json")));
  q.failed_names = read_json_string_array(QLM_TRY(r.converted_opt_text("failed_names_json")));
  q.summary = QLM_TRY(r.text("summary"));
  q.created_at = QLM_TRY(r.text("created_at"));
  return q;
}

Json serialize_studio_lexicon_entry(const StudioLexiconEntry& e) {
  return fields::to_json(e, kStudioLexiconEntryFields);
}

Json serialize_studio_cast_entry(const StudioCastEntry& e) { return fields::to_json(e, kStudioCastEntryFields); }

Json serialize_studio_library(const StudioLibrary& lib) {
  Json j = fields::to_json(lib, kStudioLibraryFields);
  // The note is a constant and not a StudioLibrary member, so the field table cannot supply it.
  j["lock_in_note"] = kLockInNote;
  return j;
}

Result<std::vector<ConsentedVoice>> list_consented_voices(db::Connection& c) REQUIRES(c) {
  std::vector<ConsentedVoice> out;
  // COALESCE makes a NULL is_stock count as the user's own voice; a plain `is_stock = 0` would
  // leave that row out.
  QLM_TRY(c.query("SELECT id, name, consent_confirmed_at FROM voices WHERE COALESCE(is_stock, 0) = 0 "
                  "ORDER BY name COLLATE NOCASE",
                  {}, [&](db::Row r) -> Status {
                    // Filled by position, so this order must follow the member order of
                    // ConsentedVoice.
                    out.push_back({QLM_TRY(r.text("id")), QLM_TRY(r.text("name")), QLM_TRY(r.opt_text("consent_confirmed_at"))});
                    return {};
                  }));
  return out;
}

Status check_lexicon_texts(std::string_view word, std::string_view spoken_form) {
  // The word is tested before the spoken form, and length before characters, so when several
  // things are wrong the first in that order is reported.
  for (auto [text, what] : {std::pair{word, "The word"}, std::pair{spoken_form, "The spoken form"}}) {
    // The limit itself is allowed: 200 characters pass, 201 are refused.
    if (char_count(text) > kMaxLexiconTextChars)
      return fail(std::string(what) + " is too long: at most " + std::to_string(kMaxLexiconTextChars) +
                  " characters.");
    if (has_control_or_format_char(text))
      return fail(std::string(what) +
                  " must not hold control or invisible formatting characters (line breaks, zero-width "
                  "characters, direction marks).");
  }
  return {};
}

Result<StudioLexiconEntry> upsert_studio_lexicon_entry(db::Connection& c, const std::string& word,
                                                       const std::string& spoken_form) REQUIRES(c) {
  const std::string w(unicode_trim(word));
  const std::string s(unicode_trim(spoken_form));
  if (w.empty() || s.empty()) return fail(kSpokenFormRequired);
  // Runs on the trimmed texts, so blanks around a word do not count towards its length.
  QLM_TRY(check_lexicon_texts(w, s));
  const std::string now = now_rfc3339();
  std::optional<std::string> existing;
  // Lookup and write are separate statements; the lock held across both keeps another thread from
  // adding the same word in between.
  QLM_TRY(c.query("SELECT id FROM studio_lexicon WHERE word = ?1 COLLATE NOCASE", {w}, [&](db::Row r) -> Status {
    existing = QLM_TRY(r.text("id"));
    return {};
  }));
  const std::string id = existing ? *existing : new_uuid();
  QLM_TRY(c.execute("INSERT INTO studio_lexicon (id, word, ipa_or_respell, created_at, updated_at) "
                    "VALUES (?1, ?2, ?3, ?4, ?4) "
                    "ON CONFLICT(id) DO UPDATE SET word=excluded.word, ipa_or_respell=excluded.ipa_or_respell, "
                    "updated_at=excluded.updated_at",
                    {id, w, s, now}));
  return StudioLexiconEntry{id, w, s, now};
}

Status delete_studio_lexicon_entry(db::Connection& c, const std::string& id) REQUIRES(c) {
  // The import copies the texts without this id, so a project's own pronunciation is not tied to
  // the row deleted here.
  QLM_TRY(c.execute("DELETE FROM studio_lexicon WHERE id=?1", {id}));
  return {};
}

Status delete_studio_cast_entry(db::Connection& c, const std::string& id) REQUIRES(c) {
  QLM_TRY(c.execute("DELETE FROM studio_cast WHERE id=?1", {id}));
  return {};
}

Result<StudioLibrary> read_studio_library(db::Connection& c) REQUIRES(c) {
  StudioLibrary lib;
  // created_at is compared as text, so newest-first order depends on the timestamps sharing one
  // format and offset.
  QLM_TRY(c.query("SELECT project_id, project_title, chapter_id, chapter_number, chapter_title, mean_wer, "
                  "keep_best_wer, keep_best_take, failing_span_count, names_wrong, flags_json, failed_names_json, "
                  "summary, created_at FROM studio_qc ORDER BY created_at DESC LIMIT ?1",
                  {kStudioHistoryRows}, [&](db::Row r) -> Status {
                    lib.qc_history.push_back(QLM_TRY(read_studio_qc_row(r)));
                    return {};
                  }));
  // Rows run newest first, so the first spelling met is the one kept: "Mara" in the latest check
  // hides "MARA" from an older one. Names come from the rows just loaded, so a name found only in
  // checks beyond the row limit does not appear.
  for (const auto& row : lib.qc_history) {
    for (const auto& raw : row.failed_names) {
      std::string name(unicode_trim(raw));
      // A name that is blank after trimming would show as an empty item in the list.
      if (name.empty()) continue;
      bool seen = false;
      for (const auto& kept : lib.failed_names) seen = seen || ascii_iequals(kept, name);
      if (!seen) lib.failed_names.push_back(std::move(name));
    }
  }
  lib.lexicon = QLM_TRY(list_studio_lexicon(c));
  lib.cast = QLM_TRY(list_studio_cast(c));
  lib.consent = QLM_TRY(list_consented_voices(c));
  return lib;
}

Result<StudioLibrary> load_studio_library(AppState& state) {
  // Held across every query of the read, so the lists cannot disagree because of a write made
  // between them.
  DbLock lock(state);
  return read_studio_library(state.db);
}

Result<StudioLexiconEntry> upsert_studio_lexicon(AppState& state, const std::string& word,
                                                 const std::string& spoken_form) {
  // Covers the lookup as well as the write, as the upsert needs.
  DbLock lock(state);
  return upsert_studio_lexicon_entry(state.db, word, spoken_form);
}

Status delete_studio_lexicon(AppState& state, const std::string& id) {
  DbLock lock(state);
  return delete_studio_lexicon_entry(state.db, id);
}

Status delete_studio_cast(AppState& state, const std::string& id) {
  DbLock lock(state);
  return delete_studio_cast_entry(state.db, id);
}

}  // namespace qlm

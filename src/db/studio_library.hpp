#pragma once
// The studio library: what the studio keeps across every book on this machine (the studio
// lexicon, the studio cast, the newest manuscript-check history and the user's own voices
// with their consent times), and the copy of lexicon and cast into one project.
// Every operation taking a Connection needs the db lock held by its caller; the studio cast
// save is also the cast screen's (db/cast's set_cast_assignment).
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "db/record_fields.hpp"
#include "db/sqlite.hpp"
#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

struct StudioLexiconEntry {
  std::string id;
  std::string word;
  std::string ipa_or_respell;
  std::string updated_at;
};

struct StudioCastEntry {
  std::string id;
  std::string speaker;
  std::string voice_id;
  std::optional<std::string> voice_name;
  std::string updated_at;
};

// Each record's one field list, in answer order (db/record_fields.hpp). A cast entry
// without a voice name leaves that member out.
inline constexpr auto kStudioLexiconEntryFields = std::tuple{
    fields::field("id", &StudioLexiconEntry::id),
    fields::field("word", &StudioLexiconEntry::word),
    fields::field("ipa_or_respell", &StudioLexiconEntry::ipa_or_respell),
    fields::field("updated_at", &StudioLexiconEntry::updated_at),
};
inline constexpr auto kStudioCastEntryFields = std::tuple{
    fields::field("id", &StudioCastEntry::id),
    fields::field("speaker", &StudioCastEntry::speaker),
    fields::field("voice_id", &StudioCastEntry::voice_id),
    fields::field("voice_name", &StudioCastEntry::voice_name, fields::Rule::OmittedWhenAbsent),
    fields::field("updated_at", &StudioCastEntry::updated_at),
};

inline constexpr const char* kSpeakerRequired = "Speaker is required";
inline constexpr const char* kVoiceNotFound = "Voice not found";

// The studio lexicon ordered by word (ASCII case ignored).
Result<std::vector<StudioLexiconEntry>> list_studio_lexicon(db::Connection& db) REQUIRES(db);

// The studio cast with each voice's name (entries whose voice is gone are left out),
// ordered by speaker (ASCII case ignored).
Result<std::vector<StudioCastEntry>> list_studio_cast(db::Connection& db) REQUIRES(db);

// Casts `voice_id` for the speaker (trimmed) in the studio library, reusing the id of the
// entry whose speaker matches without regard to ASCII case. Refuses a blank speaker with
// "Speaker is required" and an unknown voice with "Voice not found", writing nothing.
// Answers the entry as stored.
Result<StudioCastEntry> save_studio_cast(db::Connection& db, const std::string& speaker, const std::string& voice_id)
    REQUIRES(db);
// The same, taking and releasing the db lock itself.
Result<StudioCastEntry> upsert_studio_cast(AppState& state, const std::string& speaker, const std::string& voice_id);

struct StudioImportCounts {
  int64_t lexicon_copied = 0;
  int64_t cast_copied = 0;
};

// Copies every studio pronunciation and cast entry into the project, the studio's value
// replacing the project's for the same word or speaker (exact text). One transaction: a
// failure (an unknown project fails its foreign key) leaves the project as it was.
// Takes the database lock itself.
Result<StudioImportCounts> import_studio_into_project(AppState& state, const std::string& project_id);

inline constexpr const char* kSpokenFormRequired = "Name and spoken form are required";
inline constexpr const char* kLockInNote =
    "These names, voices, consent timestamps, and manuscript-check results live on this computer. They apply to every "
    "new book here. They are not synced to the cloud. Leaving this app means starting that library over.";
// How many of the newest manuscript checks the library shows.
inline constexpr int64_t kStudioHistoryRows = 40;

struct ConsentedVoice {
  std::string voice_id, voice_name;
  std::optional<std::string> consent_confirmed_at;
};

inline constexpr auto kConsentedVoiceFields = std::tuple{
    fields::field("voice_id", &ConsentedVoice::voice_id),
    fields::field("voice_name", &ConsentedVoice::voice_name),
    fields::field("consent_confirmed_at", &ConsentedVoice::consent_confirmed_at),
};

// One chapter's newest manuscript check as the studio-wide history keeps it.
struct StudioQcRow {
  std::string project_id, project_title, chapter_id;
  int32_t chapter_number = 0;
  std::string chapter_title;
  std::optional<double> mean_wer, keep_best_wer;
  std::optional<int32_t> keep_best_take;
  int32_t failing_span_count = 0, names_wrong = 0;
  std::vector<std::string> flags, failed_names;
  std::string summary, created_at;
};

inline constexpr auto kStudioQcRowFields = std::tuple{
    fields::field("project_id", &StudioQcRow::project_id),
    fields::field("project_title", &StudioQcRow::project_title),
    fields::field("chapter_id", &StudioQcRow::chapter_id),
    fields::field("chapter_number", &StudioQcRow::chapter_number),
    fields::field("chapter_title", &StudioQcRow::chapter_title),
    fields::field("mean_wer", &StudioQcRow::mean_wer),
    fields::field("keep_best_wer", &StudioQcRow::keep_best_wer),
    fields::field("keep_best_take", &StudioQcRow::keep_best_take),
    fields::field("failing_span_count", &StudioQcRow::failing_span_count),
    fields::field("names_wrong", &StudioQcRow::names_wrong),
    fields::field("flags", &StudioQcRow::flags),
    fields::field("failed_names", &StudioQcRow::failed_names),
    fields::field("summary", &StudioQcRow::summary),
    fields::field("created_at", &StudioQcRow::created_at),
};

struct StudioLibrary {
  std::vector<StudioLexiconEntry> lexicon;
  std::vector<StudioCastEntry> cast;
  std::vector<StudioQcRow> qc_history;  // newest first, at most kStudioHistoryRows
  std::vector<std::string> failed_names;  // distinct (ASCII case ignored), newest spelling kept
  std::vector<ConsentedVoice> consent;
};

// The library's answer, "lock_in_note" (kLockInNote) written after the fields.
inline constexpr auto kStudioLibraryFields = std::tuple{
    fields::list("lexicon", &StudioLibrary::lexicon, kStudioLexiconEntryFields),
    fields::list("cast", &StudioLibrary::cast, kStudioCastEntryFields),
    fields::list("qc_history", &StudioLibrary::qc_history, kStudioQcRowFields),
    fields::field("failed_names", &StudioLibrary::failed_names),
    fields::list("consent", &StudioLibrary::consent, kConsentedVoiceFields),
};

// JSON forms by the tables above; absent optionals as null (a cast entry without a voice
// name leaves that member out).
Json serialize_studio_lexicon_entry(const StudioLexiconEntry& e);
Json serialize_studio_cast_entry(const StudioCastEntry& e);
Json serialize_studio_library(const StudioLibrary& lib);

// Maps one studio_qc row selected as project_id, project_title, chapter_id, chapter_number,
// chapter_title, mean_wer, keep_best_wer, keep_best_take, failing_span_count, names_wrong,
// flags_json, failed_names_json, summary, created_at; JSON lists that do not read are empty.
Result<StudioQcRow> read_studio_qc_row(const db::Row& r);

// Every voice that is not a stock voice, by name, with or without a consent time.
Result<std::vector<ConsentedVoice>> list_consented_voices(db::Connection& c) REQUIRES(c);

// Adds or changes the studio entry of a word (trimmed; the same word in another ASCII case
// is the same entry, which keeps its id and created_at and takes the new spelling).
// Fails with kSpokenFormRequired when either text is blank, else with the db error.
// Also fails with check_lexicon_texts' refusal.
Result<StudioLexiconEntry> upsert_studio_lexicon_entry(db::Connection& c, const std::string& word,
                                                       const std::string& spoken_form) REQUIRES(c);

// The longest word or spoken form a lexicon keeps, in characters.
inline constexpr size_t kMaxLexiconTextChars = 200;
// A word and its spoken form (both already trimmed) as every lexicon keeps them: at most
// kMaxLexiconTextChars characters each, no control or format character (NUL, line breaks,
// zero-width characters, direction marks and overrides). The refusal names the field.
Status check_lexicon_texts(std::string_view word, std::string_view spoken_form);
// Deleting an id that has no row is not an error.
Status delete_studio_lexicon_entry(db::Connection& c, const std::string& id) REQUIRES(c);
Status delete_studio_cast_entry(db::Connection& c, const std::string& id) REQUIRES(c);
// The same three, each taking and releasing the db lock itself.
Result<StudioLexiconEntry> upsert_studio_lexicon(AppState& state, const std::string& word,
                                                 const std::string& spoken_form);
Status delete_studio_lexicon(AppState& state, const std::string& id);
Status delete_studio_cast(AppState& state, const std::string& id);

// The whole library in one read; the first failing query fails it (no partial library).
Result<StudioLibrary> read_studio_library(db::Connection& c) REQUIRES(c);
// The same, taking and releasing the db lock itself.
Result<StudioLibrary> load_studio_library(AppState& state);

}  // namespace qlm

#pragma once
// The voice record: the four stock voices the store seeds and the user's cloned voices.
// A voice with a sample path is a cloned voice.
#include <optional>
#include <string>
#include <vector>

#include "db/record_fields.hpp"
#include "db/sqlite.hpp"
#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

struct Voice {
  std::string id;
  std::string name;
  std::string source;
  std::string engine;
  std::optional<std::string> sample_path;
  bool is_stock = false;
  std::string created_at;
  std::optional<std::string> consent_confirmed_at;
};

// The record's one field list, in declaration order (db/record_fields.hpp).
inline constexpr auto kVoiceFields = std::tuple{
    fields::field("id", &Voice::id),
    fields::field("name", &Voice::name),
    fields::field("source", &Voice::source),
    fields::field("engine", &Voice::engine),
    fields::field("sample_path", &Voice::sample_path),
    fields::field("is_stock", &Voice::is_stock),
    fields::field("created_at", &Voice::created_at),
    fields::field("consent_confirmed_at", &Voice::consent_confirmed_at),
};

// The columns the listing selects, in field order; the build checks it against kVoiceFields.
inline constexpr const char* kVoiceColumns =
    "id, name, source, engine, sample_path, is_stock, created_at, consent_confirmed_at";

// One row selected with kVoiceColumns. Texts are taken as SQLite converts them (a NULL
// reads as empty), so a voice row never fails to read; is_stock is true only for 1.
Result<Voice> row_to_voice(const db::Row& row);
Json voice_to_json(const Voice& v);

// Every voice: stock voices first, then user voices, each group by name (byte order).
// Takes the database lock itself.
Result<std::vector<Voice>> list_voices_rows(AppState& state);

inline constexpr const char* kConsentRequired =
    "Confirm that you own this voice or have the speaker's permission to clone it before importing a reference clip.";
inline constexpr const char* kStockVoiceKept = "Cannot delete stock voices";

// Makes a user voice ("user-cloned", engine "chatterbox"). With a sample path the user must
// have confirmed consent (else kConsentRequired, nothing written); the file is copied byte
// for byte (streamed) to voices/<id>.wav once ffprobe reads it as audio (else
// kSampleNotAudio: a relative path, a missing or special file, or one that is not audio),
// and the voice records that copy and the consent time (equal
// to created_at). A copy that fails inserts no row. Answers the new voice as listed.
// Takes the database lock itself.
Result<Voice> create_voice(AppState& state, const std::string& name, const std::optional<std::string>& sample_path,
                           bool consent);

// Refusal of a sample that is not an existing file readable as audio.
inline constexpr const char* kSampleNotAudio =
    "The voice sample must be an audio file (WAV, MP3, FLAC...) chosen by its full path";

// Deletes a user voice (its cast rows in every project and the studio go with it, and so
// does its recording, the voices/<id>.wav copy the studio keeps). An unknown id is "Query returned no rows"; a stock voice is refused with
// kStockVoiceKept. One hold of the database lock.
Status delete_voice(AppState& state, const std::string& voice_id);

}  // namespace qlm

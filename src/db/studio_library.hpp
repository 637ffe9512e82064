#pragma once
// The studio library's cast and lexicon: the speakers' voices and the pronunciations shared
// by every project, and copying them into one project.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/state.hpp"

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

}  // namespace qlm

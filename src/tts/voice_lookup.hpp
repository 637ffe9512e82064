#pragma once
// From a speaker to a voice, and from a voice to what the synthesizer needs: its name
// (sent as voice_name) and its optional sample (sent as the reference clip).
#include <optional>
#include <string>

#include "db/chapter.hpp"
#include "db/sqlite.hpp"
#include "db/state.hpp"

namespace qlm {

struct VoiceRef {
  std::string name;
  std::optional<std::string> sample_path;  // set for cloned voices only
};

// The voice cast for the speaker (ASCII case ignored): the project's cast first, then the
// studio cast (only entries whose voice still exists); nullopt when neither has one.
Result<std::optional<std::string>> cast_voice_id_for_speaker(db::Connection& c, const std::string& project_id,
                                                             const std::string& speaker) REQUIRES(c);

// The voice's name and sample; an unknown id is the store's no-row error.
Result<VoiceRef> voice_name_and_sample(db::Connection& c, const std::string& voice_id) REQUIRES(c);

// The first stock voice by name ("Character Bright" with the seeded voices).
Result<VoiceRef> first_stock_voice(db::Connection& c) REQUIRES(c);

// The project narrator's voice: the cast's "Narrator", else the first stock voice.
// Takes the db lock itself.
Result<VoiceRef> resolve_speaker_voice(AppState& state, const std::string& project_id);

// The id of the voice that narrates the chapter: its own voice_id as stored (not looked
// up), else the cast's "Narrator" (project, then studio), else the stock voice whose name
// sorts first; nullopt when there is no stock voice either.
Result<std::optional<std::string>> resolve_narrator_voice(db::Connection& c, const Chapter& chapter) REQUIRES(c);

// The chapter narrator's name and sample under one hold of the database lock; a voice id
// that names no voice, or no voice at all, is "Query returned no rows". Takes the lock itself.
Result<VoiceRef> narrator_voice_for_chapter(AppState& state, const Chapter& chapter);

}  // namespace qlm

#pragma once
// From a speaker to a voice, and from a voice to what the synthesizer needs: its name
// (sent as voice_name) and its optional sample (sent as the reference clip).
#include <optional>
#include <string>

#include "db/sqlite.hpp"
#include "db/state.hpp"

namespace qlm {

struct VoiceRef {
  std::string name;
  std::optional<std::string> sample_path;  // set for cloned voices only
};

// The voice cast for the speaker (ASCII case ignored): the project's cast first, then the
// studio cast (only entries whose voice still exists); nullopt when neither has one.
// REQUIRES: db lock held.
Result<std::optional<std::string>> cast_voice_id_for_speaker(db::Connection& c, const std::string& project_id,
                                                             const std::string& speaker);

// The voice's name and sample; an unknown id is the store's no-row error.
// REQUIRES: db lock held.
Result<VoiceRef> voice_name_and_sample(db::Connection& c, const std::string& voice_id);

// The first stock voice by name ("Character Bright" with the seeded voices).
// REQUIRES: db lock held.
Result<VoiceRef> first_stock_voice(db::Connection& c);

// The project narrator's voice: the cast's "Narrator", else the first stock voice.
// Takes the db lock itself.
Result<VoiceRef> resolve_speaker_voice(AppState& state, const std::string& project_id);

}  // namespace qlm

#pragma once
// A project's cast: which voice speaks for which speaker. Lookups compare speakers without
// regard to ASCII case; the table keeps "Narrator" and "narrator" as two rows.
#include <string>
#include <vector>

#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

struct CastAssignment {
  std::string id;
  std::string project_id;
  std::string speaker;
  std::string voice_id;
};

Json cast_assignment_to_json(const CastAssignment& a);
Json cast_to_json(const std::vector<CastAssignment>& list);

// The project's cast ordered by speaker in byte order (capitals first); an unknown
// project is an empty list. Takes the database lock itself.
Result<std::vector<CastAssignment>> list_cast(AppState& state, const std::string& project_id);

// Casts the voice for exactly this speaker (as written, untrimmed): a new row, or the
// existing row's voice replaced (it keeps its id). With `save_to_studio` the studio cast
// gets the same voice (save_studio_cast). Both writes are one transaction, so a refusal
// ("Speaker is required" for a blank speaker, "Voice not found") or a foreign-key failure
// writes nothing. Answers the project's row as stored. Takes the database lock itself.
Result<CastAssignment> set_cast_assignment(AppState& state, const std::string& project_id, const std::string& speaker,
                                           const std::string& voice_id, bool save_to_studio);

}  // namespace qlm

#pragma once
// Preparing narration text before it is spoken: the optional normalisation script
// (normalize_text.py beside the voice-engine server) and then the pronunciation lexicon
// (studio lexicon merged with the project's pronunciations). Never fails: whatever goes
// wrong, narration goes on with less preparation and a line on standard error.
#include <filesystem>
#include <functional>
#include <string>

#include "db/sqlite.hpp"
#include "db/state.hpp"
#include "tts/apply_lexicon.hpp"

namespace qlm {

// The merged lexicon: studio rows, then project rows, one pair per trimmed lower-cased
// word (a later row wins, so the project overrides the studio); blank words left out.
// Order unspecified. Db error on a failed query or a NULL column.
Result<LexiconPairs> load_lexicon(db::Connection& c, const std::string& project_id) REQUIRES(c);

// The normalisation script, normalize_text.py among the program's private files (see
// util/tools.hpp).
std::filesystem::path normalize_script_path();

// The normalisation step alone. `enabled` is the normalize_text setting. Diagnostic lines
// ("normalize_text: …\n") go to `diag`; the answer is the normalised text, or the input
// when the step is off, skipped or failed.
std::string normalize_with_script(const std::filesystem::path& script, bool enabled, const std::string& text,
                                  const std::function<void(const std::string&)>& diag);

// Both steps for one project's text, diagnostics to standard error. Takes the settings
// lock (to copy) and then the db lock (for the lexicon), never both at once.
std::string normalize_text(AppState& state, const std::string& project_id, const std::string& text);
// The same with the script path given (tests) and a diagnostic sink.
std::string normalize_text(AppState& state, const std::string& project_id, const std::string& text,
                           const std::filesystem::path& script, const std::function<void(const std::string&)>& diag);

}  // namespace qlm

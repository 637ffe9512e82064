#pragma once
// Listening to a project paragraph by paragraph before (or without) narrating it: the
// sections to read, and one paragraph read in one voice, kept in projects/<id>/listen so a
// paragraph read once with a voice is never synthesised again while its file exists.
#include <string>
#include <string_view>
#include <vector>

#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

inline constexpr const char* kNothingToRead = "Nothing to read.";
inline constexpr const char* kImportFirst = "Import a link or a manuscript first.";
inline constexpr const char* kListenCloneEngineDown =
    "The neural voice engine is not running yet, so a cloned voice cannot read aloud. Install it from Settings, "
    "or pick a stock voice.";
inline constexpr const char* kListenNoCloner =
    "The voice engine that is installed cannot clone voices, so a cloned voice cannot read aloud. Install the "
    "neural voice engine from Settings, or pick a stock voice.";

struct ListenSection {
  std::string title;
  std::vector<std::string> paragraphs;
};
Json listen_sections_to_json(const std::vector<ListenSection>& sections);

// Every line of the text, trimmed (Unicode white space), leading "#" marks removed and
// trimmed again, kept when it holds a letter or a digit. Lines are never joined.
std::vector<std::string> collect_paragraph_lines(std::string_view text);

// One section per chapter (the trimmed spoken header first, when not blank); with no
// chapters, one section titled with the project's title over projects/<id>/manuscript.txt.
// Fails with the loads' errors or kImportFirst.
Result<std::vector<ListenSection>> listen_sections(AppState& state, const std::string& project_id);

// The cache name: the first 24 hex digits of SHA-256 over "<voice id>\n<trimmed text>".
std::string listen_cache_stem(std::string_view voice_id, std::string_view trimmed_text);

// The path of the paragraph read in the voice: the cached <stem>.wav when present, else a
// new reading written to <stem>.part.wav and renamed into place. The project is looked up
// before any path is built from its id. A stock voice falls back to the system voice; a
// cloned voice never does (kListenCloneEngineDown, kListenNoCloner, kClonedVoiceRefusal
// with the reply's message). Fails with kNothingToRead for a blank text, and the store's
// "Query returned no rows" for an unknown project or (on a cache miss) voice.
Result<std::string> speak_paragraph(AppState& state, const std::string& project_id, const std::string& voice_id,
                                    const std::string& text);

}  // namespace qlm

#pragma once
// The names of a book: a scan of every chapter for name-like words, each looked up in the
// name database shipped beside the voice-engine server (name_database_extended.json) and
// sorted into names the database knows, database names the lexicon already covers and
// capitalised words the database lacks; and short spoken samples of a name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

struct NameDbEntry {
  std::string phonetic;
  std::string origin;  // "Unknown" when the file gives none
};
// Keyed by the name lower-cased (full Unicode mapping).
using NameDatabase = std::unordered_map<std::string, NameDbEntry>;

struct NameCandidate {
  std::string word;  // as written at its first occurrence
  std::string phonetic;
  std::string origin;
  float confidence = 0.0f;
  std::string bucket;  // "known", "already" or "unknown"
  std::optional<std::string> audio_path;
  uint32_t count = 0;  // how often the text writes it, in any case
};

struct NameScan {
  std::vector<NameCandidate> known, unknown, already_in_lexicon;
};

// The database file: name_database_extended.json beside the voice-engine server script.
std::filesystem::path name_database_path();

// Never fails: a missing, unreadable or malformed file (one bad entry is enough) reads as
// an empty database.
NameDatabase read_name_database(const std::filesystem::path& path);
// The same from the file's text.
NameDatabase parse_name_database(std::string_view text);

// A word list as its file writes it, one word a line: ordinary words in lower case, proper
// nouns capitalised ("rose", "Rose", "Mira"). Debian's wamerican gives the system's.
using WordList = std::unordered_set<std::string>;

// The words of a list file; nullopt when it is missing, unreadable or holds no word.
std::optional<WordList> read_word_list(const std::filesystem::path& path);

// The system's English word list, read once: /usr/share/dict/american-english, else
// /usr/share/dict/words; null when neither can be read.
const WordList* system_word_list();

// The scan of one text, in one pass: `lexicon_keys` are the effective lexicon's words
// trimmed and lower-cased. Candidates stand in order of first occurrence, each with how
// often the text writes it (words compared lower-cased). A capitalised word the database
// lacks is an unknown name only when the text never writes it in lower case, and then:
//   - with a word list: wherever it stands, unless the list has it as an ordinary word
//     (in lower case; a possessive 's and each part of a hyphenated word looked up on its
//     own) and it never follows a title ("Mr. Quill" is a name). A word the list has both
//     ways ("Rose", "rose") is a name only where the text capitalises it away from a
//     sentence's start;
//   - without one: only when the text capitalises it somewhere other than a sentence's
//     start, since a sentence-initial word cannot be told from a name.
NameScan scan_names(std::string_view text, const std::unordered_set<std::string>& lexicon_keys,
                    const NameDatabase& names, const WordList* english = nullptr);

// The project's chapters (spoken header and text) scanned against its effective lexicon,
// the shipped name database and the system's word list (system_word_list). Fails only
// with the chapter or lexicon loading's db error. Takes the db lock itself, only while the
// lexicon loads.
Result<NameScan> scan_names_in_chapters(AppState& state, const std::string& project_id);
// The same with the database file given (tests, benchmarks).
Result<NameScan> scan_names_in_chapters(AppState& state, const std::string& project_id,
                                        const std::filesystem::path& database);

// {"known", "unknown", "already_in_lexicon"}, each an array of candidate objects
// {"word","phonetic","origin","confidence","bucket","audio_path","count"}; the confidence written
// as the shortest text of the 32-bit float (0.95, 0.3).
Json serialize_name_scan(const NameScan& scan);

// The longest sample file name kept whole, in bytes (a file name may hold 255).
inline constexpr size_t kMaxSampleFileName = 200;

// The sample file of a word and spoken form: name-samples/WORD-SPOKEN.wav in the data
// folder, spaces and "/" in either text made "_", so it always lies in that folder. A
// name longer than kMaxSampleFileName keeps the first 96 bytes (whole characters) of each
// part and adds a hash of the whole name: WORD-SPOKEN-HASH.wav.
std::filesystem::path name_sample_path(const std::filesystem::path& data_dir, std::string_view word,
                                       std::string_view spoken_form);

// The most bytes of UTF-8 the word and the spoken form of a sample may each hold (trimmed):
// a sample is one short name, and both texts make up its file's name.
inline constexpr size_t kMaxNameSampleBytes = 120;

// Whether a word and a spoken form, trimmed, are short enough for a sample.
bool name_sample_text_fits(std::string_view word, std::string_view spoken_form);

// Speaks "WORD. SPOKEN." in the project narrator's voice through the voice engine (tts,
// no fallback) and answers the WAV's path; nullopt when either text is blank, the engine
// does not answer, the synthesis fails or is refused (a test tone without the switch,
// another voice in a clone's place) or leaves no usable file. Fails when either text is
// too long (name_sample_text_fits; nothing is made and the engine is not asked) and when
// the sample folder cannot be made. Takes the settings, db and engine locks, one at a time.
Result<std::optional<std::string>> name_sample_file(AppState& state, const std::string& project_id,
                                                    const std::string& word, const std::string& spoken_form);

}  // namespace qlm

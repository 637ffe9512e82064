#pragma once
// Narration lines: text written for the eye turned into words a voice can say.
// E-mail addresses ("ann at example dot com"), web links (the host only, label by label),
// file paths ("docs slash notes dot txt"), words joined by slashes ("he or she"),
// identifiers joined by underscores, decorative box-drawing and (for Latin-script text)
// emoji and symbols, bullets (one line per bullet), headlines in capitals (sentence case)
// and headings (a full stop so the voice pauses). Fixed rules; nothing is configured.
// The patterns are compiled once per process and shared by all threads.
#include <string>
#include <string_view>
#include <vector>

namespace qlm::manuscript {

// A host name spoken: leading "www." removed (repeatedly), trailing "." removed, labels
// joined with " dot " (empty labels dropped).
std::string speak_url(std::string_view host);

// One piece of a path spoken: a leading "." becomes "dot ", every other "." " dot ",
// every "_" and "-" a space.
std::string speak_path_component(std::string_view piece);

// The rewriting of one line, in order: e-mail addresses, web links, file paths, slashed
// words ("TCP/IP"-style capitals pairs stay), underscores. Never fails.
std::string rewrite_speakable(std::string_view line);

// The pieces of a text between "•" bullets, each without its leading bullet characters
// (· • ■ ▪ ● ◦) and trimmed; empty pieces and "#" pieces holding no letter are dropped.
std::vector<std::string> split_bullet_pieces(std::string_view text);

// Every line through the whole pipeline: decorative clean-up, rewriting, braces removed,
// bullet split, capitals to sentence case and, when `headings` says the lines may be
// headings (they stand alone), the heading full stop. Each input line gives zero, one or
// several output lines, in order. `latin` says the text is written in Latin script (then
// characters outside the Latin, Greek-diacritic and punctuation ranges count as decoration).
std::vector<std::string> speakable_text(const std::vector<std::string>& lines, bool latin, bool headings = true);

// Whether at least 90 % of the text's letters are Latin (ASCII letters, U+00C0–U+024F,
// U+1E00–U+1EFF); false for a text without letters. The `latin` flag above.
bool is_latin_script_text(std::string_view text);

}  // namespace qlm::manuscript

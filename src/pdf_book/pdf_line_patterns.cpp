/*
 * Rates a line by adding points for signs of program code and then taking points away for prose.
 * Addresses are replaced first, so their slashes and underscores earn nothing. The statement
 * pattern and the symbol share then judge the trimmed line, while the punctuation pattern sees it
 * with its indentation. Caption detection stands apart and does not affect the score.
 */
#include "pdf_book/pdf_line_patterns.hpp"

#include <array>
#include <string>

#include "util/unicode_text.hpp"

namespace qlm::pdf_book {
namespace {

// Entries must be lower case, because words are lowercased before the lookup. A declared size
// larger than the list would leave empty entries, and those would match words stripped to nothing.
constexpr std::array<std::string_view, 36> kStopWords = {
    "the", "of",  "and", "to",  "a",    "in",    "is",   "that", "for",   "with", "as",   "it",
    "on",  "by",  "this", "are", "be",   "or",    "an",   "can",  "you",   "your", "we",   "not",
    "from", "at", "which", "how", "what", "their", "they", "more", "into", "than", "when", "will"};

bool is_stop_word(std::string_view w) {
  for (auto s : kStopWords) {
    if (s == w) return true;
  }
  return false;
}

// The word without its leading and trailing characters that are neither letters nor digits.
std::string_view strip_non_alnum(std::string_view w) {
  std::size_t first = std::string_view::npos;
  std::size_t last_end = 0;
  for (std::size_t pos = 0; pos < w.size();) {
    const std::size_t at = pos;
    if (is_alphanumeric(next_char(w, pos))) {
      if (first == std::string_view::npos) first = at;
      // The position has already moved past this character, so this is an exclusive end.
      // Punctuation inside the word stays: "(don't)," gives "don't".
      last_end = pos;
    }
  }
  if (first == std::string_view::npos) return {};
  return w.substr(first, last_end - first);
}

bool reads_as_prose(std::string_view t) {
  // These openings keep their code points even when common words follow, as in "# the name of the
  // file to read".
  if (t.starts_with("#") || t.starts_with("import ") || t.starts_with("from ")) return false;
  auto words = split_whitespace(t);
  if (words.size() < 6) return false;
  int stops = 0;
  for (auto w : words) {
    // Repeats count each time, so three uses of "the" are enough.
    if (is_stop_word(to_lower(strip_non_alnum(w))) && ++stops >= 3) return true;
  }
  return false;
}

}  // namespace

const Regex& pdf_url_regex_init() {
  static const Regex re = Regex::fixed(R"re((?i)(https?://|www\.)\S*|\S+\.(com|org|net|io|ai|edu|gov|cc)/\S*)re");
  return re;
}

const Regex& code_line_regex_init() {
  static const Regex re = Regex::fixed(
      R"re(^(import \w|from [\w.]+ import |def \w+\(|class \w+[(:]|async def |@\w+(\(|$)|print\(|pip3? install |npm (install|run) |npx |\$ \w|>>> |#|curl |git (clone|checkout|commit|push|pull) |docker |sudo |python3? [\w/.-]+\.py)|^\w+\s*=\s*[\w.]+\(|\w=[^\s=]|==|!=|\+=|\{\s*$|^\s*[\]\}\)],?\s*$|</?\w+[^>]*>|"\s*:\s*["\[{0-9]|”\s*:\s*[“\[{0-9]|^\s*[\w.]+\([^)]*$|\w\([^)]*\)\s*$|^\s*-?\s*[a-z0-9]+_[a-z0-9_]*:(\s|$)|^\s*-?\s*[a-z_][a-z0-9_]*:\s*(true|false|null|[0-9.]+|["“'].*)\s*(#.*)?$)re");
  return re;
}

const Regex& code_punctuation_regex_init() {
  static const Regex re = Regex::fixed(R"re(;\s*$|->|=>|\w\s=\s\w|[_{}\[\]<>|\\`]|^\s{4,}\S|^\s*-\s+\w+:\s)re");
  return re;
}

const Regex& figure_caption_regex_init() {
  // The separator after the number is required: "Figure 3.2: Setup" matches, but "Figure 3 shows"
  // does not.
  static const Regex re =
      Regex::fixed(R"re(^(Figure|Fig\.|Table|Listing|Exhibit|Image)\s+[0-9A-Z]+([.\-][0-9]+)*\s*[:.–—-])re");
  return re;
}

bool is_code_symbol(char32_t cp) {
  switch (cp) {
    case '=': case '(': case ')': case '{': case '}': case '[': case ']': case '<': case '>':
    case ';': case '_': case '/': case '\\': case '"': case '\'': case '`': case '#': case '|':
    case '$': case '*': case U'\u201C': case U'\u201D':
      return true;
    default:
      return false;
  }
}

unsigned pdf_line_score(std::string_view line) {
  const std::string u = pdf_url_regex_init().replace_all(line, "link");
  const std::string_view t = unicode_trim(u);
  if (t.empty()) return 0;
  unsigned score = 0;
  if (code_line_regex_init().is_match(t)) score += 2;
  // Tested on the untrimmed text, since one alternative looks for four or more leading spaces.
  if (code_punctuation_regex_init().is_match(u)) score += 1;
  if (t.size() >= 4) {
    std::size_t chars = 0;
    std::size_t symbols = 0;
    for (std::size_t pos = 0; pos < t.size(); ++chars) {
      if (is_code_symbol(next_char(t, pos))) ++symbols;
    }
    // At least one symbol in five characters, without fractions: "foo(a, b)" has 2 in 9, and 10 >=
    // 9 earns the point.
    if (symbols * 5 >= chars) score += 1;
  }
  // The test before subtracting keeps the unsigned score from wrapping below zero. As 4 is the
  // highest sum, prose ends at 1 or 0.
  if (reads_as_prose(t)) score = score >= 3 ? score - 3 : 0;
  return score;
}

bool is_caption_line(std::string_view line) { return figure_caption_regex_init().is_match(unicode_trim(line)); }

}  // namespace qlm::pdf_book

/*
 * Rewrites lines of text into words a voice can read aloud. speakable_text runs the whole chain:
 * decoration is cleaned, then addresses, links, paths, slashes and underscores are spelled out,
 * braces go, the line is split at bullets, and capitals are softened. The patterns run one after
 * another on the same string, so their order is part of the result. The `latin` flag decides how
 * much is cleaned away, and is_latin_script_text measures a text for that kind of choice.
 */
#include "manuscript/speakable.hpp"

#include <algorithm>
#include <array>

#include "manuscript/matter.hpp"
#include "util/regex.hpp"
#include "util/unicode_text.hpp"

namespace qlm::manuscript {

namespace {

// Group 1 is the name, group 2 the host, which needs at least one dot; "me@home" is left alone.
const Regex& email_regex() {
  static const Regex re = Regex::fixed(R"((?i)\b([a-z0-9._%+-]+)@([a-z0-9-]+(?:\.[a-z0-9-]+)+))");
  return re;
}
// Only the host is captured. The path and query are matched too, so they vanish from the spoken
// text.
const Regex& link_regex() {
  // The final class stops at white space ) ] > , ; ” " and '.
  static const Regex re =
      Regex::fixed("(?i)\\b(?:https?://|www\\.)([a-z0-9-]+(?:\\.[a-z0-9-]+)+)[^\\s)\\]>,;\u201D\"']*");
  return re;
}
// The match also takes in the space or "(" before the path; group 1 is the path alone, with at
// least one "/" inside it.
const Regex& path_regex() {
  static const Regex re = Regex::fixed(
      R"((?:^|\s|\()(/?\.?[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)?(?:/\.?[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)?)+/?))");
  return re;
}
// Every part must begin with a letter, so "24/7" stays as written.
const Regex& word_pair_regex() {
  static const Regex re = Regex::fixed(R"(\b[A-Za-z][A-Za-z-]*(?:/[A-Za-z][A-Za-z-]*)+\b)");
  return re;
}
const Regex& underscore_regex() {
  static const Regex re = Regex::fixed(R"(([\p{L}\p{N}])_+([\p{L}\p{N}]))");
  return re;
}

// Empty pieces are kept: "a//b" gives three. sentence_case relies on this to reproduce double
// spaces, while the URL and path callers skip them.
std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

bool needs_cleanup(char32_t c, bool latin) {
  // Box drawing and block characters go in any script, so this test comes before the `latin` one.
  if (c >= 0x2500 && c <= 0x259F) return true;
  if (!latin || is_white_space(c)) return false;
  // The bullet U+2022 lies in a kept range and survives to mark the splits later. U+25A0, U+25AA,
  // U+25CF and U+25E6 do not, so in Latin text they are already spaces by then.
  bool kept = c <= 0x7F || (c >= 0xA0 && c <= 0x24F) || (c >= 0x300 && c <= 0x3FF) || (c >= 0x1E00 && c <= 0x1EFF) ||
              (c >= 0x2000 && c <= 0x22FF);
  return !kept;
}

// Box drawing (and, for Latin text, emoji, symbols and other scripts) become spaces; a
// line without any such character passes untouched, spacing included.
std::string clean_decoration(std::string_view line, bool latin) {
  bool any = false;
  size_t pos = 0;
  while (pos < line.size() && !any) any = needs_cleanup(next_char(line, pos), latin);
  if (!any) return std::string(line);
  std::string spaced;
  spaced.reserve(line.size());
  pos = 0;
  while (pos < line.size()) {
    char32_t c = next_char(line, pos);
    append_utf8(spaced, needs_cleanup(c, latin) ? U' ' : c);
  }
  std::string joined = collapse_whitespace(spaced);
  size_t alnum = 0;
  pos = 0;
  while (pos < joined.size() && alnum < 2)
    if (is_alphanumeric(next_char(joined, pos))) ++alnum;
  // A cleaned line with fewer than two letters or digits was mostly ornament: "─── 1 ───" shrinks
  // to "1" and is dropped.
  return alnum < 2 ? std::string() : joined;
}

bool has_letter(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size())
    if (is_alphabetic(next_char(s, pos))) return true;
  return false;
}

// A headline in capitals: at least 8 letters, every one upper case, more than one word.
bool is_shouted(std::string_view s) {
  size_t letters = 0, pos = 0;
  while (pos < s.size()) {
    char32_t c = next_char(s, pos);
    if (!is_alphabetic(c)) continue;
    // One letter that is not upper case settles it; digits and punctuation are ignored. "STAY
    // SHARP" passes with 9 letters, "NEW YORK" has only 7.
    if (!is_uppercase(c)) return false;
    ++letters;
  }
  return letters >= 8 && split_whitespace(s).size() > 1;
}

bool is_common_word(std::string_view w) {
  static constexpr std::array<std::string_view, 63> kWords = {
      "a",   "an",  "and", "are", "as",  "at",  "be",  "but", "by",  "can", "do",  "for", "go",
      "has", "he",  "her", "his", "how", "i",   "if",  "in",  "is",  "it",  "its", "me",  "my",
      "no",  "not", "of",  "on",  "or",  "our", "out", "own", "she", "so",  "the", "to",  "too",
      "two", "up",  "was", "we",  "who", "why", "you", "all", "any", "new", "old", "one", "few",
      "way", "get", "let", "own", "may", "now", "off", "see", "set", "use", "yet"};
  return std::find(kWords.begin(), kWords.end(), w) != kWords.end();
}

// Sentence case for a shouted line, word by word at single spaces (spacing unchanged);
// short words outside the common-word list are taken for abbreviations and stay.
std::string sentence_case(std::string_view s) {
  std::string out;
  bool capitalise = true;
  bool first_word = true;
  for (std::string_view word : split_on(s, ' ')) {
    if (!first_word) out += ' ';
    first_word = false;
    std::string letters;
    size_t pos = 0;
    while (pos < word.size()) {
      char32_t c = next_char(word, pos);
      if (is_alphabetic(c)) append_utf8(letters, c);
    }
    // Only the letters are compared, so "(THE)" is still recognised as a common word.
    std::string l = to_lower(letters);
    // "HOW DNA WORKS" becomes "How DNA works": "how" is on the list, "dna" is not, and "works" is
    // too long to count as an abbreviation.
    bool abbreviation = !l.empty() && l.size() <= 3 && !is_common_word(l);
    std::string w;
    if (abbreviation || l == "i") {
      w = std::string(word);
    } else {
      w = to_lower(word);
    }
    if (capitalise && !abbreviation) {
      size_t p = 0;
      while (p < w.size()) {
        size_t at = p;
        char32_t c = next_char(w, p);
        if (is_alphabetic(c)) {
          // The new string is built around the letter, since its upper-case form may take a
          // different number of bytes. Searching for a letter puts the capital behind an opening
          // quote.
          w = w.substr(0, at) + to_upper(c) + w.substr(p);
          break;
        }
      }
    }
    bool ends_sentence = word.ends_with('.') || word.ends_with('?') || word.ends_with('!') || word.ends_with(':');
    // A word without letters passes a pending capital on, so "— THE END" becomes "— The end". An
    // abbreviation uses it up.
    capitalise = ends_sentence || (letters.empty() && capitalise);
    out += w;
  }
  return out;
}

}  // namespace

std::string speak_url(std::string_view host) {
  std::string_view h = host;
  while (h.starts_with("www.")) h.remove_prefix(4);
  while (h.ends_with('.')) h.remove_suffix(1);
  std::string out;
  for (auto label : split_on(h, '.')) {
    // Skipping empty labels keeps doubled dots from being spoken twice.
    if (label.empty()) continue;
    if (!out.empty()) out += " dot ";
    out.append(label);
  }
  return out;
}

std::string speak_path_component(std::string_view piece) {
  // A leading dot is handled first to avoid a space in front: ".git" gives "dot git", and
  // "my_file.txt" gives "my file dot txt".
  std::string s = piece.starts_with('.') ? "dot " + std::string(piece.substr(1)) : std::string(piece);
  s = replace_all_text(s, ".", " dot ");
  std::replace(s.begin(), s.end(), '_', ' ');
  std::replace(s.begin(), s.end(), '-', ' ');
  return s;
}

std::string rewrite_speakable(std::string_view line) {
  std::string s = email_regex().replace_all(line, [](std::string_view t, const RegexMatch& m) {
    return std::string(m.str(t, 1)) + " at " + speak_url(m.str(t, 2));
  });
  // Links must be gone before the slash rules, or the word-pair pattern would rewrite the end of a
  // host and its path as alternatives.
  s = link_regex().replace_all(s, [](std::string_view t, const RegexMatch& m) { return speak_url(m.str(t, 1)); });
  s = path_regex().replace_all(s, [](std::string_view t, const RegexMatch& m) {
    std::string_view path = m.str(t, 1);
    // The character matched before the path is put back in front of the spoken form, or words
    // would run together.
    std::string_view lead = t.substr(m.start(), m.groups[1]->first - m.start());
    // Without a leading "/" or a dot this may be plain words, so it is left for the next rule.
    // "src/main.cpp" is a path and becomes "src slash main dot cpp".
    if (!path.starts_with('/') && path.find('.') == std::string_view::npos) return std::string(m.str(t));
    std::string spoken(lead);
    bool first = true;
    for (auto seg : split_on(path, '/')) {
      if (seg.empty()) continue;
      if (!first) spoken += " slash ";
      first = false;
      spoken += speak_path_component(seg);
    }
    return spoken;
  });
  s = word_pair_regex().replace_all(s, [](std::string_view t, const RegexMatch& m) {
    std::string_view match = m.str(t);
    auto parts = split_on(match, '/');
    // Short capitals on all sides, as in "TCP/IP", are left as one term.
    bool abbreviations = std::all_of(parts.begin(), parts.end(), [](std::string_view p) {
      return p.size() <= 4 && std::all_of(p.begin(), p.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    });
    if (abbreviations) return std::string(match);
    // "his/her" becomes "his or her"; "and/or" would become "and or or", which the replacement
    // shortens to "and or".
    if (parts.size() == 2)
      return replace_all_text(std::string(parts[0]) + " or " + std::string(parts[1]), "and or or", "and or");
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) joined += ", ";
      joined.append(parts[i]);
    }
    return joined;
  });
  // Twice, so that runs of one-character parts ("a_b_c") are all separated.
  s = underscore_regex().replace_all(s, "$1 $2");
  s = underscore_regex().replace_all(s, "$1 $2");
  return s;
}

std::vector<std::string> split_bullet_pieces(std::string_view text) {
  static constexpr std::u32string_view kBullets = U"\u00B7\u2022\u25A0\u25AA\u25CF\u25E6";
  std::vector<std::string> out;
  // The text is cut at U+2022 only. The other bullet characters are merely stripped from the front
  // of a piece, so "salt · stone" stays whole. The pieces are views into `text`.
  for (std::string_view piece : [&] {
         std::vector<std::string_view> pieces;
         size_t start = 0;
         while (true) {
           size_t p = text.find("\u2022", start);
           if (p == std::string_view::npos) {
             pieces.push_back(text.substr(start));
             return pieces;
           }
           pieces.push_back(text.substr(start, p - start));
           start = p + std::string_view("\u2022").size();
         }
       }()) {
    size_t pos = 0;
    while (pos < piece.size()) {
      size_t next = pos;
      if (kBullets.find(next_char(piece, next)) == std::u32string_view::npos) break;
      pos = next;
    }
    std::string_view t = unicode_trim(piece.substr(pos));
    if (t.empty()) continue;
    // Hash marks with no letter behind them, such as "##" or "# 12", leave no heading worth
    // speaking.
    if (t.starts_with('#') && !has_letter(t)) continue;
    out.emplace_back(t);
  }
  return out;
}

// A line may give several entries or none, so positions in the result do not match those in
// `lines`.
std::vector<std::string> speakable_text(const std::vector<std::string>& lines, bool latin, bool headings) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::string s = clean_decoration(line, latin);
    s = rewrite_speakable(s);
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '{' || c == '}'; }), s.end());
    for (auto& piece : split_bullet_pieces(s)) {
      if (is_shouted(piece)) piece = sentence_case(piece);
      out.push_back(headings ? terminate_heading(piece) : std::move(piece));
    }
  }
  return out;
}

bool is_latin_script_text(std::string_view text) {
  size_t letters = 0, latin = 0, pos = 0;
  while (pos < text.size()) {
    char32_t c = next_char(text, pos);
    if (!is_alphabetic(c)) continue;
    ++letters;
    if ((c < 0x80) || (c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF)) ++latin;
  }
  // Whole-number form of "at least 90 per cent": 9 Latin letters of 10 pass (90 >= 90), 8 of 9 do
  // not (80 < 81). Text without letters answers false.
  return letters > 0 && latin * 10 >= letters * 9;
}

}  // namespace qlm::manuscript

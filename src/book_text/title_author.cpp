/*
 * Judges by pattern and simple text tests whether a text can serve as a person's name or a book
 * title, and joins several names into one phrase.
 */
#include "book_text/title_author.hpp"

#include "util/unicode_text.hpp"

namespace qlm {

const Regex& person_name_regex() {
  // An honorific also fits the pattern of a name word, so "Dr Smith" matches: the optional group
  // is given up and "Dr" counts as the first of two words.
  static const Regex re = Regex::fixed(
      "^((Dr|Prof|Mr|Mrs|Ms)\\.?\\s+)?\\p{Lu}[\\p{L}'\u2019.-]*(\\s+\\p{Lu}[\\p{L}'\u2019.-]*){1,3}$");
  return re;
}

bool is_person_name(std::string_view text) { return person_name_regex().is_match(text); }

bool is_usable_title(std::string_view title) {
  std::string_view t = unicode_trim(title);
  if (t.empty()) return false;
  size_t letters = 0, pos = 0;
  // Stops at the third letter, since more would not change the answer.
  while (pos < t.size() && letters < 3)
    if (is_alphabetic(next_char(t, pos))) ++letters;
  if (letters < 3) return false;
  std::string lower = to_lower(t);
  if (lower.ends_with(".indd") || lower.ends_with(".docx")) return false;
  if (t.size() == 8 && ascii_lower(t) == "untitled") return false;
  return t.find('_') == std::string_view::npos;
}

std::optional<std::string> join_author_names(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  if (names.size() == 1) return names[0];
  std::string out;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out + " and " + names.back();
}

}  // namespace qlm

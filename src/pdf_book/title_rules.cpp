/*
 * Small independent checks on title page text: a name must fit one pattern, a title must pass a
 * row of rejections, and a list of names is written out as one text.
 */
#include "pdf_book/title_rules.hpp"

#include <cstdlib>

#include "pdf_book/pdf_regex.hpp"
#include "pdf_book/text_chars.hpp"

namespace qlm::pdf_book {

bool is_person_name(std::string_view text) {
  // Compiled on the first call and never freed, so it stays usable until the process ends. A
  // pattern that does not compile aborts the program.
  static const PdfRegex& re = []() -> const PdfRegex& {
    auto compiled =
        PdfRegex::compile(R"re(^((Dr|Prof|Mr|Mrs|Ms)\.?\s+)?\p{Lu}[\p{L}'’.-]*(\s+\p{Lu}[\p{L}'’.-]*){1,3}$)re");
    if (!compiled) std::abort();
    return *new PdfRegex(std::move(*compiled));
  }();
  return re.is_match(text);
}

bool is_usable_title(std::string_view title) {
  const std::string_view t = trim_ws(title);
  if (t.empty()) return false;
  std::size_t letters = 0;
  // Counts letters, not bytes or digits: "A 12 B" has two and is refused.
  for (std::size_t pos = 0; pos < t.size();) {
    if (is_letter(next_code_point(t, pos))) ++letters;
  }
  if (letters < 3) return false;
  const std::string lower = to_lower_full(t);
  if (lower.ends_with(".indd") || lower.ends_with(".docx")) return false;
  std::string ascii_lower(t);
  for (char& c : ascii_lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (ascii_lower == "untitled") return false;
  return t.find('_') == std::string_view::npos;
}

std::optional<std::string> join_author_names(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  if (names.size() == 1) return names.front();
  std::string out;
  // Commas go between all names but the last, so two names give "A and B" with no comma.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  out += " and ";
  out += names.back();
  return out;
}

}  // namespace qlm::pdf_book

#include "manuscript/contents_list.hpp"

#include <optional>

#include "util/unicode_text.hpp"

namespace qlm::manuscript {

bool is_contents_entry(const std::vector<std::string>& keys, std::string_view line) {
  std::string form = alnum_lowercase(line);
  if (form.size() < 4) return false;
  if (form.size() < 8) {
    for (const auto& k : keys)
      if (k == form) return true;
  } else {
    for (const auto& k : keys)
      if (k.starts_with(form)) return true;
  }
  return form == "contents" || form == "tableofcontents";
}

bool is_heading_line(std::string_view line) {
  std::string_view t = unicode_trim(line);
  if (!t.starts_with("# ")) return false;
  std::string_view title = unicode_trim(t.substr(2));
  if (title.empty()) return false;
  size_t pos = 0;
  char32_t first = next_char(title, pos);
  bool opener = first == '"' || first == '\'' || first == '(' || first == 0x201C || first == 0x2018;
  if (!is_uppercase(first) && !(first >= '0' && first <= '9') && !opener) return false;
  if (title.find_first_of("={};<>`/\\") != std::string_view::npos) return false;
  return char_count(title) <= 200;
}

ContentsStrip strip_contents_list(std::string_view text, const std::vector<std::string>& keys) {
  std::vector<std::string_view> lines = text_lines(text);
  struct Candidate {
    size_t line;
    std::string_view text;
  };
  std::vector<Candidate> cands;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = unicode_trim(lines[i]);
    if (!t.empty()) cands.push_back({i, t});
  }
  size_t count = 0;
  std::optional<size_t> last_joined;
  for (size_t i = 0; i < cands.size(); ++i) {
    std::string_view t = cands[i].text;
    if (is_heading_line(t)) break;
    if (is_contents_entry(keys, t)) {
      ++count;
      last_joined = cands[i].line;
      continue;
    }
    // A page number or short note between entries belongs to the list.
    bool joins = count > 0 && split_whitespace(t).size() <= 12 && !t.ends_with('.') && !t.ends_with('!') &&
                 i + 1 < cands.size() && is_contents_entry(keys, cands[i + 1].text);
    if (!joins) break;
    last_joined = cands[i].line;
  }
  if (count < 3) return {std::string(text), false};
  std::string rest;
  for (size_t i = *last_joined + 1; i < lines.size(); ++i) {
    if (i > *last_joined + 1) rest += '\n';
    rest.append(lines[i]);
  }
  return {std::string(unicode_trim(rest)), true};
}

}  // namespace qlm::manuscript

#include "manuscript/markdown_text.hpp"

#include <vector>

#include "util/regex.hpp"
#include "util/unicode_text.hpp"

namespace qlm::manuscript {
namespace {

bool is_fence(std::string_view line) {
  std::string_view t = unicode_trim_start(line);
  return line.size() - t.size() <= 3 && (t.starts_with("```") || t.starts_with("~~~"));
}

// Calls `fn` for every line outside code fences and copies fences and code as they are;
// the lines are joined again with line feeds.
template <typename Fn>
std::string map_lines(std::string_view text, Fn fn) {
  std::string out;
  out.reserve(text.size());
  bool fenced = false;
  bool first = true;
  auto emit = [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    out.append(line);
  };
  const std::vector<std::string_view> lines = text_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is_fence(lines[i])) {
      fenced = !fenced;
      emit(lines[i]);
      continue;
    }
    if (fenced) {
      emit(lines[i]);
      continue;
    }
    if (auto line = fn(lines, i)) emit(*line);
  }
  if (text.ends_with('\n')) out += '\n';
  return out;
}

// Escaped and code characters are set aside as private-use characters (U+10FF00 plus the
// ASCII code) while the emphasis and link rules run, then put back.
constexpr char32_t kSetAside = 0x10FF00;

std::string set_aside(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x80 && c != ' ' && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') &&
        !(c >= '0' && c <= '9'))
      append_utf8(out, kSetAside + static_cast<unsigned char>(c));
    else out += c;
  }
  return out;
}

std::string put_back(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t at = pos;
    const char32_t c = next_char(s, pos);
    if (c >= kSetAside && c < kSetAside + 0x80) out += static_cast<char>(c - kSetAside);
    else out.append(s.substr(at, pos - at));
  }
  return out;
}

bool holds_set_aside_range(std::string_view s) {
  // U+10FF00 to U+10FF7F are F4 8F BC 80 to F4 8F BD BF in UTF-8.
  return s.find("\xF4\x8F\xBC") != std::string_view::npos || s.find("\xF4\x8F\xBD") != std::string_view::npos;
}

// The line's own indentation, then its words with the runs of spaces that removed markup
// left between them made one; a hard break's two trailing spaces stay.
std::string tidy_spaces(std::string_view original, std::string_view line) {
  std::string out(original.substr(0, original.size() - unicode_trim_start(original).size()));
  const std::string_view words = unicode_trim(line);
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == ' ' && i > 0 && words[i - 1] == ' ') continue;
    out += words[i];
  }
  if (original.ends_with("  ") && !words.empty()) out += "  ";
  return out;
}

// The inline syntax of one paragraph (its lines joined by line feeds: a link or an emphasis
// may go on over a line break).
std::string inline_paragraph(std::string_view text) {
  static const Regex kEscape = Regex::fixed(R"(\\([\\`*_{}\[\]()+\-.!|~>]))");
  static const Regex kCode = Regex::fixed(R"((`+)([^`](?:.|\n(?!\n))*?)\1)");
  static const Regex kImage = Regex::fixed(R"(!\[[^\]]*\](?:\([^)]*\)|\[[^\]]*\]))");
  static const Regex kLink = Regex::fixed(R"(\[([^\]]*)\](?:\([^)]*\)|\[[^\]]*\]))");
  static const Regex kFootnoteMark = Regex::fixed(R"(\[\^[^\]\s]+\])");
  static const Regex kStrongStar = Regex::fixed(R"((?s)\*\*(?=\S)(.+?)(?<=\S)\*\*)");
  static const Regex kStrongUnder = Regex::fixed(R"((?s)(?<![\p{L}\p{N}_])__(?=\S)(.+?)(?<=\S)__(?![\p{L}\p{N}_]))");
  static const Regex kEmStar = Regex::fixed(R"((?s)(?<!\*)\*(?=[^\s*])(.+?)(?<=[^\s*])\*(?!\*))");
  static const Regex kEmUnder = Regex::fixed(R"((?s)(?<![\p{L}\p{N}_])_(?=[^\s_])(.+?)(?<=[^\s_])_(?![\p{L}\p{N}_]))");
  static const Regex kStrike = Regex::fixed(R"((?s)~~(?=\S)(.+?)(?<=\S)~~)");
  if (text.find_first_of("\\`![*_~") == std::string_view::npos || holds_set_aside_range(text)) return std::string(text);

  std::string s = kEscape.replace_all(text,
                                      [](std::string_view t, const RegexMatch& m) { return set_aside(m.str(t, 1)); });
  s = kCode.replace_all(s,
                        [](std::string_view t, const RegexMatch& m) { return set_aside(unicode_trim(m.str(t, 2))); });
  s = kImage.replace_all(s, "");
  s = kFootnoteMark.replace_all(s, "");
  s = kLink.replace_all(s, "$1");
  s = kStrongStar.replace_all(s, "$1");
  s = kStrongUnder.replace_all(s, "$1");
  s = kEmStar.replace_all(s, "$1");
  s = kEmUnder.replace_all(s, "$1");
  s = kStrike.replace_all(s, "$1");
  return put_back(s);
}

}  // namespace

std::string markdown_blocks_to_text(std::string_view text) {
  static const Regex kFootnoteDef = Regex::fixed(R"(^\s{0,3}\[\^[^\]]+\]:)");
  static const Regex kReferenceDef = Regex::fixed(R"(^\s{0,3}\[[^\]^][^\]]*\]:\s*\S+)");
  static const Regex kQuote = Regex::fixed(R"(^\s{0,3}(?:>\s?)+)");
  static const Regex kRule = Regex::fixed(R"(^\s{0,3}([-*_])(?:\s*\1){2,}\s*$)");
  static const Regex kBullet = Regex::fixed(R"(^(\s*)[-*+]\s+(?=\S))");
  static const Regex kClosingHashes = Regex::fixed(R"(^(\s{0,3}#{1,6}\s.*?)\s+#+\s*$)");
  static const Regex kUnderline = Regex::fixed(R"(^\s{0,3}(=+|-+)\s*$)");
  bool in_footnote = false;
  // A heading underlined with "=" or "-" on the next line: its level, by the line under it.
  auto underline_level = [&](const std::vector<std::string_view>& lines, size_t i) -> int {
    if (i + 1 >= lines.size() || is_blank(lines[i]) || is_fence(lines[i + 1])) return 0;
    auto m = kUnderline.find(lines[i + 1]);
    if (!m || (i > 0 && !is_blank(lines[i - 1]))) return 0;
    const std::string_view t = unicode_trim_start(lines[i]);
    if (t.starts_with('#') || t.starts_with('>') || t.starts_with('|') || kBullet.find(lines[i])) return 0;
    return m->str(lines[i + 1], 1).starts_with('=') ? 1 : 2;
  };
  bool underline = false;
  return map_lines(text, [&](const std::vector<std::string_view>& lines, size_t i) -> std::optional<std::string> {
    std::string_view line = lines[i];
    if (underline) {
      underline = false;
      return std::nullopt;
    }
    if (!in_footnote) {
      if (const int level = underline_level(lines, i)) {
        underline = true;
        return std::string(level == 1 ? "# " : "## ") + std::string(unicode_trim(line));
      }
    }
    if (kFootnoteDef.is_match(line)) {
      in_footnote = true;
      return std::nullopt;
    }
    // A footnote goes on to the next blank line.
    if (in_footnote && !is_blank(line)) return std::nullopt;
    in_footnote = false;
    if (kReferenceDef.is_match(line)) return std::nullopt;
    std::string s = kQuote.replace_all(line, "");
    if (kRule.is_match(s)) return s;
    s = kBullet.replace_all(s, "$1\u2022 ");
    return kClosingHashes.replace_all(s, "$1");
  });
}

std::string markdown_inline_to_text(std::string_view text) {
  const std::vector<std::string_view> lines = text_lines(text);
  std::string out;
  out.reserve(text.size());
  bool first = true;
  auto emit = [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    out.append(line);
  };
  bool fenced = false;
  size_t i = 0;
  while (i < lines.size()) {
    if (is_fence(lines[i])) {
      fenced = !fenced;
      ++i;
      continue;
    }
    if (fenced || is_blank(lines[i])) {
      emit(lines[i++]);
      continue;
    }
    // A paragraph: the lines up to a blank line or a fence.
    size_t end = i;
    std::string para;
    while (end < lines.size() && !is_blank(lines[end]) && !is_fence(lines[end])) {
      if (end > i) para += '\n';
      para.append(lines[end++]);
    }
    const std::string cleaned = inline_paragraph(para);
    const std::vector<std::string_view> cleaned_lines = text_lines(cleaned);
    for (size_t k = 0; k < cleaned_lines.size(); ++k) {
      const std::string_view original = k < end - i ? lines[i + k] : std::string_view();
      // A line that held only markup (an image, a badge) goes whole.
      if (is_blank(cleaned_lines[k]) && !is_blank(original)) continue;
      emit(tidy_spaces(original, cleaned_lines[k]));
    }
    i = end;
  }
  if (text.ends_with('\n')) out += '\n';
  return out;
}

}  // namespace qlm::manuscript

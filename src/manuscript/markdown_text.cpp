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

// Calls `fn` for every line outside code fences and copies fences and code as they are
// (fence lines only when `keep_fences`); the lines are joined again with line feeds.
template <typename Fn>
std::string map_lines(std::string_view text, bool keep_fences, Fn fn) {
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
      if (keep_fences) emit(lines[i]);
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
    else
      out += c;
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
    if (c >= kSetAside && c < kSetAside + 0x80)
      out += static_cast<char>(c - kSetAside);
    else
      out.append(s.substr(at, pos - at));
  }
  return out;
}

bool holds_set_aside_range(std::string_view s) {
  // U+10FF00 to U+10FF7F are F4 8F BC 80 to F4 8F BD BF in UTF-8.
  return s.find("\xF4\x8F\xBC") != std::string_view::npos || s.find("\xF4\x8F\xBD") != std::string_view::npos;
}

// The line's own indentation, then its words with the runs of spaces that removed markup
// left between them made one.
std::string tidy_spaces(std::string_view original, std::string_view line) {
  std::string out(original.substr(0, original.size() - unicode_trim_start(original).size()));
  const std::string_view words = unicode_trim(line);
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == ' ' && i > 0 && words[i - 1] == ' ') continue;
    out += words[i];
  }
  return out;
}

std::string inline_line(std::string_view line) {
  static const Regex kEscape = Regex::fixed(R"(\\([\\`*_{}\[\]()+\-.!|~>]))");
  static const Regex kCode = Regex::fixed(R"((`+)(.+?)\1)");
  static const Regex kImage = Regex::fixed(R"(!\[[^\]]*\](?:\([^)]*\)|\[[^\]]*\]))");
  static const Regex kLink = Regex::fixed(R"(\[([^\]]*)\](?:\([^)]*\)|\[[^\]]*\]))");
  static const Regex kFootnoteMark = Regex::fixed(R"(\[\^[^\]\s]+\])");
  static const Regex kStrongStar = Regex::fixed(R"(\*\*(?=\S)(.+?)(?<=\S)\*\*)");
  static const Regex kStrongUnder = Regex::fixed(R"((?<![\p{L}\p{N}_])__(?=\S)(.+?)(?<=\S)__(?![\p{L}\p{N}_]))");
  static const Regex kEmStar = Regex::fixed(R"((?<!\*)\*(?=[^\s*])(.+?)(?<=[^\s*])\*(?!\*))");
  static const Regex kEmUnder = Regex::fixed(R"((?<![\p{L}\p{N}_])_(?=[^\s_])(.+?)(?<=[^\s_])_(?![\p{L}\p{N}_]))");
  static const Regex kStrike = Regex::fixed(R"(~~(?=\S)(.+?)(?<=\S)~~)");
  if (line.find_first_of("\\`![*_~") == std::string_view::npos) return std::string(line);
  if (holds_set_aside_range(line)) return std::string(line);

  std::string s = kEscape.replace_all(line, [](std::string_view t, const RegexMatch& m) { return set_aside(m.str(t, 1)); });
  s = kCode.replace_all(s, [](std::string_view t, const RegexMatch& m) {
    return set_aside(unicode_trim(m.str(t, 2)));
  });
  s = kImage.replace_all(s, "");
  s = kFootnoteMark.replace_all(s, "");
  s = kLink.replace_all(s, "$1");
  s = kStrongStar.replace_all(s, "$1");
  s = kStrongUnder.replace_all(s, "$1");
  s = kEmStar.replace_all(s, "$1");
  s = kEmUnder.replace_all(s, "$1");
  s = kStrike.replace_all(s, "$1");
  return tidy_spaces(line, put_back(s));
}

}  // namespace

std::string markdown_blocks_to_text(std::string_view text) {
  static const Regex kFootnoteDef = Regex::fixed(R"(^\s{0,3}\[\^[^\]]+\]:)");
  static const Regex kReferenceDef = Regex::fixed(R"(^\s{0,3}\[[^\]^][^\]]*\]:\s*\S+)");
  static const Regex kQuote = Regex::fixed(R"(^\s{0,3}(?:>\s?)+)");
  static const Regex kRule = Regex::fixed(R"(^\s{0,3}([-*_])(?:\s*\1){2,}\s*$)");
  static const Regex kBullet = Regex::fixed(R"(^(\s*)[-*+]\s+(?=\S))");
  static const Regex kClosingHashes = Regex::fixed(R"(^(\s{0,3}#{1,6}\s.*?)\s+#+\s*$)");
  bool in_footnote = false;
  return map_lines(text, true, [&](const std::vector<std::string_view>& lines, size_t i) -> std::optional<std::string> {
    std::string_view line = lines[i];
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
  return map_lines(text, false, [](const std::vector<std::string_view>& lines, size_t i) -> std::optional<std::string> {
    return inline_line(lines[i]);
  });
}

}  // namespace qlm::manuscript

#include "manuscript/plain_text.hpp"

#include <algorithm>
#include <vector>

#include "util/regex.hpp"
#include "util/unicode_text.hpp"

namespace qlm::manuscript {
namespace {

const Regex& start_marker() {
  static const Regex r = Regex::fixed(R"((?i)^\*{3}\s*START OF (?:THE|THIS)\b.*\bE-?BOOK\b.*\*{3}$)");
  return r;
}

const Regex& end_marker() {
  static const Regex r = Regex::fixed(R"((?i)^\*{3}\s*END OF (?:THE|THIS)\b.*\bE-?BOOK\b.*\*{3}$)");
  return r;
}

std::string join_with_line_feeds(const std::vector<std::string_view>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

// The value of a header field ("Title: Salt and Stone"), with the indented lines that carry
// it on; nothing when the header has no such field or it is empty.
std::optional<std::string> header_field(const std::vector<std::string_view>& header, std::string_view name) {
  for (size_t i = 0; i < header.size(); ++i) {
    std::string_view line = unicode_trim(header[i]);
    if (line.size() <= name.size() || !ascii_iequals(line.substr(0, name.size()), name) || line[name.size()] != ':')
      continue;
    std::string value(unicode_trim(line.substr(name.size() + 1)));
    for (size_t j = i + 1; j < header.size(); ++j) {
      std::string_view next = header[j];
      if (is_blank(next) || unicode_trim_start(next).size() == next.size()) break;
      value += ' ';
      value.append(unicode_trim(next));
    }
    if (value.empty()) return std::nullopt;
    return collapse_whitespace(value);
  }
  return std::nullopt;
}

const Regex& list_item() {
  static const Regex r = Regex::fixed("^\\s*(?:[-*+\u2022\u25E6\u00B7](?:\\s|$)|[0-9]{1,3}[.)]\\s)");
  return r;
}

const Regex& chapter_line() {
  static const Regex r = Regex::fixed(R"((?i)^\s*(?:chapter|part|book)\s+(?:[0-9]+|[ivxlcdm]+)\b)");
  return r;
}

size_t indentation(std::string_view line) { return line.size() - unicode_trim_start(line).size(); }

std::string_view first_word(std::string_view line) {
  auto words = split_whitespace(line);
  return words.empty() ? std::string_view() : words.front();
}

// Text is wrapped at 60 columns or more; a text whose lines are all shorter than this is
// verse, a list or short lines of their own, never prose broken to fit.
constexpr size_t kNarrowestWrap = 50;

// The width the text was wrapped at, as far as its lines tell: the 90th percentile of the
// lengths of its non-blank lines.
size_t wrap_width(const std::vector<std::string_view>& lines) {
  std::vector<size_t> lengths;
  for (std::string_view l : lines)
    if (!is_blank(l)) lengths.push_back(char_count(unicode_trim_end(l)));
  if (lengths.empty()) return 0;
  std::sort(lengths.begin(), lengths.end());
  return lengths[(lengths.size() - 1) * 9 / 10];
}

struct LineBreaks {
  size_t width;
  bool markdown;

  bool markdown_block_line(std::string_view line) const {
    std::string_view t = unicode_trim_start(line);
    return markdown && (t.starts_with('#') || t.starts_with('|'));
  }
  bool hard_break(std::string_view line) const { return markdown && (line.ends_with("  ") || line.ends_with('\\')); }
  // The line was broken where the next word would not have fitted.
  bool full(std::string_view line, std::string_view next) const {
    const size_t needed = char_count(unicode_trim_end(line)) + 1 + char_count(first_word(next));
    return needed * 10 > width * 9;
  }
  // A break that stays even inside wrapped prose.
  bool kept(std::string_view line, std::string_view next) const {
    return list_item().is_match(next) || chapter_line().is_match(next) || hard_break(line) ||
           markdown_block_line(line) || markdown_block_line(next) || indentation(next) > indentation(line);
  }
};

bool ends_in_hyphenated_word(std::string_view line, std::string_view next) {
  if (!line.ends_with('-') || line.ends_with("--") || line.size() < 2) return false;
  size_t pos = 0;
  const char32_t first = next.empty() ? U' ' : next_char(next, pos);
  const char before = line[line.size() - 2];
  return is_lowercase(first) && ((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                                 static_cast<unsigned char>(before) >= 0x80);
}

// One paragraph (non-blank lines) appended to `out`, joined when it is wrapped prose.
void append_paragraph(const std::vector<std::string_view>& para, const LineBreaks& breaks, std::string& out) {
  size_t ends = 0, full = 0;
  for (size_t i = 0; i + 1 < para.size(); ++i) {
    if (breaks.kept(para[i], para[i + 1])) continue;
    ++ends;
    if (breaks.full(para[i], para[i + 1])) ++full;
  }
  const bool prose = breaks.width >= kNarrowestWrap && ends > 0 && 2 * full >= ends;
  std::string line(unicode_trim_end(para[0]));
  for (size_t i = 1; i < para.size(); ++i) {
    const std::string_view next = para[i];
    if (!prose || breaks.kept(para[i - 1], next)) {
      if (breaks.markdown && line.ends_with('\\')) line.pop_back();
      out += line;
      out += '\n';
      line.assign(unicode_trim_end(next));
      continue;
    }
    const std::string_view joined = unicode_trim(next);
    if (!ends_in_hyphenated_word(line, joined)) line += ' ';
    line.append(joined);
  }
  if (breaks.markdown && line.ends_with('\\')) line.pop_back();
  out += line;
}

}  // namespace

UnwrappedBook unwrap_public_domain_text(std::string_view text) {
  const std::vector<std::string_view> lines = text_lines(text);
  std::optional<size_t> start;
  for (size_t i = 0; i < lines.size() && !start; ++i)
    if (start_marker().is_match(unicode_trim(lines[i]))) start = i;
  if (!start) return {std::string(text), std::nullopt, std::nullopt};
  size_t end = lines.size();
  for (size_t i = *start + 1; i < lines.size(); ++i) {
    if (end_marker().is_match(unicode_trim(lines[i]))) {
      end = i;
      break;
    }
  }
  const std::vector<std::string_view> header(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(*start));
  return {join_with_line_feeds(lines, *start + 1, end), header_field(header, "Title"), header_field(header, "Author")};
}

std::string join_wrapped_lines(std::string_view text, bool markdown) {
  const std::vector<std::string_view> lines = text_lines(text);
  const LineBreaks breaks{wrap_width(lines), markdown};
  std::string out;
  out.reserve(text.size());
  std::vector<std::string_view> para;
  bool fenced = false;  // inside a Markdown code fence, lines are left alone
  auto flush = [&] {
    if (para.empty()) return;
    append_paragraph(para, breaks, out);
    out += '\n';
    para.clear();
  };
  for (std::string_view line : lines) {
    const std::string_view t = unicode_trim_start(line);
    if (markdown && (t.starts_with("```") || t.starts_with("~~~"))) {
      flush();
      fenced = !fenced;
      out.append(line);
      out += '\n';
      continue;
    }
    if (fenced) {
      out.append(line);
      out += '\n';
      continue;
    }
    if (is_blank(line)) {
      flush();
      out.append(line);
      out += '\n';
      continue;
    }
    para.push_back(line);
  }
  flush();
  // The text's own ending: a final line feed only when it had one.
  if (!out.empty() && !text.ends_with('\n')) out.pop_back();
  return out;
}

}  // namespace qlm::manuscript

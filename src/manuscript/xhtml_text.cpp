#include "manuscript/xhtml_text.hpp"

#include <algorithm>

#include "book_text/body_text.hpp"
#include "manuscript/markup_text.hpp"
#include "util/regex.hpp"
#include "util/unicode_text.hpp"

namespace qlm::manuscript {

namespace {

constexpr char kSection = '\x02';

bool is_markup_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where a document type declaration that starts at `lt` ends (just after its ">"), its
// internal subset included; npos when it does not end.
size_t doctype_end(std::string_view markup, size_t lt) {
  size_t q = markup.find_first_of("[>", lt + 9);
  if (q == std::string_view::npos || markup[q] == '>') return q == std::string_view::npos ? q : q + 1;
  // The subset ends at a "]" followed, after white space, by ">".
  for (size_t close = markup.find(']', q); close != std::string_view::npos; close = markup.find(']', close + 1)) {
    size_t after = close + 1;
    while (after < markup.size() && is_markup_space(markup[after])) ++after;
    if (after < markup.size() && markup[after] == '>') return after + 1;
  }
  return std::string_view::npos;
}

// The document type declaration, with its internal subset of entity and element
// declarations ("<!DOCTYPE html [ <!ENTITY ...> ]>"), and comments: none of it is text, and
// the tag rule alone would leave the subset's closing "]>" behind.
std::string remove_declarations(std::string_view markup) {
  std::string out;
  out.reserve(markup.size());
  size_t pos = 0;
  size_t lt;
  while ((lt = markup.find("<!", pos)) != std::string_view::npos) {
    size_t end = std::string_view::npos;
    if (markup.substr(lt, 4) == "<!--") {
      end = markup.find("-->", lt + 4);
      end = end == std::string_view::npos ? markup.size() : end + 3;
    } else if (markup.size() - lt > 9 && ascii_iequals(markup.substr(lt + 2, 7), "DOCTYPE")) {
      end = doctype_end(markup, lt);
    }
    if (end == std::string_view::npos) {
      out.append(markup.substr(pos, lt + 2 - pos));
      pos = lt + 2;
      continue;
    }
    out.append(markup.substr(pos, lt - pos));
    pos = end;
  }
  out.append(markup.substr(pos));
  return out;
}

// Where the element whose start tag ends at `from` ends: just after its matching end tag,
// counting nested elements of the same name; npos when it is never closed.
size_t element_end(std::string_view markup, size_t from, std::string_view name) {
  size_t depth = 1;
  size_t pos = from;
  while ((pos = markup.find('<', pos)) != std::string_view::npos) {
    const bool closing = pos + 1 < markup.size() && markup[pos + 1] == '/';
    const size_t name_at = pos + (closing ? 2 : 1);
    const size_t gt = markup.find('>', name_at);
    if (gt == std::string_view::npos) return std::string_view::npos;
    const std::string_view tag_name = markup.substr(name_at, name.size());
    const char after = name_at + name.size() < markup.size() ? markup[name_at + name.size()] : '>';
    const bool same = ascii_lower(tag_name) == name &&
                      (after == '>' || after == '/' || kAsciiWhitespace.find(after) != std::string_view::npos);
    if (same && closing && --depth == 0) return gt + 1;
    if (same && !closing && markup[gt - 1] != '/') ++depth;
    pos = gt + 1;
  }
  return std::string_view::npos;
}

constexpr size_t kLabelReach = 2048;

// A number as a label prints it: "618", "617.", "[1]", "(3)", "2.4".
bool is_number_label(std::string_view text) {
  static const Regex kNumber = Regex::fixed(R"(^[\[(]?[0-9]{1,6}(?:\.[0-9]{1,6})*[.):\]]?$)");
  return kNumber.is_match(unicode_trim(text));
}

// Paragraph and note numbers that the markup marks as labels (a label element, or an element
// of class "label") are printed beside their paragraph, not read: each such element whose
// text is only a number is left out. Labels with words ("Note", "Warning") stay.
std::string remove_number_labels(std::string_view markup) {
  // Element and class names are written in lower case in XHTML (and in capitals by some old tools).
  if (markup.find("label") == std::string_view::npos && markup.find("LABEL") == std::string_view::npos)
    return std::string(markup);
  static const Regex kLabelStart = Regex::fixed(
      R"re((?i)<(label)\b[^>]*>|<([a-z][a-z0-9]*)\b[^>]*?\bclass\s*=\s*["']((?:[^"']*\s)?label(?:\s[^"']*)?)["'][^>]*>)re");
  std::string out;
  size_t pos = 0;
  while (auto m = kLabelStart.find(markup, pos)) {
    const std::string_view tag = m->str(markup);
    const std::string name = ascii_lower(m->has(1) ? m->str(markup, 1) : m->str(markup, 2));
    // A number label is a few characters of markup: its end is looked for nearby only, so
    // a page of unclosed labels costs no more than one pass.
    const std::string_view near = markup.substr(0, std::min(markup.size(), m->end() + kLabelReach));
    const size_t end = tag.ends_with("/>") ? std::string_view::npos : element_end(near, m->end(), name);
    if (end == std::string_view::npos ||
        !is_number_label(decode_xml_entities(remove_tags(markup.substr(m->end(), end - m->end()))))) {
      out.append(markup.substr(pos, m->end() - pos));
      pos = m->end();
      continue;
    }
    out.append(markup.substr(pos, m->start() - pos));
    out += ' ';
    pos = end;
  }
  out.append(markup.substr(pos));
  return out;
}

// Whether a tag named `name` (lower case) opens or closes at `lt` ("<pre>", "</PRE ").
bool tag_at(std::string_view s, size_t lt, std::string_view name, bool closing) {
  size_t p = lt + 1;
  if (closing) {
    if (p >= s.size() || s[p] != '/') return false;
    ++p;
  }
  if (s.size() - p <= name.size() || !ascii_iequals(s.substr(p, name.size()), name)) return false;
  const char after = s[p + name.size()];
  return after == '>' || after == '/' || is_markup_space(after);
}

// White space as a browser shows it: outside preformatted blocks every run of spaces, tabs
// and line breaks is one space, so a paragraph wrapped in the file is one line of text.
std::string collapse_markup_space(std::string_view markup) {
  std::string out;
  out.reserve(markup.size());
  size_t kept = 0;  // the text from here to `i` goes through unchanged
  size_t i = 0;
  while (i < markup.size()) {
    const char c = markup[i];
    if (c == '<' && tag_at(markup, i, "pre", false)) {
      // The block goes through as written, up to the end of its closing tag.
      size_t close = i + 1;
      while ((close = markup.find('<', close)) != std::string_view::npos && !tag_at(markup, close, "pre", true)) ++close;
      const size_t gt = close == std::string_view::npos ? close : markup.find('>', close);
      i = gt == std::string_view::npos ? markup.size() : gt + 1;
      continue;
    }
    const bool single_space = c == ' ' && (i + 1 == markup.size() || !is_markup_space(markup[i + 1]));
    if (!is_markup_space(c) || single_space) {
      ++i;
      continue;
    }
    out.append(markup.substr(kept, i - kept));
    out += ' ';
    while (i < markup.size() && is_markup_space(markup[i])) ++i;
    kept = i;
  }
  out.append(markup.substr(kept));
  return out;
}

}  // namespace

std::string xhtml_to_text(std::string_view markup) {
  static const Regex kHead = Regex::fixed(R"((?is)<head\b.*?</head>)");
  static const Regex kScript = Regex::fixed(R"((?is)<(script|style)[^>]*>.*?</(script|style)>)");
  static const Regex kSubHeading = Regex::fixed(R"((?is)<h([2-4])\b[^>]*>(.*?)</h[2-4]>)");
  // Both ends of a block break the text: a footnote label before a paragraph, a term before
  // its definition or two table cells must never glue their words together.
  static const Regex kBlockEnd = Regex::fixed(
      R"((?i)</?(p|div|h[1-6]|li|blockquote|section|dl|dd|ul|ol|table|thead|tbody|tfoot|tr|caption|figure|)"
      R"(figcaption|aside|pre|article|header|footer|nav|main|address|details|summary|hr)\b[^>]*>)");
  static const Regex kCellEnd = Regex::fixed(R"((?i)</?(dt|td|th)\b[^>]*>)");
  static const Regex kBreak = Regex::fixed(R"((?i)<br\s*/?>)");
  static const Regex kBlankRun = Regex::fixed(R"(\n{3,})");

  // U+0002 marks the section headings below; markup never holds it legitimately (XML
  // forbids the character), so a stray one is dropped rather than mistaken for a mark.
  std::string s;
  if (markup.find(kSection) != std::string_view::npos) {
    s.reserve(markup.size());
    for (char c : markup)
      if (c != kSection) s += c;
  } else {
    s.assign(markup);
  }
  if (s.find("<!") != std::string::npos) s = remove_declarations(s);
  s = kHead.replace_all(s, "");
  s = kScript.replace_all(s, "");
  s = collapse_markup_space(s);
  s = remove_number_labels(s);
  s = kSubHeading.replace_all(s, "<p>\x02$2\x02</p>");
  s = kBlockEnd.replace_all(s, "\n\n");
  s = kCellEnd.replace_all(s, "\n");
  s = kBreak.replace_all(s, "\n");
  s = remove_tags(s);
  s = replace_all_text(s, "&nbsp;", " ");
  s = replace_all_text(s, "&#160;", " ");
  s = decode_xml_entities(s);
  // Only the heading marks made below may look like heading lines.
  s = unmark_body_lines(s);

  // Each heading's text lies between its own pair of marks; pairing them (rather than
  // looking for two marks on one line) keeps a heading with a line break inside it one
  // heading. An empty heading leaves nothing.
  if (s.find(kSection) != std::string::npos) {
    std::string out;
    out.reserve(s.size() + 64);
    size_t pos = 0;
    while (true) {
      size_t open = s.find(kSection, pos);
      size_t close = open == std::string::npos ? open : s.find(kSection, open + 1);
      if (close == std::string::npos) break;
      out.append(s, pos, open - pos);
      std::string title = collapse_whitespace(std::string_view(s).substr(open + 1, close - open - 1));
      if (!title.empty()) out += "\n\n## " + title + "\n\n";
      pos = close + 1;
    }
    out.append(s, pos);
    s = std::move(out);
  }

  // Every line trimmed; a final line feed stays.
  std::string joined;
  joined.reserve(s.size());
  for (std::string_view line : text_lines(s)) {
    joined.append(unicode_trim(line));
    joined += '\n';
  }
  if (!s.ends_with('\n') && !joined.empty()) joined.pop_back();
  return kBlankRun.replace_all(joined, "\n\n");
}

}  // namespace qlm::manuscript

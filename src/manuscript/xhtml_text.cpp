#include "manuscript/xhtml_text.hpp"

#include "manuscript/markup_text.hpp"
#include "util/body_text.hpp"
#include "util/regex.hpp"
#include "util/unicode_text.hpp"

namespace qlm::manuscript {

namespace {

constexpr char kSection = '\x02';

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
  s = kHead.replace_all(s, "");
  s = kScript.replace_all(s, "");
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

  std::string joined;
  joined.reserve(s.size());
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view line = std::string_view(s).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    joined.append(unicode_trim(line));
    if (nl == std::string::npos) break;
    joined += '\n';
    start = nl + 1;
  }
  return kBlankRun.replace_all(joined, "\n\n");
}

}  // namespace qlm::manuscript

#include "pdf_book/pdf_chapters.hpp"

#include <algorithm>
#include <cmath>

#include "pdf_book/pdf_text_cleaning.hpp"
#include "util/regex.hpp"
#include "util/unicode_text.hpp"

namespace qlm::pdf_book {
namespace {


const Regex& chapter_number_regex() {
  static const Regex re = Regex::fixed(R"re((?i)^(chapter|part)\s+[0-9ivxlcdm]+\s*[:.\-–—]?\s*)re");
  return re;
}

// The text with the pattern's first match taken out.
std::string without_first_match(const Regex& re, std::string_view text) {
  auto m = re.find(text);
  if (!m) return std::string(text);
  std::string out(text.substr(0, m->start()));
  out.append(text.substr(m->end()));
  return out;
}

constexpr std::string_view kChapterAlternative = R"re(Chapter\s+\d+)re";

// A line that is only a chapter title (or "Chapter" and a number) followed by a page number:
// the running header that books print above the text. Inside a sentence ("see Chapter 13.")
// the same words are text.
Regex running_header_regex(const std::vector<PdfOutlineItem>& outline) {
  std::string alternatives;
  for (const auto& item : outline) {
    const std::string rest = without_first_match(chapter_number_regex(), item.title);
    const std::string_view title = unicode_trim(rest);
    if (split_whitespace(title).size() < 2) continue;
    alternatives += regex_escape(title);
    alternatives += '|';
  }
  alternatives += kChapterAlternative;
  auto re = Regex::compile("^(?:" + alternatives + R"re()\s?\d{1,4}$)re");
  // Thousands of outline titles can outgrow what the pattern engine takes; the numbered
  // chapter headers are then still removed.
  if (!re) return Regex::fixed("^(?:" + std::string(kChapterAlternative) + R"re()\s?\d{1,4}$)re");
  return std::move(*re);
}

bool ends_sentence(std::string_view p) {
  if (p.starts_with("## ") || p.ends_with("e.g.")) return false;
  const char32_t last = last_char(p);
  return last == '!' || last == '.' || last == ':' || last == '?' || last == '"' || last == 0x201D;
}

void join_across_page_break(std::string& last, std::string_view next) {
  if (last.starts_with("## ")) last.erase(0, 3);
  if (!last.ends_with('-')) last.push_back(' ');
  last.append(next);
}

// The line of its page (split at line feeds) where a chapter begins: the first line that
// reaches below the destination's position when the outline gives one, else the first line that
// reads as the chapter's title; 0 (the whole page) when neither is found or the line found is
// the page's first.
std::size_t chapter_start_line(std::string_view page, const PdfPageLayout* layout, const PdfOutlineItem& item) {
  const auto lines = text_lines(page);
  std::size_t first_text = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_blank(lines[i])) {
      first_text = i;
      break;
    }
  }
  if (first_text == lines.size()) return 0;
  auto at = [&](std::size_t i) { return i <= first_text ? std::size_t{0} : i; };

  if (item.top && layout != nullptr) {
    for (std::size_t i = first_text; i < lines.size() && i < layout->size(); ++i) {
      const PdfLineBox& box = (*layout)[i];
      // A point of slack: writers put the destination at the heading's top or a little above.
      if (is_blank(lines[i]) || std::isnan(box.bottom)) continue;
      if (box.bottom > *item.top + 1.0f) return at(i);
    }
  }

  const std::string key = alnum_lowercase(item.title);
  if (key.empty()) return 0;
  for (std::size_t i = first_text; i < lines.size(); ++i) {
    if (is_blank(lines[i])) continue;
    const std::string line_key = alnum_lowercase(lines[i]);
    // A title set over two lines ("Chapter 3" above "The Long Road") is found by either line.
    if (line_key == key || (line_key.size() >= 4 && (key.starts_with(line_key) || key.ends_with(line_key))))
      return at(i);
  }
  return 0;
}

}  // namespace

std::string pdf_heading_line(std::string_view paragraph, const std::set<std::string>& section_keys) {
  if (paragraph.empty() || paragraph.starts_with("## ")) return std::string(paragraph);
  if (!section_keys.contains(alnum_lowercase(paragraph))) return std::string(paragraph);
  std::string_view text = paragraph;
  while (text.ends_with('.')) text.remove_suffix(1);
  return "## " + std::string(text);
}

std::optional<std::string> split_pdf_chapters(const std::vector<std::string>& pages,
                                              const std::vector<PdfOutlineItem>& outline,
                                              const std::vector<PdfPageLayout>& layouts, bool trace_drops) {
  if (pages.empty() || outline.size() <= 2) return std::nullopt;
  const std::size_t n = pages.size();
  auto first_page_index = [n](unsigned page) -> std::size_t {
    const std::size_t index = page == 0 ? 0 : page - 1;
    return index < n ? index : n;
  };

  // Where each chapter begins: a page and the line on it (0: the whole page). Chapters that
  // share a page are taken in the order they stand on it.
  struct Start {
    std::size_t page;
    std::size_t line;
    const PdfOutlineItem* item;
  };
  std::vector<Start> starts;
  starts.reserve(outline.size());
  for (const auto& item : outline) {
    const std::size_t page = first_page_index(item.page);
    std::size_t line = 0;
    if (page < n) line = chapter_start_line(pages[page], page < layouts.size() ? &layouts[page] : nullptr, item);
    starts.push_back({page, line, &item});
  }
  std::stable_sort(starts.begin(), starts.end(),
                   [](const Start& a, const Start& b) { return a.page != b.page ? a.page < b.page : a.line < b.line; });

  PdfCleanHints hints;
  hints.cuts.resize(n);
  for (const auto& st : starts) {
    if (st.page < n && st.line > 0) hints.cuts[st.page].push_back(st.line);
  }
  for (auto& cuts : hints.cuts) {
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  }
  if (starts.front().page > 0) hints.groups.emplace_back(0, starts.front().page);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t first = starts[k].page;
    const std::size_t end = k + 1 < starts.size() ? std::max(first + 1, starts[k + 1].page) : n;
    if (first < n) hints.groups.emplace_back(first, std::min(end, n));
  }
  const Regex header = running_header_regex(outline);
  hints.header_line = &header;
  hints.trace_drops = trace_drops;
  const std::vector<std::vector<PageParagraphs>> cleaned = clean_pdf_pages(pages, hints);

  // A chapter's start as a place in the cleaned text: a page and a piece of it.
  auto piece_of = [&](const Start& st) -> std::pair<std::size_t, std::size_t> {
    if (st.page >= n || st.line == 0) return {st.page, 0};
    const auto& cuts = hints.cuts[st.page];
    return {st.page, static_cast<std::size_t>(std::upper_bound(cuts.begin(), cuts.end(), st.line) - cuts.begin())};
  };

  std::string result;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const PdfOutlineItem& item = *starts[k].item;
    const auto [from_page, from_piece] = piece_of(starts[k]);
    std::pair<std::size_t, std::size_t> to{n, 0};
    if (k + 1 < starts.size()) to = piece_of(starts[k + 1]);

    std::vector<std::string> paragraphs;
    for (std::size_t page = from_page; page < n && page <= to.first; ++page) {
      const std::size_t first_piece = page == from_page ? from_piece : 0;
      const std::size_t end_piece = page == to.first ? to.second : cleaned[page].size();
      for (std::size_t piece = first_piece; piece < end_piece; ++piece) {
        const PageParagraphs& paras = cleaned[page][piece];
        for (std::size_t j = 0; j < paras.size(); ++j) {
          const std::string& p = paras[j];
          if (j == 0 && piece == 0 && !paragraphs.empty() && is_lowercase(first_char(p)) &&
              !ends_sentence(paragraphs.back())) {
            join_across_page_break(paragraphs.back(), p);
          } else {
            paragraphs.push_back(p);
          }
        }
      }
    }

    std::set<std::string> section_keys;
    for (const auto& child : item.children) section_keys.insert(alnum_lowercase(child));
    std::string body;
    for (const auto& p : paragraphs) {
      if (!body.empty()) body += "\n\n";
      body += pdf_heading_line(p, section_keys);
    }
    result += "\n\n# ";
    result += item.title;
    result += "\n\n";
    result += body;
  }
  return std::string(unicode_trim(result));
}

}  // namespace qlm::pdf_book

#include "pdf_book/pdf_chapters.hpp"


#include "manuscript/contents_list.hpp"
#include "pdf_book/pdf_text_cleaning.hpp"
#include "util/regex.hpp"
#include "util/unicode_text.hpp"

namespace qlm::pdf_book {
namespace {

using manuscript::alnum_lowercase;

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

// A chapter title (or "Chapter" and a number) followed by a page number: the running header
// that books print above the text.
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
  auto re = Regex::compile("(?:" + alternatives + R"re()\s?\d{1,4}\b)re");
  // Thousands of outline titles can outgrow what the pattern engine takes; the numbered
  // chapter headers are then still removed.
  if (!re) return Regex::fixed("(?:" + std::string(kChapterAlternative) + R"re()\s?\d{1,4}\b)re");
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

}  // namespace

std::string pdf_heading_line(std::string_view paragraph, const std::set<std::string>& section_keys) {
  if (paragraph.empty() || paragraph.starts_with("## ")) return std::string(paragraph);
  if (!section_keys.contains(alnum_lowercase(paragraph))) return std::string(paragraph);
  std::string_view text = paragraph;
  while (text.ends_with('.')) text.remove_suffix(1);
  return "## " + std::string(text);
}

std::optional<std::string> split_pdf_chapters(const std::vector<std::string>& pages,
                                              const std::vector<PdfOutlineItem>& outline) {
  if (pages.empty() || outline.size() <= 2) return std::nullopt;
  std::vector<PageParagraphs> cleaned = clean_pdf_text(pages);

  const Regex header = running_header_regex(outline);
  for (auto& page : cleaned) {
    std::vector<std::string> kept;
    kept.reserve(page.size());
    for (const auto& p : page) {
      std::string text = collapse_whitespace(header.replace_all(p, " "));
      // A heading made only of a running header ("## Chapter 12") leaves a bare marker behind,
      // which is no heading and no text.
      if (text.empty() || text == "##") continue;
      kept.push_back(std::move(text));
    }
    page = std::move(kept);
  }

  const std::size_t n = cleaned.size();
  auto first_page_index = [n](unsigned page) -> std::size_t {
    const std::size_t index = page == 0 ? 0 : page - 1;
    return index < n ? index : n;
  };

  std::string result;
  for (std::size_t k = 0; k < outline.size(); ++k) {
    const PdfOutlineItem& item = outline[k];
    const std::size_t start = first_page_index(item.page);
    std::size_t end = n;
    if (k + 1 < outline.size()) end = std::max(start, first_page_index(outline[k + 1].page));

    std::vector<std::string> paragraphs;
    for (std::size_t page = start; page < end; ++page) {
      for (std::size_t j = 0; j < cleaned[page].size(); ++j) {
        const std::string& p = cleaned[page][j];
        if (j == 0 && !paragraphs.empty() && is_lowercase(first_char(p)) &&
            !ends_sentence(paragraphs.back())) {
          join_across_page_break(paragraphs.back(), p);
        } else {
          paragraphs.push_back(p);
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

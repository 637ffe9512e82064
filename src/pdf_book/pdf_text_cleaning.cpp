/*
 * Page texts become paragraph lists in passes that each build on the one before. Every page is
 * first split into lines and its header slots are gathered, because a running header shows itself
 * only by repeating across pages. Each page then loses the furniture at its ends, the lines the
 * hint pattern matches, code blocks and captions. What stays is cut into pieces, joined into
 * paragraphs and shaped into headings or body text. Line numbers of the unfiltered page travel
 * along, since the cuts and the local headers are given in them.
 */
#include "pdf_book/pdf_text_cleaning.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "book_text/body_text.hpp"
#include "pdf_book/pdf_line_patterns.hpp"
#include "util/unicode_text.hpp"

namespace qlm::pdf_book {
namespace {

bool is_roman_letter(char c) {
  return c == 'c' || c == 'd' || c == 'i' || c == 'l' || c == 'm' || c == 'v' || c == 'x';
}

// For an already lower-cased text.
bool all_roman(std::string_view lower) {
  // An empty text is no numeral, so a blank line does not pass as a page number in
  // is_page_furniture. Beyond that only the letters are tested, not their order: "xiv" passes and
  // so does "mix".
  if (lower.empty()) return false;
  for (char c : lower) {
    if (!is_roman_letter(c)) return false;
  }
  return true;
}

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool has_ascii_digit(std::string_view s) {
  for (char c : s) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

bool has_alphabetic(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    if (is_alphabetic(next_char(s, pos))) return true;
  }
  return false;
}

// Blank lines keep their entry, so an index here is the line number that the cuts and HeaderSlots
// use. Only line ends are trimmed; indentation stays for the code scoring.
std::vector<std::string> page_lines(std::string_view page) {
  std::vector<std::string> lines;
  for (std::string_view line : text_lines(page)) lines.emplace_back(unicode_trim_end(line));
  return lines;
}

// The four places a running header or footer takes on a page: the first, second, last and
// second-last non-blank lines (on a page of one line, all four are that line). Each holds the
// line's index and its header key; `lines` counts the page's non-blank lines.
struct HeaderSlots {
  // All zero on a page without text, where it points at no real slot: check `lines` before using
  // it.
  std::array<std::size_t, 4> line{};
  std::array<std::string, 4> key;
  std::size_t lines = 0;
};

HeaderSlots header_slots(const std::vector<std::string>& lines) {
  HeaderSlots slots;
  std::vector<std::size_t> text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_blank(lines[i])) text.push_back(i);
  }
  const std::size_t n = text.size();
  slots.lines = n;
  if (n == 0) return slots;
  slots.line = {text[0], text[n >= 2 ? 1 : 0], text[n - 1], text[n >= 2 ? n - 2 : 0]};
  for (std::size_t s = 0; s < 4; ++s) {
    // The same line in two places is keyed once.
    std::size_t same = 0;
    while (same < s && slots.line[same] != slots.line[s]) ++same;
    slots.key[s] = same < s ? slots.key[same] : header_key(lines[slots.line[s]]);
  }
  return slots;
}

// Keys of the lines that sit at the top or bottom of at least `threshold` pages.
std::set<std::string> repeated_keys(const std::vector<HeaderSlots>& pages) {
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& page : pages) {
    if (page.lines == 0) continue;
    // A key counts once per page even when it fills several slots. The views point into the page's
    // own keys, which outlive this set.
    std::set<std::string_view> seen;
    for (const std::string& key : page.key) {
      // A bare page number has an empty key, and a line with a key over 80 bytes is taken for
      // text.
      if (key.empty() || key.size() > 80) continue;
      if (seen.insert(key).second) ++counts[key];
    }
  }
  // One page in forty, but at least three: 120 pages need 3 repeats, 200 pages need 5.
  const std::size_t by_size = pages.size() / 40;
  const std::size_t threshold = by_size > 3 ? by_size : 3;
  std::set<std::string> keys;
  for (auto& [key, count] : counts) {
    if (count >= threshold) keys.insert(key);
  }
  return keys;
}

// Per page, the lines that are running headers or footers without a number: the same line
// (by its header key) in the same place on at least three pages near this one (six pages
// either side) or on a good share (a quarter, at least three) of the pages of its group.
std::vector<std::set<std::size_t>> local_running_headers(const std::vector<HeaderSlots>& slots,
                                                         const std::vector<std::pair<std::size_t, std::size_t>>& groups) {
  const std::size_t n = slots.size();
  // A page of one or two lines has no running header to tell apart from its text.
  auto usable = [](const std::string& key) { return !key.empty() && key.size() <= 80 && has_alphabetic(key); };
  // Unlike repeated_keys, this compares one slot with the same slot on other pages. The page being
  // judged is counted too. Indexes are not checked, so `to`, and with it a group's end, must not
  // pass the page count.
  auto count = [&](std::size_t from, std::size_t to, std::size_t slot, const std::string& key) {
    std::size_t c = 0;
    for (std::size_t p = from; p < to; ++p) {
      if (slots[p].lines >= 3 && slots[p].key[slot] == key) ++c;
    }
    return c;
  };
  std::vector<std::set<std::size_t>> found(n);
  constexpr std::size_t kNear = 6;
  for (std::size_t p = 0; p < n; ++p) {
    // An empty range stands for "no group" and fails the size test below. Where groups overlap,
    // the last one holding the page wins.
    std::pair<std::size_t, std::size_t> group{p, p};
    for (const auto& g : groups) {
      if (g.first <= p && p < g.second) group = g;
    }
    if (slots[p].lines < 3) continue;
    for (std::size_t s = 0; s < 4; ++s) {
      const std::string& key = slots[p].key[s];
      // A key without letters, such as the "- -" left from "- 12 -", says too little to tell a
      // header by.
      if (!usable(key)) continue;
      // At most 13 pages, fewer at the ends of the book; the test on p keeps the unsigned
      // subtraction from wrapping.
      const std::size_t from = p >= kNear ? p - kNear : 0;
      const std::size_t to = std::min(n, p + kNear + 1);
      bool header = count(from, to, s, key) >= 3;
      if (!header && group.second > group.first) {
        const std::size_t size = group.second - group.first;
        // A group of 40 pages needs 10 hits, while one of 9 still needs 3.
        header = count(group.first, group.second, s, key) >= std::max<std::size_t>(3, size / 4);
      }
      if (header) found[p].insert(slots[p].line[s]);
    }
  }
  return found;
}

// The lines [lo, hi) left once page numbers and running headers are taken from the top and
// the bottom (at most three lines at each end).
std::pair<std::size_t, std::size_t> furniture_bounds(const std::vector<std::string>& lines,
                                                     const std::set<std::string>& keys,
                                                     const std::set<std::size_t>& local) {
  // Blank lines are skipped without using up a round, and the first line that is not furniture
  // ends the search. With "12", a blank line, "Part II" and then text, lo ends at 3 if "part" is a
  // repeated key.
  std::size_t lo = 0;
  std::size_t hi = lines.size();
  for (int round = 0; round < 3; ++round) {
    while (lo < hi && is_blank(lines[lo])) ++lo;
    if (lo == hi || !(is_page_furniture(lines[lo], keys) || local.contains(lo))) break;
    ++lo;
  }
  for (int round = 0; round < 3; ++round) {
    while (hi > lo && is_blank(lines[hi - 1])) --hi;
    // `hi` is one past the last line, so the line tested is hi - 1. The check for lo == hi comes
    // first because a page may be used up entirely.
    if (lo == hi || !(is_page_furniture(lines[hi - 1], keys) || local.contains(hi - 1))) break;
    --hi;
  }
  return {lo, hi};
}

void trace_dropped_block(const std::vector<std::string>& lines, const std::vector<unsigned>& scores, std::size_t start,
                         std::size_t end) {
  std::string out = "--- dropped code\n";
  for (std::size_t i = start; i < end; ++i) {
    out += "    [" + std::to_string(scores[i]) + "] " + lines[i] + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// Marks the lines of dropped code blocks as not kept.
std::vector<bool> keep_non_code(const std::vector<std::string>& lines, bool trace_drops) {
  const std::size_t n = lines.size();
  std::vector<unsigned> scores(n);
  std::vector<bool> blank(n);
  for (std::size_t i = 0; i < n; ++i) {
    scores[i] = pdf_line_score(lines[i]);
    blank[i] = is_blank(lines[i]);
  }
  // Blank lines are no anchor whatever their score, so a code block with gaps in it stays one
  // block.
  auto is_prose_anchor = [&](std::size_t i) { return scores[i] == 0 && !blank[i]; };
  std::vector<bool> kept(n, true);
  std::size_t i = 0;
  while (i < n) {
    // A score of 2 or more seeds a block, which then grows both ways until a non-blank line of
    // score 0. Scores 0, 1, 3, 2, 0 give the block of the middle three lines.
    if (scores[i] < 2) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (start > 0 && !is_prose_anchor(start - 1)) --start;
    std::size_t end = i + 1;
    while (end < n && !is_prose_anchor(end)) ++end;
    std::size_t strong = 0;
    std::size_t non_blank = 0;
    for (std::size_t j = start; j < end; ++j) {
      if (scores[j] >= 2) ++strong;
      if (!blank[j]) ++non_blank;
    }
    // One strong line is enough only in a block of one or two non-blank lines. Scores 0, 1, 3, 1,
    // 0 therefore drop nothing.
    if (strong >= 2 || (strong == 1 && non_blank <= 2)) {
      if (trace_drops) trace_dropped_block(lines, scores, start, end);
      for (std::size_t j = start; j < end; ++j) kept[j] = false;
    }
    // The line at `end` is an anchor or the end of the page, so a later block can't grow back into
    // this one.
    i = end;
  }
  return kept;
}

bool ends_with_char(const std::string& s, char c) { return !s.empty() && s.back() == c; }

std::vector<std::string> build_paragraphs(const std::vector<std::string>& lines, const std::vector<bool>& kept) {
  std::vector<std::string> paragraphs;
  std::string buffer;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A dropped line does not close the paragraph, so the text before and after it can join.
    if (!kept[i]) continue;
    const std::string_view line = unicode_trim(lines[i]);
    if (line.empty()) {
      // Several blank lines in a row add no empty paragraphs, since the buffer is already empty
      // after the first.
      if (!buffer.empty()) paragraphs.push_back(std::move(buffer));
      buffer.clear();
    } else if (buffer.empty()) {
      buffer.assign(line);
    } else if (ends_with_char(buffer, '-') && is_lowercase(first_char(line))) {
      // The hyphen stays and no space is added: "well-" and "known" give "well-known".
      buffer.append(line);
    } else if (ends_in_open_url(buffer)) {
      // A space here would cut the address in two.
      buffer.append(line);
    } else {
      buffer.push_back(' ');
      buffer.append(line);
    }
  }
  if (!buffer.empty()) paragraphs.push_back(std::move(buffer));
  return paragraphs;
}

std::vector<std::string> join_broken_addresses(std::vector<std::string> paragraphs) {
  std::vector<std::string> out;
  for (auto& p : paragraphs) {
    // Mends an address that a blank line split. The grown paragraph is tested again on the next
    // turn, so an address may run over several paragraphs.
    if (!out.empty() && ends_in_open_url(out.back())) {
      out.back().append(p);
    } else {
      out.push_back(std::move(p));
    }
  }
  return out;
}

bool is_bullet(char32_t cp) {
  return cp == 0x00B7 || cp == 0x2013 || cp == 0x2022 || cp == 0x25A0 || cp == 0x25AA || cp == 0x25CF ||
         cp == 0x25E6;
}

bool is_heading_sentence_end(char32_t cp) {
  return cp == '.' || cp == '?' || cp == '!' || cp == ':' || cp == ';' || cp == ')' || cp == '"' || cp == 0x2019 ||
         cp == 0x201D;
}

std::vector<std::string> shape(const std::vector<std::string>& paragraphs) {
  std::vector<std::string> out;
  for (const auto& p : paragraphs) {
    const std::string collapsed = collapse_whitespace(p);
    std::size_t pos = 0;
    while (pos < collapsed.size()) {
      std::size_t next = pos;
      // Takes off bullets that directly follow one another; a space between two of them ends the
      // loop.
      if (!is_bullet(next_char(collapsed, next))) break;
      pos = next;
    }
    const std::string_view text = unicode_trim(std::string_view(collapsed).substr(pos));
    if (text.empty()) continue;
    // A paragraph that opens with hash marks ("# apt-get update") is body text: it loses the
    // marks so that only our own "## " headings read as headings.
    if (is_heading_sentence_end(last_char(text)) || split_whitespace(text).size() >= 15) {
      // Body text: it ends like a sentence or has at least 15 words.
      out.push_back(unmark_body_line(text));
      continue;
    }
    // Only short texts without a closing mark get here. "Chapter 3 Caching" becomes a heading,
    // "and so on" stays body text, and "42" is dropped.
    const char32_t first = first_char(text);
    if (is_uppercase(first) || (first >= '0' && first <= '9')) {
      // Short, unfinished and capitalised: a title. Without any letter it is a stray number.
      if (has_alphabetic(text)) out.push_back("## " + std::string(text));
      continue;
    }
    out.push_back(unmark_body_line(text));
  }
  return out;
}

}  // namespace

std::string header_key(std::string_view line) {
  std::string lower = to_lower(line);
  // Digits go before the split, so a word made only of digits leaves nothing behind. "3 Caching
  // 41" and "3 Caching 43" both give "caching", and that shared key is what lets numbered headers
  // be counted.
  std::erase_if(lower, [](char c) { return c >= '0' && c <= '9'; });
  std::string key;
  for (auto w : split_whitespace(lower)) {
    if (all_roman(w)) continue;
    if (!key.empty()) key.push_back(' ');
    key.append(w);
  }
  return key;
}

bool is_page_furniture(std::string_view line, const std::set<std::string>& repeated_keys) {
  const std::string_view t = unicode_trim(line);
  // Up to six digits make a page number; a longer run is left as text. An empty line fails both
  // tests.
  if ((t.size() <= 6 && all_ascii_digits(t)) || all_roman(to_lower(t))) return true;
  // A repeated key alone is not enough: the line must also carry a number, here a digit or below a
  // roman last word ("Contents vii"). Repeated lines without a number are left to
  // local_running_headers.
  if (has_ascii_digit(line) && repeated_keys.contains(header_key(line))) return true;
  const auto words = split_whitespace(t);
  if (!words.empty() && all_roman(to_lower(words.back()))) return repeated_keys.contains(header_key(line));
  return false;
}

bool ends_in_open_url(std::string_view text) {
  const auto words = split_whitespace(text);
  if (words.empty()) return false;
  std::string_view rest = words.back();
  while (rest.starts_with('(')) rest.remove_prefix(1);
  if (rest.size() < 4 || !(rest.starts_with("http") || rest.starts_with("www."))) return false;
  // A closing quote, bracket, comma or semicolon shows that the address is over.
  const char32_t last = last_char(rest);
  if (last == '"' || last == ')' || last == ',' || last == ';' || last == 0x201D) return false;
  if (last == '.' || last == '/' || last == '-' || last == '_') return true;
  // Without a dot the host name can't be complete, as in a lone "http:". An address with a dot
  // that ends in a letter or digit counts as finished.
  return rest.find('.') == std::string_view::npos;
}

std::vector<std::vector<PageParagraphs>> clean_pdf_pages(const std::vector<std::string>& pages,
                                                          const PdfCleanHints& hints) {
  std::vector<std::vector<std::string>> lines;
  lines.reserve(pages.size());
  for (const auto& p : pages) lines.push_back(page_lines(p));
  std::vector<HeaderSlots> slots;
  slots.reserve(lines.size());
  for (const auto& page : lines) slots.push_back(header_slots(page));
  const std::set<std::string> keys = repeated_keys(slots);
  const auto local = local_running_headers(slots, hints.groups);

  std::vector<std::vector<PageParagraphs>> result;
  result.reserve(pages.size());
  for (std::size_t p = 0; p < lines.size(); ++p) {
    const std::vector<std::string>& all = lines[p];
    // Must run on the unfiltered page, because local[p] holds its line numbers.
    const auto [lo, hi] = furniture_bounds(all, keys, local[p]);
    // The lines that stay, each with its line number on the page.
    std::vector<std::string> page;
    std::vector<std::size_t> origin;
    for (std::size_t i = lo; i < hi; ++i) {
      if (hints.header_line != nullptr && hints.header_line->is_match(unicode_trim(all[i]))) continue;
      page.push_back(all[i]);
      origin.push_back(i);
    }
    // Captions are taken out after this, so they still take part in the code scoring as
    // neighbours.
    std::vector<bool> kept = keep_non_code(page, hints.trace_drops);
    for (std::size_t i = 0; i < page.size(); ++i) {
      if (kept[i] && is_caption_line(page[i])) kept[i] = false;
    }
    static const std::vector<std::size_t> kNoCuts;
    const std::vector<std::size_t>& cuts = p < hints.cuts.size() ? hints.cuts[p] : kNoCuts;
    std::vector<PageParagraphs> pieces;
    std::size_t i = 0;
    // Runs once more than there are cuts, so a piece may be empty but is never left out. `i` only
    // moves forward, which is why the cuts must ascend. Kept origins 2, 3, 6, 7 with a cut at 5
    // give 2, 3 and then 6, 7.
    for (std::size_t piece = 0; piece <= cuts.size(); ++piece) {
      const std::size_t limit = piece < cuts.size() ? cuts[piece] : SIZE_MAX;
      std::vector<std::string> piece_lines;
      std::vector<bool> piece_kept;
      for (; i < page.size() && origin[i] < limit; ++i) {
        piece_lines.push_back(page[i]);
        piece_kept.push_back(kept[i]);
      }
      pieces.push_back(shape(join_broken_addresses(build_paragraphs(piece_lines, piece_kept))));
    }
    result.push_back(std::move(pieces));
  }
  return result;
}

std::vector<PageParagraphs> clean_pdf_text(const std::vector<std::string>& pages, bool trace_drops) {
  std::vector<PageParagraphs> result;
  result.reserve(pages.size());
  PdfCleanHints hints;
  hints.trace_drops = trace_drops;
  // Without cuts each page has exactly one piece, so front() exists even for an empty page.
  for (auto& pieces : clean_pdf_pages(pages, hints)) result.push_back(std::move(pieces.front()));
  return result;
}

}  // namespace qlm::pdf_book

/*
 * Judges headings and lines by comparing them with fixed English phrases, and offers small helpers
 * for numerals, known titles and heading punctuation. The functions depend on their arguments
 * alone, so they can be called in any order. Phrase tests work on a lower-case copy, so the
 * phrases in the tables must be lower case too. Where characters matter, the text is stepped
 * through or decoded as UTF-8 instead of being read byte by byte.
 */
#include "manuscript/matter.hpp"

#include <algorithm>
#include <array>

#include "util/unicode_text.hpp"

namespace qlm::manuscript {

namespace {

// Strips decoration from both ends, so that "*** Contents ***" compares equal to "contents"; text
// with no letter or digit becomes empty.
std::string_view trim_non_alphanumeric(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t p = start;
    if (is_alphanumeric(next_char(s, p))) break;
    start = p;
  }
  size_t end = s.size();
  while (end > start) {
    // next_char reads forwards only, so the last character is found by stepping back over UTF-8
    // continuation bytes (10xxxxxx) to its first byte.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    size_t p = b;
    if (is_alphanumeric(next_char(s, p))) break;
    end = b;
  }
  return s.substr(start, end - start);
}

}  // namespace

bool is_narratable_title(std::string_view title) {
  static constexpr std::array<std::string_view, 5> kAboutKept = {
      "about the author", "about this book", "about the editor", "about the illustrator", "about the narrator"};
  // These must be the whole title, so "The Index Case" stays while "Index" goes. "also by" is
  // needed here because the contained form ends in a space, which trimming takes off a bare title.
  static constexpr std::array<std::string_view, 29> kExact = {
      "cover", "front cover", "back cover", "half title", "half-title", "half-title page", "half title page",
      "title", "title page", "copyright", "copyright page", "contents", "table of contents", "index",
      "bibliography", "references", "notes", "endnotes", "contributors", "also by", "other books", "praise",
      "landmarks", "list of figures", "list of tables", "about the publisher", "copyright and credits", "credits",
      "imprint"};
  static constexpr std::array<std::string_view, 14> kContained = {
      "copyright", "table of contents", "also by ", "other books by", "other books you may enjoy", "praise for",
      "free benefits", "unlock your", "exclusive benefits", "newsletter", "get in touch", "share your thoughts",
      "about the publisher", "join our"};

  std::string lower = to_lower(title);
  // `t` is a view into `lower`, which must outlive it.
  std::string_view t = trim_non_alphanumeric(lower);
  // Passing this test is not enough: "About the author's newsletter" is a kept kind of "about"
  // title but is still refused below for "newsletter".
  if (t.starts_with("about ") &&
      std::none_of(kAboutKept.begin(), kAboutKept.end(), [&](std::string_view k) { return t.starts_with(k); }))
    return false;
  if (std::find(kExact.begin(), kExact.end(), t) != kExact.end()) return false;
  for (auto c : kContained)
    if (t.find(c) != std::string_view::npos) return false;
  return true;
}

bool is_promotional_heading(std::string_view heading) {
  static constexpr std::array<std::string_view, 11> kStarts = {
      "conventions used",         "get in touch",       "share your thoughts",
      "free benefits with your book", "how to unlock",  "join our",
      "download the example code",    "download the color images", "download a free pdf",
      "stay sharp",                   "subscribe to our"};
  std::string_view h = heading;
  while (!h.empty() && (h.back() == ':' || h.back() == '.')) h.remove_suffix(1);
  std::string lower = to_lower(h);
  // Only the beginning counts: "Join our readers" matches, "Why join our readers" does not.
  return std::any_of(kStarts.begin(), kStarts.end(), [&](std::string_view s) { return lower.starts_with(s); });
}

std::optional<int> roman_digit_value(char32_t c) {
  // Only ASCII capitals are folded. Letters are valued singly, so combining them (IV as 4) is the
  // caller's work.
  if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  switch (c) {
    case 'i': return 1;
    case 'v': return 5;
    case 'x': return 10;
    case 'l': return 50;
    case 'c': return 100;
    case 'd': return 500;
    case 'm': return 1000;
    default: return std::nullopt;
  }
}

std::vector<std::string> lines_without_headers(std::string_view text,
                                               const std::set<std::string, std::less<>>& headers) {
  std::vector<std::string> out;
  for (std::string_view line : text_lines(text)) {
    // The trimmed line is looked up, so the set must hold trimmed headers, but a kept line is
    // copied with its spacing.
    if (headers.empty() || !headers.count(unicode_trim(line))) out.emplace_back(line);
  }
  return out;
}

bool fuzzy_prefix_match(std::string_view candidate, std::string_view reference) {
  std::u32string a = decode_utf8(candidate);
  std::u32string b = decode_utf8(reference);
  size_t m = std::min(a.size(), b.size());
  if (m == 0) return false;
  // This compares bytes, while `m` and the distance count characters.
  if (reference.size() + 4 < candidate.size()) return false;
  // Only the reference is cut, so a letter missing from the candidate can cost two edits. "Chaptr
  // One" is compared with "Chapter On" from "Chapter One: Salt": distance 2 is over the limit
  // max(1, 10/8) = 1.
  b.resize(m);
  // Levenshtein distance between all of a and the first m characters of b, row by row.
  std::vector<size_t> prev(m + 1), cur(m + 1);
  for (size_t j = 0; j <= m; ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= m; ++j) {
      size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    // After the swap the finished row is in `prev`, which is why the answer is read from there.
    std::swap(prev, cur);
  }
  return prev[m] <= std::max<size_t>(1, m / 8);
}

std::string terminate_heading(std::string_view text) {
  std::string_view t = unicode_trim_end(text);
  size_t words = split_whitespace(t).size();
  std::optional<char32_t> first;
  size_t pos = 0;
  char32_t last = 0;
  while (pos < t.size()) {
    char32_t c = next_char(t, pos);
    // Opening quotes and other marks are passed over to find the character that must be a capital
    // or digit.
    if (!first && is_alphanumeric(c)) first = c;
    last = c;
  }
  auto capital = [](char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 0xC0 && c < 0x1F400 && is_uppercase(c));
  };
  static constexpr std::u32string_view kClosers = U":;!\"),-.?\u2014\u2019\u201D";
  // "Chapter 3" becomes "Chapter 3."; "Why now?" already ends in a closer and stays.
  if (words >= 1 && words <= 12 && first && capital(*first) && kClosers.find(last) == std::u32string_view::npos)
    return std::string(t) + ".";
  // The original is answered, not the trimmed view, so trailing white space survives here.
  return std::string(text);
}

std::string heading_text(std::string_view line) {
  std::string_view t = unicode_trim(line);
  while (t.starts_with('#')) t.remove_prefix(1);
  return std::string(unicode_trim(t));
}

}  // namespace qlm::manuscript

#include "manuscript/chapter_split.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "manuscript/contents_list.hpp"
#include "manuscript/matter.hpp"
#include "manuscript/speakable.hpp"
#include "util/regex.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"
#include "util/uuid.hpp"

namespace qlm::manuscript {
namespace {

const Regex& heading_pattern() {
  static const Regex r = Regex::fixed(
      R"((?im)^(chapter\s+\d+|chapter\s+[ivxlcdm]+|prologue|epilogue|part\s+\d+|part\s+[ivxlcdm]+|#+\s+.+)(\s*[:.\-].*)?$)");
  return r;
}

const Regex& numbered_prefix_pattern() {
  static const Regex r = Regex::fixed(R"((?i)^(chapter|part|book|section)\s+[0-9ivxlcdm]+\s*[:.\-–—]?\s*)");
  return r;
}

// The numbering in front of a heading's words, as books print it: "Chapter 4: ", "PART II. ",
// "11. ", "4.2 ". Taken off both a title and a line when they are compared.
const Regex& section_number_pattern() {
  static const Regex r = Regex::fixed(
      R"((?i)^\s*(?:(?:chapter|part|book|section)\s+[0-9ivxlcdm]+|[0-9]+(?:\.[0-9]+)*)(?:\s*[:.\-–—]\s*|\s+|$))");
  return r;
}

// A heading that is a number and nothing more: "CHAPTER I.", "Chapter 12", "PART 2:".
const Regex& numbering_only_pattern() {
  static const Regex r = Regex::fixed(R"((?i)^(chapter|part|book|section)\s+([0-9]+|[ivxlcdm]+)\s*[:.\-–—]?$)");
  return r;
}

const Regex& roman_numeral_pattern() {
  static const Regex r = Regex::fixed(R"((?i)^(chapter|part|book|section|volume)\s+([ivxlcdm]+)\b)");
  return r;
}

// A capitalised name, white space, then a verb of speech; the name's case is exact, the
// verb's is not.
const Regex& dialogue_pattern() {
  static const Regex r = Regex::fixed(R"(([A-Z][a-z]+)\s+(?i:said|asked|replied|whispered|shouted|answered))");
  return r;
}

struct Section {
  std::string title;
  std::string body;
  // The words the book printed for the heading ("CHAPTER I. The Ship" when the title was
  // made "Chapter 1: The Ship"), for recognising a contents list.
  std::string printed;
};

std::optional<int> roman_value(std::string_view numeral);

bool is_heading(std::string_view line, bool heading_mode) {
  return heading_mode ? is_heading_line(line) : heading_pattern().is_match(unicode_trim(line));
}

// A line that names the chapter whose number stands above it: short, beginning like a title
// and not ending like a sentence or a clause, no heading or numbering itself.
bool is_title_line(std::string_view line, bool heading_mode) {
  std::string_view t = unicode_trim(line);
  const auto words = split_whitespace(t);
  if (words.empty() || words.size() > 10 || char_count(t) > 80) return false;
  // A number in words ("Chapter Four") is the heading said again, not a name.
  static const Regex kNumberingWord = Regex::fixed(R"((?i)^(?:chapter|part|book|section|volume)\b)");
  if (t.starts_with('#') || is_heading(t, heading_mode) || section_number_pattern().find(t) || kNumberingWord.find(t))
    return false;
  size_t pos = 0;
  const char32_t first = next_char(t, pos);
  if (!(is_uppercase(first) || (first >= '0' && first <= '9') || first == '"' || first == '\'' || first == U'\u201C' ||
        first == U'\u2018'))
    return false;
  static constexpr std::u32string_view kEnds = U".,;:\"'\u201D\u2019";
  pos = 0;
  char32_t last = 0;
  while (pos < t.size()) last = next_char(t, pos);
  return kEnds.find(last) == std::u32string_view::npos;
}

// "CHAPTER I." and the title line under it as one title: "Chapter 1: The Ship".
std::string numbered_title(const RegexMatch& numbering, std::string_view heading, std::string_view title) {
  std::string word = to_lower(numbering.str(heading, 1));
  if (!word.empty()) word[0] = static_cast<char>(word[0] - 'a' + 'A');
  std::string_view number = numbering.str(heading, 2);
  std::string value(number);
  if (!number.empty() && !(number[0] >= '0' && number[0] <= '9')) {
    if (auto v = roman_value(number)) value = std::to_string(*v);
  }
  return word + " " + value + ": " + std::string(unicode_trim(title));
}

std::vector<Section> cut_sections(const std::vector<std::string_view>& lines, bool heading_mode) {
  std::vector<Section> out;
  Section current{"Opening", {}, {}};
  auto close = [&] {
    std::string_view body = unicode_trim(current.body);
    if (!body.empty()) out.push_back(Section{current.title, std::string(body), current.printed});
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!is_heading(line, heading_mode)) {
      current.body.append(line);
      current.body.push_back('\n');
      continue;
    }
    close();
    // A heading straight after another replaces its title: the body is still empty.
    std::string title = heading_text(line);
    current = Section{title, {}, title};
    // A heading that is only a number takes the short line right under it (a blank line or
    // two between them allowed) as the chapter's name, when that line stands alone.
    auto numbering = numbering_only_pattern().find(title);
    if (!numbering) continue;
    size_t next = i + 1;
    while (next < lines.size() && next <= i + 3 && is_blank(lines[next])) ++next;
    if (next >= lines.size() || next > i + 3 || !is_title_line(lines[next], heading_mode)) continue;
    if (next + 1 < lines.size() && !is_blank(lines[next + 1]) && !is_heading(lines[next + 1], heading_mode)) continue;
    current.title = numbered_title(*numbering, title, lines[next]);
    current.printed = title + " " + std::string(unicode_trim(lines[next]));
    i = next;
  }
  close();
  return out;
}

size_t word_count(std::string_view text) { return split_whitespace(text).size(); }

// Lines of at most 60 characters found in at least max(3, 2n/5) of the n sections: page
// headers and footers a PDF or a scan repeated on every page.
std::set<std::string, std::less<>> running_headers(const std::vector<Section>& sections) {
  const size_t threshold = std::max<size_t>(3, 2 * sections.size() / 5);
  std::unordered_map<std::string, size_t> counts;
  for (const auto& s : sections) {
    std::unordered_set<std::string_view> seen;
    for (std::string_view line : text_lines(s.body)) {
      std::string_view t = unicode_trim(line);
      if (t.empty() || char_count(t) > 60) continue;
      if (seen.insert(t).second) ++counts[std::string(t)];
    }
  }
  std::set<std::string, std::less<>> headers;
  for (auto& [line, n] : counts)
    if (n >= threshold) headers.insert(line);
  return headers;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// Book matter of a text with its own chapter headings: the untitled opening renamed, matter
// that is not narrated, contents lists, running headers and near-empty sections taken out.
std::vector<Section> remove_book_matter(std::vector<Section> sections, std::vector<std::string>& left_out) {
  std::vector<std::string> keys;
  keys.reserve(sections.size());
  for (const auto& s : sections) keys.push_back(alnum_lowercase(s.title));
  if (!sections.empty() && sections.front().title == "Opening") sections.front().title = "Introduction";

  std::vector<Section> kept;
  for (auto& s : sections) {
    if (!is_narratable_title(s.title)) {
      left_out.push_back(s.title);
      continue;
    }
    kept.push_back(std::move(s));
  }
  for (auto& s : kept) {
    ContentsStrip strip = strip_contents_list(s.body, keys);
    if (strip.removed) {
      s.body = std::move(strip.text);
      left_out.push_back("contents list in " + s.title);
    }
  }
  const auto headers = running_headers(kept);
  std::vector<Section> out;
  for (auto& s : kept) {
    s.body = std::string(unicode_trim(join_lines(lines_without_headers(s.body, headers))));
    if (word_count(s.body) < 3) {
      left_out.push_back(s.title);
      continue;
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<int> roman_value(std::string_view numeral) {
  int value = 0;
  for (size_t i = 0; i < numeral.size(); ++i) {
    const auto v = roman_digit_value(static_cast<unsigned char>(numeral[i]));
    if (!v) return std::nullopt;
    const int next = i + 1 < numeral.size() ? roman_digit_value(static_cast<unsigned char>(numeral[i + 1])).value_or(0)
                                            : 0;
    value += *v < next ? -*v : *v;
  }
  return value;
}

std::vector<Section> word_chunks(std::string_view text) {
  std::vector<Section> out;
  const auto words = split_whitespace(text);
  for (size_t i = 0; i < words.size(); i += kFallbackChunkWords) {
    Section s{"Chapter " + std::to_string(out.size() + 1), {}, {}};
    for (size_t j = i; j < std::min(words.size(), i + kFallbackChunkWords); ++j) {
      if (j > i) s.body.push_back(' ');
      s.body.append(words[j]);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The key a heading is compared by: its letters and digits, without its numbering.
std::string bare_key(std::string_view heading) {
  std::string_view t = unicode_trim(heading);
  if (auto m = section_number_pattern().find(t); m && m->end() < t.size()) t.remove_prefix(m->end());
  return alnum_lowercase(t);
}

// How many of the body's first lines repeat the section's title, and so are dropped: lines
// that together spell the title ("Chapter 4" / "The Storm" under "Chapter 4: The Storm"), and
// each line that is the title again with or without its number ("Customizing the binary
// image", "11. Customizing the binary image"). Blank lines between them go too; the first
// other line ends the look, which covers at most 6 non-blank lines.
size_t repeated_title_lines(const Section& s, const std::vector<std::string_view>& lines) {
  const std::string title_key = alnum_lowercase(s.title);
  const std::string normalized_key = alnum_lowercase(normalize_heading_title(s.title));
  std::string bare = s.title;
  if (auto m = numbered_prefix_pattern().find(bare)) bare.erase(m->start(), m->end() - m->start());
  const std::string prefix_bare_key = alnum_lowercase(bare);
  const std::string title_bare_key = bare_key(s.title);
  const size_t shortest = std::min(
      {std::max<size_t>(prefix_bare_key.size(), 1), normalized_key.size(), title_key.size()});
  auto spells_title = [&](const std::string& key) {
    return !key.empty() && (fuzzy_prefix_match(key, title_key) || fuzzy_prefix_match(key, normalized_key) ||
                            (!prefix_bare_key.empty() && fuzzy_prefix_match(key, prefix_bare_key)));
  };
  auto is_title_again = [&](std::string_view line) {
    std::string_view t = unicode_trim(line);
    while (t.starts_with('#')) t.remove_prefix(1);
    const std::string key = bare_key(t);
    if (key.size() < 3 || title_bare_key.empty()) return false;
    const size_t longer = std::max(key.size(), title_bare_key.size());
    return fuzzy_prefix_match(key, title_bare_key) && 2 * key.size() >= longer;
  };

  size_t dropped = 0;       // lines dropped so far (blank ones included)
  size_t examined = 0;      // non-blank lines looked at
  std::string accumulated;  // lines since the last drop that may together spell the title
  size_t accumulated_end = 0;
  for (size_t i = 0; i < lines.size() && examined < 6; ++i) {
    if (is_blank(lines[i])) continue;
    ++examined;
    accumulated += alnum_lowercase(lines[i]);
    if (spells_title(accumulated)) {
      accumulated_end = i + 1;
      if (2 * accumulated.size() >= shortest) {
        dropped = accumulated_end;
        accumulated.clear();
      }
      continue;
    }
    if (accumulated_end > dropped) break;  // a spelling that stopped short of the title
    if (!is_title_again(lines[i])) break;
    dropped = i + 1;
    accumulated.clear();
  }
  return dropped;
}

// The section's body as narration lines: the headings that repeat its title at its top
// dropped, the lines made speakable, promotional subheadings (and what follows them) left
// out; a blank line between paragraphs stays one blank line, so each paragraph becomes a
// span. Only a line that stands alone (a paragraph of one line) may be taken for a heading
// and given a full stop; the lines of a longer paragraph (verse, a list, lines the source
// kept) are never ended for it.
std::string chapter_text(const Section& s) {
  std::vector<std::string_view> lines = text_lines(s.body);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(repeated_title_lines(s, lines)));

  const bool latin = is_latin_script_text(s.body);
  std::vector<std::string> kept;  // an empty line is a paragraph break (a blank line)
  bool skipping = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view source = lines[i];
    if (is_blank(source)) {
      if (!kept.empty() && !kept.back().empty()) kept.emplace_back();
      continue;
    }
    const bool alone = (i == 0 || is_blank(lines[i - 1])) && (i + 1 == lines.size() || is_blank(lines[i + 1]));
    for (auto& line : speakable_text({std::string(source)}, latin, alone)) {
      std::string_view t = unicode_trim_start(line);
      if (t.starts_with("## ")) {
        std::string sub(unicode_trim(t.substr(3)));
        if (is_promotional_heading(sub)) {
          skipping = true;
          continue;
        }
        skipping = false;
        kept.push_back(terminate_heading(sub));
      } else if (is_promotional_heading(line) && word_count(line) <= 8) {
        continue;
      } else if (!skipping) {
        kept.push_back(std::move(line));
      }
    }
  }
  return std::string(unicode_trim(join_lines(kept)));
}

std::vector<std::string> find_speakers(std::string_view text) {
  std::vector<std::string> speakers{"Narrator"};
  dialogue_pattern().for_each_match(text, [&](const RegexMatch& m) {
    std::string_view name = m.str(text, 1);
    if (std::find(speakers.begin(), speakers.end(), name) == speakers.end()) speakers.emplace_back(name);
    return speakers.size() < kMaxSpeakers;
  });
  return speakers;
}

std::string spoken_header(const std::string& title, size_t number, bool heading_mode) {
  if (heading_mode) return normalize_heading_title(title);
  const std::string lower = ascii_lower(title);
  if ((lower.size() > 6 && lower.starts_with("chapter")) || lower == "prologue" || lower == "epilogue")
    return normalize_heading_title(title);
  return "Chapter " + std::to_string(number) + ". " + title;
}

constexpr size_t kTitlePageWords = 30;

// The line as a level-one heading when it is a "## " heading (is_heading_line's rules).
std::optional<std::string> promoted_second_level(std::string_view line) {
  std::string_view t = unicode_trim(line);
  if (!t.starts_with("## ")) return std::nullopt;
  std::string promoted = "# " + std::string(unicode_trim(t.substr(3)));
  if (!is_heading_line(promoted)) return std::nullopt;
  return promoted;
}

// A Markdown book laid out as its title ("# Title", the one level-one heading and no
// numbered chapter heading), a byline (at most kTitlePageWords words), then one or more
// "## " chapters: the lines with the chapters as level-one headings and
// the title's section named as the title page it is. Nothing for any other layout.
std::optional<std::vector<std::string>> book_title_over_chapters(const std::vector<std::string_view>& lines) {
  std::optional<size_t> title;
  size_t chapters = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (is_heading_line(lines[i])) {
      if (title || chapters > 0) return std::nullopt;
      title = i;
    } else if (promoted_second_level(lines[i])) {
      ++chapters;
    }
  }
  if (!title || chapters < 1) return std::nullopt;
  // A chapter's own heading ("# Chapter 1") over its sections is no book title, and a title
  // page holds a byline, not a passage of the book.
  if (numbered_prefix_pattern().find(heading_text(lines[*title]))) return std::nullopt;
  size_t under_title = 0;
  for (size_t i = *title + 1; i < lines.size() && !promoted_second_level(lines[i]); ++i)
    under_title += word_count(lines[i]);
  if (under_title > kTitlePageWords) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == *title) out.emplace_back("# Title page");
    else if (auto promoted = promoted_second_level(lines[i])) out.push_back(std::move(*promoted));
    else out.emplace_back(lines[i]);
  }
  return out;
}

bool ends_a_sentence(std::string_view line) {
  static const Regex r = Regex::fixed("[.!?\u2026][\"'\u201D\u2019)\\]]*$");
  return r.is_match(unicode_trim(line));
}

// A plain-text book's opening, before its first chapter heading, as printed matter rather
// than a passage: a printed contents list (from its "Contents" line) is left out, and so is
// what remains when it is a title page (at most kTitlePageWords words, none of its lines a
// sentence). Only when the book has chapters after it.
void remove_opening_matter(std::vector<Section>& sections, std::vector<std::string>& left_out) {
  if (sections.size() < 2 || sections.front().title != "Opening") return;
  std::vector<std::string> keys;
  for (const auto& s : sections) {
    for (std::string key : {alnum_lowercase(s.title), alnum_lowercase(s.printed), bare_key(s.title)})
      if (!key.empty()) keys.push_back(std::move(key));
  }
  Section& opening = sections.front();
  std::vector<std::string_view> lines = text_lines(opening.body);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string form = alnum_lowercase(lines[i]);
    if (form != "contents" && form != "tableofcontents") continue;
    std::vector<std::string> before(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i));
    std::vector<std::string> from_list(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
    ContentsStrip strip = strip_contents_list(join_lines(from_list), keys);
    // Entries that read as chapter headings became (empty) sections of their own and left
    // only the list's heading behind.
    const bool heading_alone = std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end(),
                                           [](std::string_view l) { return is_blank(l); });
    if (!strip.removed && !heading_alone) break;
    opening.body = std::string(unicode_trim(join_lines(before) + "\n" + (strip.removed ? strip.text : "")));
    left_out.push_back("contents list in Opening");
    break;
  }
  lines = text_lines(opening.body);
  const bool title_page = word_count(opening.body) <= kTitlePageWords &&
                          std::none_of(lines.begin(), lines.end(), ends_a_sentence);
  if (!title_page) return;
  if (!is_blank(opening.body)) left_out.push_back("Title page");
  sections.erase(sections.begin());
}

}  // namespace

bool has_chapter_heading_lines(std::string_view text) {
  for (std::string_view line : text_lines(text))
    if (unicode_trim_start(line).starts_with("# ")) return true;
  return false;
}

std::string normalize_heading_title(std::string_view title) {
  auto m = roman_numeral_pattern().find(title);
  if (!m) return std::string(title);
  const int value = roman_value(m->str(title, 2)).value_or(0);
  if (value < 1 || value > 399) return std::string(title);
  std::string out(title.substr(0, m->start()));
  out.append(m->str(title, 1));
  out += " " + std::to_string(value);
  out.append(title.substr(m->end()));
  return out;
}

std::optional<std::string> spoken_header_after_rename(std::string_view old_title, std::string_view old_header,
                                                      std::string_view new_title) {
  const std::string_view before = unicode_trim(old_title);
  const std::string_view header = unicode_trim(old_header);
  const std::string_view after = unicode_trim(new_title);
  if (before.empty() || after.empty() || header.empty() || before == after) return std::nullopt;
  // The numbered form first: for a title without a numeral both forms are the same.
  const std::pair<std::string, std::string> forms[] = {
      {normalize_heading_title(before), normalize_heading_title(after)},
      {std::string(before), std::string(after)},
  };
  for (const auto& [old_form, new_form] : forms) {
    if (!header.ends_with(old_form)) continue;
    const std::string_view lead_in = header.substr(0, header.size() - old_form.size());
    const std::string_view lead_end = unicode_trim(lead_in);
    // "The Great Storm" was not made from the title "Storm": a lead-in ends in punctuation.
    if (!lead_end.empty() && std::string_view(".:;,-").find(lead_end.back()) == std::string_view::npos &&
        !lead_end.ends_with("\u2014") && !lead_end.ends_with("\u2013"))
      continue;
    return std::string(lead_in) + new_form;
  }
  return std::nullopt;
}

llm::SplitOutcome split_chapters_heuristic(const Project& project, std::string_view text) {
  std::vector<std::string_view> lines = text_lines(text);
  const std::optional<std::vector<std::string>> promoted = book_title_over_chapters(lines);
  if (promoted) lines.assign(promoted->begin(), promoted->end());
  const bool heading_mode = std::any_of(lines.begin(), lines.end(), [](std::string_view l) { return is_heading_line(l); });

  std::vector<std::string> left_out;
  std::vector<Section> sections = cut_sections(lines, heading_mode);
  if (heading_mode) sections = remove_book_matter(std::move(sections), left_out);
  else remove_opening_matter(sections, left_out);
  const bool chunks = sections.empty();
  if (chunks) sections = word_chunks(text);

  llm::SplitOutcome out;
  out.chapters.reserve(sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    llm::SplitChapter c;
    c.id = new_uuid();
    c.project_id = project.id;
    c.chapter_number = static_cast<int64_t>(i + 1);
    c.title = sections[i].title;
    c.spoken_header = spoken_header(sections[i].title, i + 1, heading_mode);
    c.text_content = chunks ? std::move(sections[i].body) : chapter_text(sections[i]);
    out.chapters.push_back(std::move(c));
  }
  out.speakers = find_speakers(text);
  const std::string author = project.author.empty() ? "the author" : project.author;
  out.opening_credits = project.title + ", written by " + author + ". Narrated with digital voice assistance.";
  out.closing_credits = "This has been " + project.title + ", written by " + author + ". Thank you for listening.";
  out.method = "heuristic";
  if (!left_out.empty()) {
    out.method += "; not narrated: ";
    for (size_t i = 0; i < left_out.size(); ++i) {
      if (i) out.method += ", ";
      out.method += left_out[i];
    }
  }
  return out;
}

}  // namespace qlm::manuscript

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
};

std::vector<Section> cut_sections(const std::vector<std::string_view>& lines, bool heading_mode) {
  std::vector<Section> out;
  Section current{"Opening", {}};
  auto close = [&] {
    std::string_view body = unicode_trim(current.body);
    if (!body.empty()) out.push_back(Section{current.title, std::string(body)});
  };
  for (std::string_view line : lines) {
    const bool heading =
        heading_mode ? is_heading_line(line) : heading_pattern().is_match(unicode_trim(line));
    if (heading) {
      close();
      // A heading straight after another replaces its title: the body is still empty.
      current = Section{heading_text(line), {}};
    } else {
      current.body.append(line);
      current.body.push_back('\n');
    }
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

std::vector<Section> word_chunks(std::string_view text) {
  std::vector<Section> out;
  const auto words = split_whitespace(text);
  for (size_t i = 0; i < words.size(); i += kFallbackChunkWords) {
    Section s{"Chapter " + std::to_string(out.size() + 1), {}};
    for (size_t j = i; j < std::min(words.size(), i + kFallbackChunkWords); ++j) {
      if (j > i) s.body.push_back(' ');
      s.body.append(words[j]);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The section's body as narration lines: the heading the body repeats at its top dropped,
// the lines made speakable, promotional subheadings (and what follows them) left out; a
// blank line between paragraphs stays one blank line, so each paragraph becomes a span.
std::string chapter_text(const Section& s) {
  const std::string title_key = alnum_lowercase(s.title);
  const std::string normalized_key = alnum_lowercase(normalize_heading_title(s.title));
  std::string bare = s.title;
  if (auto m = numbered_prefix_pattern().find(bare)) bare.erase(m->start(), m->end() - m->start());
  const std::string bare_key = alnum_lowercase(bare);

  std::vector<std::string_view> lines = text_lines(s.body);
  std::string accumulated, matched;
  size_t repeated = 0;  // lines at the top that repeat the title
  for (size_t i = 0; i < lines.size() && i < 6; ++i) {
    if (is_blank(lines[i])) continue;
    accumulated += alnum_lowercase(lines[i]);
    const bool match = !accumulated.empty() &&
                       (fuzzy_prefix_match(accumulated, title_key) || fuzzy_prefix_match(accumulated, normalized_key) ||
                        (!bare_key.empty() && fuzzy_prefix_match(accumulated, bare_key)));
    if (!match) break;
    repeated = i + 1;
    matched = accumulated;
  }
  const size_t shortest = std::min({std::max<size_t>(bare_key.size(), 1), normalized_key.size(), title_key.size()});
  if (repeated > 0 && 2 * matched.size() >= shortest) lines.erase(lines.begin(), lines.begin() + repeated);

  const bool latin = is_latin_script_text(s.body);
  std::vector<std::string> kept;  // an empty line is a paragraph break (a blank line)
  bool skipping = false;
  for (std::string_view source : lines) {
    if (is_blank(source)) {
      if (!kept.empty() && !kept.back().empty()) kept.emplace_back();
      continue;
    }
    for (auto& line : speakable_text({std::string(source)}, latin)) {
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
// numbered chapter heading), a byline (at most kTitlePageWords words), then two or more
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
  if (!title || chapters < 2) return std::nullopt;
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

}  // namespace

bool has_chapter_heading_lines(std::string_view text) {
  for (std::string_view line : text_lines(text))
    if (unicode_trim_start(line).starts_with("# ")) return true;
  return false;
}

std::string normalize_heading_title(std::string_view title) {
  auto m = roman_numeral_pattern().find(title);
  if (!m) return std::string(title);
  int value = 0;
  std::string_view numeral = m->str(title, 2);
  for (size_t i = 0; i < numeral.size(); ++i) {
    const int v = *roman_digit_value(static_cast<unsigned char>(numeral[i]));
    const int next = i + 1 < numeral.size() ? *roman_digit_value(static_cast<unsigned char>(numeral[i + 1])) : 0;
    value += v < next ? -v : v;
  }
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

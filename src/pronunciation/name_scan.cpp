#include "pronunciation/name_scan.hpp"

#include <cstdio>

#include <array>

#include "db/chapter.hpp"
#include "tts/engine_process.hpp"
#include "tts/speech.hpp"
#include "tts/text_prep.hpp"
#include "tts/voice_lookup.hpp"
#include "util/files.hpp"
#include "util/number_text.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm {
namespace {

constexpr std::array<std::string_view, 82> kStopWords = {
    "the",     "a",     "an",        "and",     "but",    "or",     "if",    "when",   "then",   "now",   "here",
    "there",   "where", "what",      "who",     "why",    "how",    "i",     "you",    "he",     "she",   "it",
    "we",      "they",  "me",        "him",     "her",    "my",     "your",  "his",    "its",    "our",   "their",
    "is",      "are",   "was",       "were",    "be",     "been",   "being", "have",   "has",    "had",   "do",
    "does",    "did",   "will",      "would",   "could",  "should", "may",   "might",  "must",   "can",   "chapter",
    "book",    "part",  "section",   "volume",  "page",   "mr",     "mrs",   "ms",     "miss",   "dr",    "prof",
    "sir",     "lady",  "this",      "that",    "these",  "those",  "from",  "with",   "into",   "onto",  "after",
    "before",  "again", "beginning", "english", "absent"};

const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> set(kStopWords.begin(), kStopWords.end());
  return set;
}

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool word_char(char32_t c) {
  if (ascii_letter(c)) return true;
  if (c < 0xAA) return c == U'\'' || c == U'-';
  return c == 0x2019 || is_alphabetic(c);
}

// A capitalised word the database lacks counts as a name only when every character is a
// letter, an apostrophe or a hyphen: a curly apostrophe does not qualify.
bool name_shaped(std::string_view word) {
  size_t pos = 0;
  bool first = true;
  while (pos < word.size()) {
    char32_t c = next_char(word, pos);
    if (first && !((c >= 'A' && c <= 'Z') || is_uppercase(c))) return false;
    first = false;
    if (!(ascii_letter(c) || is_alphabetic(c) || c == U'\'' || c == U'-')) return false;
  }
  return !first;
}

// A word of the text and whether a sentence starts with it: the text's first word, or one
// after ".", "!", "?", "…", a line break or an opening quotation mark (a "." after a title
// such as "Mr" ends no sentence).
struct TextWord {
  std::string_view text;
  bool starts_sentence = false;
  bool after_title = false;  // right after "Mr", "Dr.", "Miss" and the like: a name, whatever the word
};

std::vector<TextWord> text_words(std::string_view text) {
  static const std::unordered_set<std::string_view> kTitles = {"mr", "mrs", "ms", "dr", "st", "prof", "jr", "sr"};
  static const std::unordered_set<std::string_view> kNameTitles = {"mr",   "mrs", "ms",   "miss", "dr",
                                                                   "prof", "sir", "lady", "st"};
  std::vector<TextWord> out;
  bool sentence_start = true;
  bool title_before = false;  // the last word was a title, followed by nothing but "." and white space
  char32_t before = 0;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  auto close = [&](size_t at) {
    if (start == std::string_view::npos) return;
    out.push_back({text.substr(start, at - start), sentence_start, title_before});
    title_before = kNameTitles.contains(to_lower(out.back().text));
    sentence_start = false;
    start = std::string_view::npos;
  };
  while (pos < text.size()) {
    const size_t at = pos;
    const char32_t c = next_char(text, pos);
    if (word_char(c)) {
      if (start == std::string_view::npos) start = at;
      before = c;
      continue;
    }
    close(at);
    if (c != U'.' && !is_white_space(c)) title_before = false;
    const bool after_title = c == U'.' && !out.empty() && kTitles.contains(to_lower(out.back().text));
    // A quotation opens a sentence of its own: a left double quote, or a straight one after
    // white space.
    const bool opens_quote = c == 0x201C || (c == U'"' && (at == 0 || is_white_space(before)));
    if ((c == U'.' && !after_title) || c == U'!' || c == U'?' || c == 0x2026 || c == U'\n' || opens_quote)
      sentence_start = true;
    before = c;
  }
  close(text.size());
  return out;
}

enum class ListedAs : uint8_t { Unlisted, Ordinary, OrdinaryAndProper };

// How the word list has a word as written in the text: a possessive 's is dropped, a
// hyphenated word is ordinary only when each of its parts is, and "I'm" and its kin are
// ordinary although the list writes them capitalised.
ListedAs listed_as(std::string_view word, const WordList& list) {
  if (word.starts_with("I'")) return ListedAs::Ordinary;  // I'm, I'd, I'll, I've
  if (word.ends_with("'s")) word.remove_suffix(2);
  else if (word.ends_with('\'')) word.remove_suffix(1);
  bool proper = false;
  size_t parts = 0;
  size_t start = 0;
  while (start <= word.size()) {
    size_t end = word.find('-', start);
    if (end == std::string_view::npos) end = word.size();
    const std::string_view part = word.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    ++parts;
    const std::string lower = to_lower(part);
    if (!list.contains(lower)) return ListedAs::Unlisted;
    size_t pos = 0;
    const char32_t first = next_char(lower, pos);
    if (list.contains(to_upper(first) + lower.substr(pos))) proper = true;
  }
  if (parts == 0) return ListedAs::Unlisted;
  return proper ? ListedAs::OrdinaryAndProper : ListedAs::Ordinary;
}

std::optional<NameDbEntry> read_entry(const nlohmann::json& v) {
  const nlohmann::json* phonetic = nullptr;
  const nlohmann::json* origin = nullptr;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "phonetic") phonetic = &it.value();
      else if (it.key() == "origin") origin = &it.value();
    }
  } else if (v.is_array()) {
    if (v.empty() || v.size() > 2) return std::nullopt;
    phonetic = &v[0];
    if (v.size() == 2) origin = &v[1];
  } else {
    return std::nullopt;
  }
  if (!phonetic || !phonetic->is_string()) return std::nullopt;
  NameDbEntry e{phonetic->get<std::string>(), "Unknown"};
  if (origin && !origin->is_null()) {
    if (!origin->is_string()) return std::nullopt;
    if (!origin->get<std::string>().empty()) e.origin = origin->get<std::string>();
  }
  return e;
}

// The shortest decimal text that reads back as the same 32-bit float, as a JSON number.
Json json_f32(float v) {
  if (!std::isfinite(v)) return nullptr;
  return Json::parse(shortest_decimal(v));
}

Json candidates_json(const std::vector<NameCandidate>& list) {
  Json out = Json::array();
  for (const auto& c : list) {
    Json j = Json::object();
    j["word"] = c.word;
    j["phonetic"] = c.phonetic;
    j["origin"] = c.origin;
    j["confidence"] = json_f32(c.confidence);
    j["bucket"] = c.bucket;
    j["audio_path"] = json_opt(c.audio_path);
    j["count"] = c.count;
    out.push_back(std::move(j));
  }
  return out;
}

std::string file_part(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch == ' ' || ch == '/') ch = '_';
  return out;
}

// The longest run of whole characters from the start of `text` within `max_bytes`.
std::string_view prefix_within(std::string_view text, size_t max_bytes) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    next_char(text, next);
    if (next > max_bytes) break;
    pos = next;
  }
  return text.substr(0, pos);
}

// 64-bit FNV-1a of the text as 16 hexadecimal digits: tells shortened names apart.
std::string name_hash(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

}  // namespace

std::filesystem::path name_database_path() {
  return voice_engine_script_path().parent_path() / "name_database_extended.json";
}

NameDatabase parse_name_database(std::string_view text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return {};
  NameDatabase out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto e = read_entry(it.value());
    if (!e) return {};
    out.insert_or_assign(to_lower(it.key()), std::move(*e));
  }
  return out;
}

NameDatabase read_name_database(const std::filesystem::path& path) {
  auto text = read_file(path, 64ull << 20);
  if (!text) return {};
  return parse_name_database(*text);
}

std::optional<WordList> read_word_list(const std::filesystem::path& path) {
  auto text = read_file(path, 64ull << 20);
  if (!text) return std::nullopt;
  WordList list;
  for (std::string_view line : text_lines(*text)) {
    line = unicode_trim(line);
    if (!line.empty()) list.emplace(line);
  }
  if (list.empty()) return std::nullopt;
  return list;
}

const WordList* system_word_list() {
  static const std::optional<WordList> list = [] {
    for (const char* path : {"/usr/share/dict/american-english", "/usr/share/dict/words"})
      if (auto read = read_word_list(path)) return read;
    return std::optional<WordList>{};
  }();
  return list ? &*list : nullptr;
}

NameScan scan_names(std::string_view text, const std::unordered_set<std::string>& lexicon_keys,
                    const NameDatabase& names, const WordList* english) {
  const std::vector<TextWord> words = text_words(text);
  // A capitalised word the book also writes in lower case ("Storm", "storm") is an ordinary
  // word. One it writes capitalised only where a sentence starts ("Only", "Mira") is a name
  // when the word list lacks it; without a list, such a word cannot be told from a name.
  std::unordered_set<std::string> lower_case, capitalised_inside, after_title;
  std::unordered_map<std::string, uint32_t> counts;
  for (const auto& w : words) {
    ++counts[to_lower(w.text)];
    size_t pos = 0;
    const char32_t first = next_char(w.text, pos);
    if (is_lowercase(first)) lower_case.insert(to_lower(w.text));
    else if (!w.starts_sentence) capitalised_inside.insert(to_lower(w.text));
    if (w.after_title) after_title.insert(to_lower(w.text));
  }
  NameScan scan;
  std::unordered_set<std::string> seen;
  for (const auto& w : words) {
    const std::string_view word = w.text;
    std::string key = to_lower(word);
    if (key.size() < 2) continue;
    if (stop_words().contains(key)) continue;
    if (!seen.insert(key).second) continue;
    if (auto hit = names.find(key); hit != names.end()) {
      const bool covered = lexicon_keys.contains(key);
      NameCandidate c{std::string(word), hit->second.phonetic, hit->second.origin, 0.95f,
                      covered ? "already" : "known", std::nullopt, 0};
      (covered ? scan.already_in_lexicon : scan.known).push_back(std::move(c));
      continue;
    }
    if (!name_shaped(word) || lower_case.contains(key)) continue;
    bool name = capitalised_inside.contains(key);
    if (english) {
      switch (listed_as(word, *english)) {
        case ListedAs::Unlisted: name = true; break;
        case ListedAs::Ordinary: name = after_title.contains(key); break;  // "Mr. Quill"
        case ListedAs::OrdinaryAndProper: break;  // "Rose": a name where it is not a sentence's first word
      }
    }
    if (name) scan.unknown.push_back({std::string(word), "", "Unknown", 0.3f, "unknown", std::nullopt, 0});
  }
  for (auto* list : {&scan.known, &scan.unknown, &scan.already_in_lexicon})
    for (auto& c : *list) c.count = counts[to_lower(c.word)];
  return scan;
}

Result<NameScan> scan_names_in_chapters(AppState& state, const std::string& project_id,
                                        const std::filesystem::path& database) {
  auto chapters = QLM_TRY(load_chapters(state, project_id));
  std::string text;
  for (size_t i = 0; i < chapters.size(); ++i) {
    if (i) text += "\n\n";
    text += chapters[i].spoken_header;
    text += "\n\n";
    text += chapters[i].text_content;
  }
  std::unordered_set<std::string> keys;
  {
    DbLock lock(state);
    for (const auto& [word, spoken] : QLM_TRY(load_lexicon(state.db, project_id))) {
      std::string key = to_lower(unicode_trim(word));
      if (!key.empty()) keys.insert(std::move(key));
    }
  }
  return scan_names(text, keys, read_name_database(database), system_word_list());
}

Result<NameScan> scan_names_in_chapters(AppState& state, const std::string& project_id) {
  return scan_names_in_chapters(state, project_id, name_database_path());
}

Json serialize_name_scan(const NameScan& scan) {
  Json j = Json::object();
  j["known"] = candidates_json(scan.known);
  j["unknown"] = candidates_json(scan.unknown);
  j["already_in_lexicon"] = candidates_json(scan.already_in_lexicon);
  return j;
}

std::filesystem::path name_sample_path(const std::filesystem::path& data_dir, std::string_view word,
                                       std::string_view spoken_form) {
  std::string name = file_part(word) + "-" + file_part(spoken_form) + ".wav";
  if (name.size() > kMaxSampleFileName) {
    // Too long for a file name: the start of each part and a hash of the whole.
    name = std::string(prefix_within(file_part(word), 96)) + "-" +
           std::string(prefix_within(file_part(spoken_form), 96)) + "-" + name_hash(name) + ".wav";
  }
  return data_dir / "name-samples" / name;
}

bool name_sample_text_fits(std::string_view word, std::string_view spoken_form) {
  return unicode_trim(word).size() <= kMaxNameSampleBytes && unicode_trim(spoken_form).size() <= kMaxNameSampleBytes;
}

Result<std::optional<std::string>> name_sample_file(AppState& state, const std::string& project_id,
                                                    const std::string& word, const std::string& spoken_form) {
  if (!name_sample_text_fits(word, spoken_form)) {
    return fail("That is too long for a name sample: the name and its spoken form may each hold at most " +
                std::to_string(kMaxNameSampleBytes) + " bytes.");
  }
  const std::string_view w = unicode_trim(word);
  const std::string_view s = unicode_trim(spoken_form);
  if (w.empty() || s.empty()) return std::optional<std::string>{};
  const auto out = name_sample_path(state.data_dir, w, s);
  QLM_TRY(create_dir_all(out.parent_path()));
  const std::string text = std::string(w) + ". " + std::string(s) + ".";
  const AppSettings settings = state.settings_copy();
  VoiceRef voice{"Narrator", std::nullopt};
  if (auto narrator = resolve_speaker_voice(state, project_id)) voice = std::move(*narrator);
  // Only the engine's speech: no other voice says the name, and a failure is no sample.
  const SpeechOptions options{.model = settings.tts_model, .temperature = 0.55, .seed = 1};
  if (!tts(state, SpeechOrder{text, voice, out, options}, {})) return std::optional<std::string>{};
  std::error_code ec;
  const auto size = std::filesystem::file_size(out, ec);
  if (ec || !std::filesystem::is_regular_file(out, ec) || size <= 100) return std::optional<std::string>{};
  return std::optional<std::string>(utf8_lossy(out.string()));
}

}  // namespace qlm

/*
 * Prepares a project for listening and reads it aloud one paragraph at a time. `listen_sections`
 * splits the chapters, or the whole manuscript when there are none, into speakable paragraphs.
 * `speak_paragraph` then voices one text and keeps the audio in the project's "listen" folder
 * under a name hashed from voice and text, so a repeat is answered from disk. Audio is first
 * written under a ".part.wav" name and renamed only after synthesis succeeded.
 */
#include "voices/listening.hpp"

#include <openssl/sha.h>

#include "db/chapter.hpp"
#include "db/project.hpp"
#include "tts/speech.hpp"
#include "tts/voice_lookup.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm {

namespace fs = std::filesystem;

namespace {

// Filters out lines with nothing to pronounce, such as "***" or "---". `next_char` decodes one
// character and moves `pos` past it.
bool has_letter_or_digit(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    char32_t c = next_char(s, pos);
    if (is_alphabetic(c) || is_numeric(c)) return true;
  }
  return false;
}

// A finished reading gets its final name only by this rename, so a reading cut off half
// way is never answered from the cache.
Result<std::string> finish_reading(const fs::path& part, const fs::path& final_path) {
  QLM_TRY(rename_into_place(part, final_path));
  return final_path.string();
}

}  // namespace

Json listen_sections_to_json(const std::vector<ListenSection>& sections) {
  Json out = Json::array();
  for (const auto& s : sections) {
    Json j = Json::object();
    j["title"] = s.title;
    j["paragraphs"] = s.paragraphs;
    out.push_back(std::move(j));
  }
  return out;
}

// Makes each remaining line one paragraph, without its leading heading marks: "## Chapter 1"
// becomes "Chapter 1", and "* * *" is dropped. The second trim removes the space left after the
// marks.
std::vector<std::string> collect_paragraph_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : text_lines(text)) {
    line = unicode_trim(line);
    size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    line = unicode_trim(line.substr(hashes));
    if (!line.empty() && has_letter_or_digit(line)) out.emplace_back(line);
  }
  return out;
}

// A project with chapters never falls through to the manuscript, even if its chapters hold no
// speakable text; such a chapter still yields a section with its title.
Result<std::vector<ListenSection>> listen_sections(AppState& state, const std::string& project_id) {
  auto chapters = QLM_TRY(load_chapters(state, project_id));
  std::vector<ListenSection> sections;
  if (!chapters.empty()) {
    for (const auto& ch : chapters) {
      ListenSection s;
      s.title = ch.title;
      std::string_view header = unicode_trim(ch.spoken_header);
      // The spoken header becomes the first paragraph, so it is read before the chapter's text.
      if (!header.empty()) s.paragraphs.emplace_back(header);
      for (auto& p : collect_paragraph_lines(ch.text_content)) s.paragraphs.push_back(std::move(p));
      sections.push_back(std::move(s));
    }
    return sections;
  }
  // The id names a folder only once the store knows the project.
  Project project = QLM_TRY(load_project(state, project_id));
  auto dir = project_dir(state, project.id);
  if (!dir) return fail(kImportFirst);
  constexpr uint64_t kMaxManuscriptBytes = uint64_t{512} << 20;
  auto text = read_file(*dir / "manuscript.txt", kMaxManuscriptBytes);
  // An unreadable manuscript and one that is not UTF-8 get the same answer as a missing project
  // folder: import first.
  if (!text || !is_valid_utf8(*text)) return fail(kImportFirst);
  sections.push_back(ListenSection{project.title, collect_paragraph_lines(*text)});
  return sections;
}

// Names a cached reading. The newline keeps id and text apart, so "a" with "bc" and "ab" with "c"
// give different keys. Twelve digest bytes become 24 hex digits, which are fit for a file name
// whatever the text contains.
std::string listen_cache_stem(std::string_view voice_id, std::string_view trimmed_text) {
  std::string key;
  key.reserve(voice_id.size() + 1 + trimmed_text.size());
  key.append(voice_id).push_back('\n');
  key.append(trimmed_text);
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < 12; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    hex.push_back(kHex[md[i] >> 4]);
    hex.push_back(kHex[md[i] & 15]);
  }
  return hex;
}

Result<std::string> speak_paragraph(AppState& state, const std::string& project_id, const std::string& voice_id,
                                    const std::string& text) {
  // Trimmed before hashing, so the same paragraph with different surrounding spaces shares one
  // cached file.
  const std::string trimmed(unicode_trim(text));
  if (trimmed.empty()) return fail(kNothingToRead);
  const std::string stem = listen_cache_stem(voice_id, trimmed);
  // The id names a folder only once the store knows the project.
  Project project = QLM_TRY(load_project(state, project_id));
  auto dir = project_dir(state, project.id);
  if (!dir) return fail(db::no_row_error());
  const fs::path folder = *dir / "listen";
  QLM_TRY(create_dir_all(folder));
  const fs::path final_path = folder / (stem + ".wav");
  // Kept in the same folder as the final file, so the rename stays within one directory.
  const fs::path part = folder / (stem + ".part.wav");
  std::error_code ec;
  // A hit returns before the voice is looked up or the engine is needed.
  if (fs::is_regular_file(final_path, ec)) return final_path.string();

  VoiceRef voice;
  {
    // Held for the lookup only, not during synthesis.
    DbLock lk(state);
    voice = QLM_TRY(voice_name_and_sample(state.db, voice_id));
  }
  // A stock voice may fall back to the system voice; a cloned one never does.
  const SpeechOrder order{trimmed, voice, part, {.model = state.settings_copy().tts_model}};
  if (auto spoken = tts(state, order, {.system_voice = true}); !spoken) {
    const SpeechFailure& why = spoken.error();
    // No engine, or one whose request failed before it answered.
    if (why.refusal == SpeechRefusal::EngineDown || (why.refusal == SpeechRefusal::CloneFailed && !why.reply))
      return fail(kListenCloneEngineDown);
    if (why.refusal == SpeechRefusal::NoCloner) return fail(kListenNoCloner);
    return fail(why.text);
  }
  // Reached only after `tts` succeeded; a failed reading returns above and leaves the final name
  // unused, so the next call tries again.
  return finish_reading(part, final_path);
}

}  // namespace qlm

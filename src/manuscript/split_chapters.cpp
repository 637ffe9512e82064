/*
 * Turns a project's manuscript.txt into stored chapters and a cast of voices. The text is first
 * extracted again from the imported copy, then split in one of three ways, tried in order: the
 * text's own heading lines, the language model, and the heuristic rules when the model gives no
 * result. Chapters with credits are stored before the speakers are cast, each step under its own
 * hold of the database lock, so a failed casting leaves the new chapters in place. One conversion
 * to chapter rows serves both the database and the JSON answer.
 */
#include "manuscript/split_chapters.hpp"

#include "db/chapter.hpp"
#include "db/project.hpp"
#include "db/project_status.hpp"
#include "db/span.hpp"
#include "db/voice.hpp"
#include "llm/gateway.hpp"
#include "manuscript/chapter_split.hpp"
#include "manuscript/manuscript_reader.hpp"
#include "tts/voice_lookup.hpp"
#include "util/files.hpp"
#include "util/time.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"
#include "util/uuid.hpp"

namespace qlm::manuscript {
namespace {

namespace fs = std::filesystem;

// Far beyond any book; keeps a stray huge file from being read whole into memory.
constexpr uint64_t kMaxManuscriptBytes = uint64_t{512} << 20;

// Brings manuscript.txt up to date with the reader from the copy of the format last
// imported. Only that format: an older copy of another format (an EPUB imported before a
// Markdown file) must not overwrite the newer text. Failures leave manuscript.txt as it is.
void refresh_manuscript_text(const fs::path& folder, const Project& project, bool trace_drops) {
  // A missing format becomes "", which the next test turns away; lower-casing lets "EPUB" match as
  // well.
  const std::string format = project.source_format ? ascii_lower(*project.source_format) : "";
  // The format becomes a file extension below, so just these three names get through. With "txt",
  // for example, manuscript.txt is used as it stands.
  if (format != "epub" && format != "docx" && format != "pdf") return;
  const fs::path copy = folder / ("manuscript." + format);
  std::error_code ec;
  if (!fs::exists(copy, ec)) return;
  // Extraction must succeed before anything is written, so a copy that cannot be parsed leaves the
  // previous text for the split.
  auto read = read_manuscript_file(copy, trace_drops);
  if (!read) return;
  (void)write_file_atomic(folder / "manuscript.txt", read->text);
}

// Fields not copied here keep Chapter's defaults.
Chapter stored_chapter(const llm::SplitChapter& c) {
  Chapter out;
  out.id = c.id;
  out.project_id = c.project_id;
  out.chapter_number = static_cast<int32_t>(c.chapter_number);
  out.title = c.title;
  out.spoken_header = c.spoken_header;
  out.text_content = c.text_content;
  out.state = c.state;
  return out;
}

Status replace_chapters(AppState& state, const std::string& project_id, const llm::SplitOutcome& outcome,
                        const std::optional<std::string>& source_format) {
  // The rows are built before the lock is taken, so it is held for the database write alone.
  std::vector<Chapter> chapters;
  chapters.reserve(outcome.chapters.size());
  for (const auto& c : outcome.chapters) chapters.push_back(stored_chapter(c));
  DbLock lk(state);
  return record_project_split(state.db, project_id, chapters, outcome.opening_credits, outcome.closing_credits,
                              source_format);
}

// Gives nullopt when the voices cannot be listed or there are none; cast_speakers then skips the
// speakers that have no voice yet.
std::optional<std::string> default_voice(AppState& state) {
  auto voices = list_voices_rows(state);
  if (!voices || voices->empty()) return std::nullopt;
  for (const auto& v : *voices)
    if (ascii_lower(v.name) == "narrator warm") return v.id;
  return voices->front().id;
}

Status cast_speakers(AppState& state, const std::string& project_id, const std::vector<std::string>& found,
                     const std::optional<std::string>& fallback_voice) {
  // Starting with the narrator gets it a voice even when no speaker was found, and makes a found
  // "narrator" a duplicate.
  std::vector<std::string> speakers{"Narrator"};
  for (const auto& s : found) {
    std::string name(unicode_trim(s));
    if (name.empty()) continue;
    // The first spelling wins: " Anna ", "ANNA" and "" add just "Anna".
    const std::string key = ascii_lower(name);
    bool seen = false;
    for (const auto& have : speakers) seen = seen || ascii_lower(have) == key;
    if (!seen) speakers.push_back(std::move(name));
  }
  // One hold covers both the lookups and the inserts, so no other holder of the lock can cast the
  // same speaker in between.
  DbLock lk(state);
  for (const auto& speaker : speakers) {
    auto voice = QLM_TRY(cast_voice_id_for_speaker(state.db, project_id, speaker));
    if (voice) {
      bool cast = false;
      // The lookup above does not tell where the voice came from, so the project's own rows are
      // asked. NOCASE folds ASCII letters only, as ascii_lower does.
      QLM_TRY(state.db.query("SELECT 1 FROM cast_assignments WHERE project_id=?1 AND speaker=?2 COLLATE NOCASE",
                             {project_id, speaker}, [&](db::Statement&) { cast = true; }));
      // Cast already: the project's choice stays. Found only in the studio cast: copied in.
      if (cast) continue;
    } else {
      voice = fallback_voice;
    }
    // Without a voice the speaker gets no row at all.
    if (!voice) continue;
    QLM_TRY(state.db.execute("INSERT INTO cast_assignments (id, project_id, speaker, voice_id) VALUES (?1, ?2, ?3, ?4)",
                             {new_uuid(), project_id, speaker, *voice}));
  }
  return {};
}

}  // namespace

Result<llm::SplitOutcome> split_project_chapters(AppState& state, const std::string& project_id,
                                                 const llm::GenerateOptions& options) {
  const Project project = QLM_TRY(load_project(state, project_id));
  const auto folder = project_dir(state, project_id);
  if (!folder) return fail(kImportBeforeSplit);
  // Must run before the read below, which would otherwise see the text of an earlier extraction.
  refresh_manuscript_text(*folder, project, state.config.debug_drops);
  auto text = read_file(*folder / "manuscript.txt", kMaxManuscriptBytes);
  if (!text || !is_valid_utf8(*text)) return fail(kImportBeforeSplit);

  const auto local_model = llm::find_local_llm_model(state);
  const auto gateway = llm::gateway_config(state.settings_copy(), state.config);

  llm::SplitOutcome outcome;
  if (has_chapter_heading_lines(*text)) {
    // The book's own headings are final: no model is asked.
    outcome = split_chapters_heuristic(project, *text);
    // Relies on the heuristic's method starting with "heuristic": those nine characters are
    // swapped and any suffix is kept.
    outcome.method = "table of contents" + outcome.method.substr(std::string_view("heuristic").size());
  } else if (auto model = llm::split_with_model(project.id, project.title, project.author, *text, local_model, gateway,
                                                options)) {
    outcome = std::move(*model);
  } else {
    outcome = split_chapters_heuristic(project, *text);
  }

  // The format of the manuscript the text above was read from.
  QLM_TRY(replace_chapters(state, project_id, outcome, project.source_format));
  // default_voice finishes before cast_speakers is entered, so the voices are listed before that
  // function takes the database lock.
  QLM_TRY(cast_speakers(state, project_id, outcome.speakers, default_voice(state)));
  return outcome;
}

// Uses the same stored_chapter as the database write, so ids and numbers in the answer match the
// stored rows.
Json split_outcome_to_json(const llm::SplitOutcome& outcome) {
  std::vector<Chapter> chapters;
  chapters.reserve(outcome.chapters.size());
  for (const auto& c : outcome.chapters) chapters.push_back(stored_chapter(c));
  Json out = Json::object();
  out["chapters"] = chapters_to_json(chapters);
  out["opening_credits"] = outcome.opening_credits;
  out["closing_credits"] = outcome.closing_credits;
  out["speakers"] = outcome.speakers;
  out["method"] = outcome.method;
  return out;
}

}  // namespace qlm::manuscript

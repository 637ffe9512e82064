/*
 * Turns a book or an episode into a script by prompting whichever text generator is available.
 * Both drafting functions load their records, look up the generator, build prompts, wait for the
 * text and only then write to the database, so an error while generating leaves the stored script
 * as it was. The generator's provider label and note travel with the text and decide what the user
 * is told about its origin. A conversation replaces its project's earlier script, while an episode
 * is updated in place.
 */
#include "podcast/drafting.hpp"

#include "db/chapter.hpp"
#include "db/project.hpp"
#include "llm/gateway.hpp"
#include "llm/heuristic_drafts.hpp"
#include "util/time.hpp"
#include "util/utf8_text.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

// Together the two limits cap the chapter text in a prompt at 8 x 1200 = 9600 characters, headings
// not counted.
constexpr size_t kMaxExcerptChapters = 8;
constexpr size_t kExcerptChars = 1200;

// Object keys in sorted order, as every generic JSON value of the program is written.
std::string sorted_compact(const Json& value) { return nlohmann::json::parse(value.dump()).dump(); }

// What is available to write with. Either member may be empty; with both empty only the built-in
// draft is left.
struct Generator {
  std::optional<std::filesystem::path> local;
  std::optional<llm::GatewayConfig> gateway;
};

// Called anew for each draft with a copy of the current settings, so a changed gateway setting
// counts from the next draft on.
Generator find_generator(AppState& state) {
  Generator g;
  g.local = llm::find_local_llm_model(state);
  g.gateway = llm::gateway_config(state.settings_copy(), state.config);
  return g;
}

}  // namespace

uint32_t conversation_turn_count(int32_t target_minutes) {
  // Converting before multiplying makes a huge target wrap instead of overflowing a signed
  // integer, which would be undefined. A target of 12 gives 24 turns, 2 gives 4 and is raised to
  // 6, and 30 gives 60 and is cut to 40. A target of -1 wraps to 4294967294 and so also ends at
  // 40.
  uint32_t doubled = static_cast<uint32_t>(target_minutes) * 2u;
  if (doubled < 6) return 6;
  if (doubled > 40) return 40;
  return doubled;
}

Prompts conversation_prompts(const std::string& title, const std::string& author, const std::string& angle,
                             int32_t target_minutes, uint32_t turns, const std::string& excerpts) {
  Prompts p;
  p.system =
      "You draft a two-host podcast conversation about a book. Every factual claim should cite a chapter when "
      "possible. Conversation scripts must never invent spoilers beyond the provided excerpts unless angle says "
      "deep dive.";
  // The "title" key requested here is the one draft_conversation reads back for the row's title;
  // the hosts and turns are kept only inside the stored JSON. Changing the key's name would leave
  // every conversation with the fallback title.
  p.user = "Return one JSON object with:\n"
           "- \"title\": a real episode title (not \"...\")\n"
           "- \"hosts\": [\"Host A\",\"Host B\"]\n"
           "- \"turns\": an array of exactly " +
           std::to_string(turns) +
           " objects that alternate Host A, Host B, Host A, \u2026 Each is {\"speaker\": \"Host A\" or \"Host B\", "
           "\"text\": two to four sentences of conversation, \"chapter_refs\": the chapter(s) it draws on, e.g. "
           "[\"Ch. 1\"], \"provenance\": \"ai\"}.\n"
           "\n"
           "Book: " + title + " by " + author + "\n"
           "Angle: " + angle + "\n"
           "Target length: ~" + std::to_string(target_minutes) + " minutes\n"
           "Excerpts:\n" + excerpts + "\n";
  return p;
}

Prompts episode_prompts(const std::string& show_title, const std::string& episode_title, const std::string& notes) {
  Prompts p;
  p.system = "You write podcast episode scripts for indie author shows. Keep segments short and spoken-aloud.";
  // The names "segments" and "text" must stay in step with episode_narration_text, which looks for
  // exactly these keys when the script is spoken.
  p.user = "Draft an episode script. Return one JSON object with:\n"
           "- \"title\": the episode title\n"
           "- \"segments\": an array of 3 to 5 objects in order (a cold open, the main discussion, an outro), each "
           "{\"title\": a short segment name such as \"Cold open\", \"text\": the words to be spoken, a full "
           "paragraph, \"provenance\": \"ai\"}.\n"
           "Write real titles and text, never \"...\".\n"
           "\n"
           "Show: " + show_title + "\n"
           "Episode title: " + episode_title + "\n"
           "Author notes: " + notes + "\n";
  return p;
}

void note_built_in_draft(llm::GeneratedText& generated) {
  // A provider label starting with "heuristic" marks the built-in draft. A note already there is
  // kept, because it tells why the models that were tried gave nothing.
  if (generated.provider.starts_with("heuristic") && !generated.note) generated.note = kNoLanguageModelNote;
}

std::string episode_draft_provenance(const llm::GeneratedText& generated) {
  // The fallback note lets this work on a result that has not been through note_built_in_draft.
  // For a model labelled "x" with the note "n" the lines below give "ai:x — n", and "ai:x" without
  // a note.
  if (generated.provider.starts_with("heuristic"))
    return std::string(llm::kBuiltInDraftProvenance) + " \u2014 " + generated.note.value_or(kNoLanguageModelNote);
  if (!generated.note) return "ai:" + generated.provider;
  return "ai:" + generated.provider + " \u2014 " + *generated.note;
}

// The model runs between the reads and the write with no database lock held here, so a long
// generation does not block other database work.
Result<ConversationScript> draft_conversation(AppState& state, const std::string& project_id, const std::string& angle,
                                              std::optional<int32_t> target_minutes,
                                              const llm::GenerateOptions& options) {
  Project project = QLM_TRY(load_project(state, project_id));
  int32_t target = target_minutes.value_or(12);
  std::vector<Chapter> chapters = QLM_TRY(load_chapters(state, project_id));
  // A conversation project has no text of its own: it talks about its source book.
  if (chapters.empty() && project.source_book_id) {
    // A source book that cannot be loaded is not reported as such: the chapter list stays empty
    // and the check below answers instead. Once the book is loaded, an error reading its chapters
    // is passed on. Only title and author are taken over, since the script is still stored under
    // project_id.
    if (auto book = load_project(state, *project.source_book_id)) {
      chapters = QLM_TRY(load_chapters(state, book->id));
      project.title = book->title;
      project.author = book->author;
    }
  }
  if (chapters.empty()) return fail(kConversationNoChapters);
  if (chapters.size() > kMaxExcerptChapters) chapters.resize(kMaxExcerptChapters);
  Generator gen = find_generator(state);

  std::string excerpts;
  // The "Ch. N" heading gives the model the label it is asked to cite in chapter_refs.
  for (const auto& c : chapters)
    excerpts += "\n### Ch. " + std::to_string(c.chapter_number) + " \u00b7 " + c.title + "\n" +
                std::string(take_chars(c.text_content, kExcerptChars)) + "\n";
  Prompts p = conversation_prompts(project.title, project.author, angle, target, conversation_turn_count(target),
                                   excerpts);
  llm::GeneratedText generated = QLM_TRY(llm::generate_text(p.system, p.user, gen.local, gen.gateway, options));
  note_built_in_draft(generated);

  std::string id = new_uuid();
  std::string now = now_rfc3339();
  // Stands in when the answer is not an object or has no string under "title". The answer itself
  // is stored either way.
  std::string title = "Companion conversation";
  if (generated.value.is_object()) {
    auto t = generated.value.find("title");
    if (t != generated.value.end() && t->is_string()) title = t->get<std::string>();
  }
  {
    // Delete and insert share one hold of the lock, so other code that takes the lock never finds
    // the project between its old and new script. The block ends before the read below locks
    // again.
    DbLock lock(state);
    QLM_TRY(state.db.execute("DELETE FROM conversation_scripts WHERE project_id = ?1", {project_id}));
    QLM_TRY(state.db.execute(
        "INSERT INTO conversation_scripts (id, project_id, title, angle, target_minutes, script_json, method, state, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'draft', ?8, ?8)",
        {id, project_id, title, angle, int64_t{target}, sorted_compact(generated.value), generated.provider, now}));
  }
  ConversationScript script = QLM_TRY(get_latest_conversation_script(state, project_id));
  // Set after the read because no column holds it; a later read of the same script comes back
  // without a warning.
  script.warning = generated.note;
  return script;
}

// The episode and its project are loaded first, so an unknown id fails before a model is started.
// The rest of the loaded record is written back unchanged, which sends a stored audio path through
// the folder check of update_episode_row again.
Result<Episode> draft_episode(AppState& state, const std::string& episode_id, const std::string& notes,
                              const llm::GenerateOptions& options) {
  Episode episode = QLM_TRY(get_episode(state, episode_id));
  Project project = QLM_TRY(load_project(state, episode.project_id));
  Generator gen = find_generator(state);
  Prompts p = episode_prompts(project.title, episode.title, notes);
  llm::GeneratedText generated = QLM_TRY(llm::generate_text(p.system, p.user, gen.local, gen.gateway, options));
  note_built_in_draft(generated);
  episode.script_json = sorted_compact(generated.value);
  episode.state = "script";
  episode.provenance = episode_draft_provenance(generated);
  return update_episode_row(state, episode);
}

}  // namespace qlm

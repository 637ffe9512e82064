// Pronunciations, names, the studio library and the evolution report.
#include <algorithm>

#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/studio_library.hpp"
#include "pronunciation/evolution_report.hpp"
#include "pronunciation/name_scan.hpp"
#include "pronunciation/pronunciations.hpp"
#include "tts/asr.hpp"
#include "tts/engine_handle.hpp"
#include "tts/engine_protocol.hpp"
#include "tts/speech.hpp"
#include "util/unicode_text.hpp"

namespace qlm::commands {
namespace {

// Speaking and transcribing each word holds the voice engine for a while: the list is cut.
constexpr size_t kMaxFlaggedWords = 24;

// Shared by two commands registered below. The word is stored for the project, and saveToStudio,
// false when left out, asks for the studio library as well.
Result<Json> save_pronunciation_command(AppState& st, const Args& args) {
  auto project = QLM_TRY(args.text("projectId"));
  auto word = QLM_TRY(args.text("word"));
  auto spoken = QLM_TRY(args.text("ipaOrRespell"));
  auto to_studio = QLM_TRY(args.opt_bool("saveToStudio")).value_or(false);
  return serialize_pronunciation(QLM_TRY(save_pronunciation(st, project, word, spoken, to_studio)));
}


// Heard when the transcript holds the word, or the dictionary's spoken form with its
// hyphens read as spaces or dropped.
bool heard_in(const std::string& transcript, const std::string& word, const std::optional<std::string>& dictionary) {
  // Both sides are lower-cased, so case does not matter. The search is for a substring, which lets
  // the word sit anywhere in a longer transcript.
  const std::string h = to_lower(transcript);
  if (h.find(to_lower(word)) != std::string::npos) return true;
  // An empty spoken form must stop here: find("") succeeds at position 0, so any transcript would
  // count as a match.
  if (!dictionary || dictionary->empty()) return false;
  const std::string d = to_lower(*dictionary);
  // Recognisers may write a respelling as separate words or as one. With "shiv-awn" in the
  // dictionary, both "shiv awn" and "shivawn" in the transcript count as heard.
  return h.find(replace_all_text(d, "-", " ")) != std::string::npos ||
         h.find(replace_all_text(d, "-", "")) != std::string::npos;
}

// Speaks each flagged word, transcribes the sample and compares the two. Words are gathered and
// cut first, then the engine is started and the recogniser's status is read once, and that one
// status holds for the whole loop. One result is added for each word kept, in list order.
Result<Json> verify_flagged_words(AppState& st, const Args& args) {
  auto project = QLM_TRY(args.text("projectId"));
  auto scan = QLM_TRY(scan_names_in_chapters(st, project));
  std::vector<std::string> words;
  for (const auto& c : scan.known) words.push_back(c.word);
  for (const auto& c : scan.unknown) words.push_back(c.word);
  // The library only adds words, so a failure to load it is passed over and the scanned names are
  // still checked.
  if (auto lib = load_studio_library(st)) {
    for (const auto& name : lib->failed_names) {
      // The search covers the whole list so far, including names added by earlier turns, so a
      // failed name that differs from a listed one only in ASCII case is not spoken twice.
      bool listed = std::any_of(words.begin(), words.end(),
                                [&](const std::string& w) { return ascii_iequals(w, name); });
      if (!listed) words.push_back(name);
    }
  }
  // The cut takes from the end, so the order above is the priority: known, unknown, then failed
  // names. With 20 known, 10 unknown and 3 failed, all 20 known and the first 4 unknown remain.
  if (words.size() > kMaxFlaggedWords) words.resize(kMaxFlaggedWords);
  const NameDatabase names = read_name_database(name_database_path());
  const fs::path models = st.data_dir / "models";
  // The manuscript check's road: the engine is started (its failure leaves the local
  // recogniser), and its own recogniser counts as much as a local one.
  if (!words.empty()) (void)start_voice_engine(st);  // without it the local recogniser hears, as in the check
  // The engine's link is read under its lock. The lambda's scope releases the lock before the loop
  // starts, so it is not held while samples are made.
  const AsrStatus asr = [&] {
    MutexLock lk(st.engine->lock);
    return recognition_status(models, engine_status(st.engine->link()));
  }();

  Json results = Json::array();
  for (const auto& word : words) {
    std::optional<std::string> dictionary;
    // The lookup uses the lower-cased word; a miss leaves the dictionary empty, and the word is
    // then spoken as written.
    if (auto hit = names.find(to_lower(word)); hit != names.end()) dictionary = hit->second.phonetic;
    Json r = Json::object();
    r["word"] = word;
    // The fields start as null so that each result has the same keys, whichever way the loop
    // leaves. A null match_ok means that no verdict was reached, which is different from false.
    r["match_ok"] = nullptr;
    r["asr_text"] = nullptr;
    r["dictionary"] = json_opt(dictionary);
    r["audio_path"] = nullptr;
    // Without a recogniser no sample is made, and each word gets the same note.
    if (!asr.ready) {
      r["notes"] = asr.message.value_or(kAsrNotInstalled);
      results.push_back(std::move(r));
      continue;
    }
    const std::string spoken = dictionary.value_or(word);
    std::optional<std::string> sample;
    // An error from name_sample_file ends the whole command, and the results so far are dropped.
    // Text that does not fit, or a call that gives no file, only leaves sample empty and is noted
    // below.
    if (name_sample_text_fits(word, spoken)) sample = QLM_TRY(name_sample_file(st, project, word, spoken));
    if (!sample) {
      r["notes"] = "No sample audio was written.";
      results.push_back(std::move(r));
      continue;
    }
    r["audio_path"] = *sample;
    // The lock is taken again for each word and covers the transcription alone, so other users of
    // the engine can get in between words.
    Result<TranscriptResult> heard = [&] {
      MutexLock lk(st.engine->lock);
      return transcribe(*sample, models, st.engine.get());
    }();
    // A failed transcription costs only this word: match_ok stays null, the error becomes the
    // note, and audio_path still names the sample.
    if (!heard) {
      r["notes"] = heard.error().what();
    } else {
      const bool ok = heard_in(heard->text, word, dictionary);
      r["match_ok"] = ok;
      r["asr_text"] = heard->text;
      r["notes"] = ok ? "Heard as expected." : "ASR did not hear this name.";
    }
    results.push_back(std::move(r));
  }
  Json out = Json::object();
  out["words"] = std::move(results);
  // These two describe the recogniser and not the words, so they are filled in even when the word
  // list is empty.
  out["asr_available"] = asr.ready;
  out["asr_error"] = json_opt(asr.message);
  return out;
}

}  // namespace

void register_pronunciation_commands() {
  register_handler("list_pronunciations", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    Json out = Json::array();
    for (const auto& p : QLM_TRY(list_pronunciations(st, project))) out.push_back(serialize_pronunciation(p));
    return out;
  });
  // Two command names run the same function, so a change to its arguments or its answer affects
  // both.
  register_handler("upsert_pronunciation", Mode::Sync, save_pronunciation_command);
  register_handler("accept_name_decision", Mode::Sync, save_pronunciation_command);

  register_handler("scan_chapter_names", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    return serialize_name_scan(QLM_TRY(scan_names_in_chapters(st, project)));
  });
  register_handler("preview_name_sample", Mode::Async, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    auto word = QLM_TRY(args.text("word"));
    auto phonetic = QLM_TRY(args.text("phonetic"));
    // The sample may be absent without an error; the page then gets null in place of a path.
    return json_opt(QLM_TRY(name_sample_file(st, project, word, phonetic)));
  });
  register_handler("verify_flagged_words", Mode::Async, verify_flagged_words);

  register_handler("get_studio_library", Mode::Sync, [](AppState& st, const Args&) -> Result<Json> {
    return serialize_studio_library(QLM_TRY(load_studio_library(st)));
  });
  register_handler("upsert_studio_lexicon", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto word = QLM_TRY(args.text("word"));
    auto spoken = QLM_TRY(args.text("ipaOrRespell"));
    return serialize_studio_lexicon_entry(QLM_TRY(upsert_studio_lexicon(st, word, spoken)));
  });
  register_handler("delete_studio_lexicon", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("id"));
    QLM_TRY(delete_studio_lexicon(st, id));
    return nullptr;
  });
  register_handler("upsert_studio_cast", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto speaker = QLM_TRY(args.text("speaker"));
    auto voice = QLM_TRY(args.text("voiceId"));
    return serialize_studio_cast_entry(QLM_TRY(upsert_studio_cast(st, speaker, voice)));
  });
  register_handler("delete_studio_cast", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("id"));
    QLM_TRY(delete_studio_cast(st, id));
    return nullptr;
  });
  register_handler("import_studio_into_project", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto project = QLM_TRY(args.text("projectId"));
    auto counts = QLM_TRY(import_studio_into_project(st, project));
    Json out = Json::object();
    out["lexicon_copied"] = counts.lexicon_copied;
    out["cast_copied"] = counts.cast_copied;
    return out;
  });

  register_handler("get_evolution_report", Mode::Sync, [](AppState& st, const Args&) -> Result<Json> {
    // Only the report part of what was loaded is answered.
    return serialize_evolution_report(QLM_TRY(load_evolution_report(st.data_dir)).report);
  });
  register_handler("accept_evolution_hypothesis", Mode::Sync, [](AppState& st, const Args& args) -> Result<Json> {
    auto id = QLM_TRY(args.text("hypothesisId"));
    // Word and spoken form are optional and passed on as such, so accept_evolution_hypothesis can
    // tell a missing value from an empty one.
    auto word = QLM_TRY(args.opt_text("word"));
    auto spoken = QLM_TRY(args.opt_text("ipaOrRespell"));
    return serialize_evolution_report(QLM_TRY(accept_evolution_hypothesis(st, id, word, spoken)));
  });
}

}  // namespace qlm::commands

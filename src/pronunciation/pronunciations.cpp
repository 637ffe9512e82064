/*
 * Keeps spoken forms in two stores, the project's `pronunciations` rows and the studio lexicon,
 * and presents them as one list. A save goes to just one store and answers the stored entry; a
 * load reads both, lets project rows hide studio entries for the same word, then sorts.
 * `load_pronunciations` needs the db lock already held, while saving and listing take it
 * themselves.
 */
#include "pronunciation/pronunciations.hpp"

#include <algorithm>
#include <unordered_set>

#include "db/row.hpp"
#include "db/studio_library.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace qlm {

Json serialize_pronunciation(const Pronunciation& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["project_id"] = p.project_id;
  j["word"] = p.word;
  j["ipa_or_respell"] = p.ipa_or_respell;
  j["source"] = p.source;
  return j;
}

Result<Pronunciation> save_pronunciation(AppState& state, const std::string& project_id, const std::string& word,
                                         const std::string& spoken_form, bool to_studio) {
  const std::string w(unicode_trim(word));
  const std::string s(unicode_trim(spoken_form));
  // Both checks run on the trimmed texts and before either lock, so refused input never reaches
  // the database.
  if (w.empty() || s.empty()) return fail(kSpokenFormRequired);
  QLM_TRY(check_lexicon_texts(w, s));
  if (to_studio) {
    // `project_id` plays no part here: the entry is shared, and the answer carries "studio" in its
    // place.
    DbLock lock(state);
    auto e = QLM_TRY(upsert_studio_lexicon_entry(state.db, w, s));
    return Pronunciation{e.id, "studio", e.word, e.ipa_or_respell, "studio"};
  }
  const std::string fresh = new_uuid();
  DbLock lock(state);
  // A word saved again keeps its first row and id, so the answer reads the id back rather
  // than handing out one that names no row.
  auto id = QLM_TRY(state.db.query_row(
      "INSERT INTO pronunciations (id, project_id, word, ipa_or_respell) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(project_id, word) DO UPDATE SET ipa_or_respell=excluded.ipa_or_respell RETURNING id",
      {fresh, project_id, w, s}, [](db::Row r) { return r.text("id"); }));
  return Pronunciation{id, project_id, w, s, "project"};
}

Result<std::vector<Pronunciation>> load_pronunciations(db::Connection& c, const std::string& project_id) REQUIRES(c) {
  auto studio = QLM_TRY(list_studio_lexicon(c));
  std::vector<Pronunciation> own;
  QLM_TRY(c.query("SELECT id, project_id, word, ipa_or_respell FROM pronunciations WHERE project_id=?1 ORDER BY word",
                  {project_id}, [&](db::Row r) -> Status {
                    own.push_back({QLM_TRY(r.text("id")), QLM_TRY(r.text("project_id")), QLM_TRY(r.text("word")),
                                   QLM_TRY(r.text("ipa_or_respell")), "project"});
                    return {};
                  }));
  // Keys are trimmed and lower-cased, so a project row "mira" hides a studio entry "Mira ".
  std::unordered_set<std::string> own_keys;
  for (const auto& p : own) own_keys.insert(to_lower(unicode_trim(p.word)));
  std::vector<Pronunciation> out;
  for (auto& e : studio) {
    if (own_keys.contains(to_lower(unicode_trim(e.word)))) continue;
    out.push_back({std::move(e.id), "studio", std::move(e.word), std::move(e.ipa_or_respell), "studio"});
  }
  for (auto& p : own) out.push_back(std::move(p));
  // Each key is lowered once and paired with its index, so sorting moves small pairs and compares
  // no freshly lowered text.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(to_lower(out[i].word), i);
  // Project rows "Mira" and "mira" tie on "mira" and keep the query's order.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Pronunciation> sorted;
  sorted.reserve(out.size());
  // Each index occurs once, so no entry is moved from twice.
  for (const auto& [key, i] : keys) sorted.push_back(std::move(out[i]));
  return sorted;
}

Result<std::vector<Pronunciation>> list_pronunciations(AppState& state, const std::string& project_id) {
  // Held across both reads, so no other lock holder can write between them.
  DbLock lock(state);
  return load_pronunciations(state.db, project_id);
}

}  // namespace qlm

#pragma once
// A project's pronunciations: how the book wants a word or name spoken, seen together with
// the studio lexicon, where the book's own spelling of a word always wins.
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

struct Pronunciation {
  std::string id;
  std::string project_id;  // "studio" for an entry of the studio lexicon
  std::string word;
  std::string ipa_or_respell;
  std::string source;  // "project" or "studio"
};

Json serialize_pronunciation(const Pronunciation& p);

// Stores one entry (word and spoken form trimmed; kSpokenFormRequired when either is
// blank, checked before anything is written). With `to_studio` the studio lexicon gets it
// and the project's own table is left alone; otherwise the project's row of that exact
// word is added or has its spoken form replaced. Answers the entry as stored, with the id
// it keeps. Takes the db lock itself; an unknown project is the foreign-key error.
Result<Pronunciation> save_pronunciation(AppState& state, const std::string& project_id, const std::string& word,
                                         const std::string& spoken_form, bool to_studio);

// The project's own rows and the studio entries whose word (trimmed, lower-cased) the
// project lacks, sorted stably by the lower-cased word in byte order.
Result<std::vector<Pronunciation>> load_pronunciations(db::Connection& c, const std::string& project_id) REQUIRES(c);
// The same, taking and releasing the db lock itself.
Result<std::vector<Pronunciation>> list_pronunciations(AppState& state, const std::string& project_id);

}  // namespace qlm

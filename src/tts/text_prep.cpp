/*
 * Rewrites text for narration in two steps: a Python script normalises it, then lexicon pairs read
 * from the database are applied to the result. Each step falls back to the text it was given, so
 * callers receive a string rather than an error. The script runs before the database lock is
 * taken, and the lock covers only the lexicon read.
 */
#include "tts/text_prep.hpp"

#include <iostream>
#include <map>

#include "db/row.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

// Keys are trimmed and lower-cased, but the stored pair keeps the word as written. Assignment
// overwrites, so the row read last wins: with longer words first, "Cat " is replaced by "Cat".
Status read_pairs(db::Connection& c, const std::string& sql, const std::vector<db::Value>& params,
                  std::map<std::string, std::pair<std::string, std::string>>& into) REQUIRES(c) {
  return c.query(sql, params, [&](db::Row r) -> Status {
    std::string word = QLM_TRY(r.converted_text_not_null("word"));
    std::string spoken = QLM_TRY(r.converted_text_not_null("ipa_or_respell"));
    std::string key = to_lower(unicode_trim(word));
    if (key.empty()) return {};
    into[key] = {std::move(word), std::move(spoken)};
    return {};
  });
}

// The first standard-error line "NORMALIZE_ENGINE=<tag>" names the engine; "regex" when none.
std::string engine_tag(const std::string& err) {
  for (std::string_view line : text_lines(err)) {
    // 17 is the length of the prefix "NORMALIZE_ENGINE=".
    if (line.starts_with("NORMALIZE_ENGINE=")) return std::string(unicode_trim(line.substr(17)));
  }
  return "regex";
}

std::optional<size_t> first_invalid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // Grow a prefix until it stops being valid: the invalid sequence starts at the last
    // boundary that was valid.
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so 2 bytes. A stray continuation
    // byte or 0xFF gives 0. For the bytes 61 C3 A9 FF the answer is index 3.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size() || !is_valid_utf8(std::string_view(s).substr(i, n))) return i;
    // The loop adds the remaining 1.
    i += n - 1;
  }
  return std::nullopt;
}

}  // namespace

// The studio rows must be read first, because the second read overwrites equal keys. Pairs come
// out in key order, so the SQL ordering only settles duplicates within one table.
Result<LexiconPairs> load_lexicon(db::Connection& c, const std::string& project_id) REQUIRES(c) {
  std::map<std::string, std::pair<std::string, std::string>> merged;
  if (auto r = read_pairs(c, "SELECT word, ipa_or_respell FROM studio_lexicon ORDER BY length(word) DESC", {}, merged);
      !r)
    return fail(std::move(r.error()));
  if (auto r = read_pairs(c,
                          "SELECT word, ipa_or_respell FROM pronunciations WHERE project_id=?1 "
                          "ORDER BY length(word) DESC",
                          {project_id}, merged);
      !r)
    return fail(std::move(r.error()));
  LexiconPairs out;
  out.reserve(merged.size());
  for (auto& [key, pair] : merged) out.push_back(std::move(pair));
  return out;
}

std::filesystem::path normalize_script_path() { return private_file("normalize_text.py"); }

std::string normalize_with_script(const std::filesystem::path& script, bool enabled, const std::string& input,
                                  const std::function<void(const std::string&)>& diag) {
  if (!enabled) return input;
  // `tag` and `result` start as the fallback answer and change only after every check has passed.
  // `finish` captures them by reference, so it reports whatever holds when it is called.
  std::string tag = "skipped";
  std::string result = input;
  auto finish = [&] {
    // A script that reports the engine "off" gets no diagnostic line, though its output is still
    // used.
    if (tag != "off") diag("normalize_text: engine=" + tag + "\n");
    return result;
  };
  if (is_blank(input)) return finish();
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined counts as missing instead of
  // throwing.
  if (!std::filesystem::exists(script, ec)) {
    diag("normalize_text: script not found: " + script.string() + "\n");
    return finish();
  }
  ProcessSpec spec;
  auto python = search_path("python3");
  spec.argv = {python ? python->string() : std::string("python3"), script.string(), "--engine-tag"};
  // Written while the output is read, so a long chapter cannot fill both pipes and stall.
  spec.stdin_data = input;
  auto out = run_process(spec);
  if (!out) {
    diag("normalize_text: failed to spawn: " + out.error().what() + "\n");
    return finish();
  }
  // Output from a failed run is dropped whole, since it may be cut short.
  if (!out->success()) {
    diag("normalize_text: process failed: " + utf8_lossy(out->err) + "\n");
    return finish();
  }
  if (auto bad = first_invalid_utf8(out->out)) {
    diag("normalize_text: invalid UTF-8 in output: invalid utf-8 sequence from index " + std::to_string(*bad) + "\n");
    return finish();
  }
  tag = engine_tag(out->err);
  result = std::move(out->out);
  return finish();
}

std::string normalize_text(AppState& state, const std::string& project_id, const std::string& input,
                           const std::filesystem::path& script, const std::function<void(const std::string&)>& diag) {
  bool enabled = state.settings_copy().normalize_text;
  std::string prepared = normalize_with_script(script, enabled, input, diag);
  // The lambda limits the lock's scope: it is released before the lexicon is applied, and a slow
  // script run never holds it.
  Result<LexiconPairs> lexicon = [&] {
    DbLock lk(state);
    return load_lexicon(state.db, project_id);
  }();
  // A failed lexicon read still keeps the work of the normalisation step.
  if (!lexicon) return prepared;
  return apply_lexicon(prepared, *lexicon);
}

std::string normalize_text(AppState& state, const std::string& project_id, const std::string& input) {
  return normalize_text(state, project_id, input, normalize_script_path(),
                        [](const std::string& line) { std::cerr << line << std::flush; });
}

}  // namespace qlm

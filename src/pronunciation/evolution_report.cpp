/*
 * Reads a JSON report of hypotheses strictly, writes it back in a fixed layout and marks
 * hypotheses as accepted. load_evolution_report takes the first existing file and gives its text
 * to parse_evolution_report, which finds repeated members in parse_strict and checks the shape
 * with record_members. A text that does not parse comes back as parse_error beside an empty
 * report, and accept_evolution_hypothesis relies on that to leave the file alone. Accepting writes
 * to the data folder wherever the report came from, and that copy is the first one looked for next
 * time.
 */
#include "pronunciation/evolution_report.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "db/studio_library.hpp"
#include "util/files.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// 64 MiB, or 67108864 bytes: the limit handed to read_file for a report.
constexpr uint64_t kMaxReportBytes = 64ull << 20;

AppError bad(const std::string& what) { return AppError::json(what); }

// The members of one record, in order, from an object (unknown keys skipped, a listed key
// twice refused) or an array of exactly that many values. Missing optional members stay
// null pointers.
template <size_t N>
Result<std::array<const nlohmann::json*, N>> record_members(const nlohmann::json& v,
                                                            const std::array<std::string_view, N>& keys,
                                                            size_t required, const char* name) {
  // The braces set every pointer to null, which is how an absent member is told apart. The
  // pointers lead into v, so v must outlive the returned array.
  std::array<const nlohmann::json*, N> out{};
  if (v.is_array()) {
    // In array form the optional members count too: a report given as three values is refused,
    // although an object may leave out its path.
    if (v.size() != N)
      return fail(bad("invalid length " + std::to_string(v.size()) + ", expected struct " + name + " with " +
                      std::to_string(N) + " elements"));
    for (size_t i = 0; i < N; ++i) out[i] = &v[i];
    return out;
  }
  if (!v.is_object()) return fail(bad(json_type_error(v, std::string("struct ") + name)));
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (size_t i = 0; i < N; ++i) {
      if (it.key() != keys[i]) continue;
      if (out[i]) return fail(bad("duplicate field `" + it.key() + "`"));
      out[i] = &it.value();
    }
  }
  // Only the first keys are tested, so optional ones must stand at the end of the list. With 3
  // required of 4, "path" alone may be missing.
  for (size_t i = 0; i < required; ++i)
    if (!out[i]) return fail(bad("missing field `" + std::string(keys[i]) + "`"));
  return out;
}

// Reads through the pointer without a null test, so pass only a required member or one already
// checked.
Result<std::string> text_of(const nlohmann::json* v) {
  if (!v->is_string()) return fail(bad(json_type_error(*v, "a string")));
  return v->get<std::string>();
}

// Any JSON number is accepted, so an integer 1 reads as 1.0.
Result<double> f64_of(const nlohmann::json* v) {
  if (!v->is_number()) return fail(bad(json_type_error(*v, "f64")));
  return v->get<double>();
}

Result<EvolutionHypothesisRow> read_row(const nlohmann::json& v) {
  static constexpr std::array<std::string_view, 6> keys = {"hypothesis_id", "description",  "category",
                                                          "baseline_wer",  "expected_wer", "test_status"};
  // m[i] belongs to keys[i]. The order of keys must therefore match the indexes below, and it is
  // also the order of the array form.
  auto m = QLM_TRY(record_members(v, keys, 6, "EvolutionHypothesisRow"));
  EvolutionHypothesisRow r;
  r.hypothesis_id = QLM_TRY(text_of(m[0]));
  r.description = QLM_TRY(text_of(m[1]));
  r.category = QLM_TRY(text_of(m[2]));
  r.baseline_wer = QLM_TRY(f64_of(m[3]));
  r.expected_wer = QLM_TRY(f64_of(m[4]));
  r.test_status = QLM_TRY(text_of(m[5]));
  return r;
}

// nlohmann's parser keeps the last of two equal keys, so a listed member given twice is
// caught while parsing: the report's own members at the top level, a hypothesis's members
// one object further down.
Result<nlohmann::json> parse_strict(std::string_view text) {
  // These names repeat the lists in parse_evolution_report and read_row. A member added there
  // needs adding here too, or its duplicates go unnoticed.
  static constexpr std::array<std::string_view, 4> top = {"current_cycle", "hypotheses", "applied", "path"};
  static constexpr std::array<std::string_view, 6> row = {"hypothesis_id", "description",  "category",
                                                         "baseline_wer",  "expected_wer", "test_status"};
  // Holds the keys seen so far in each open object, innermost last. Arrays add no level, so a
  // hypothesis inside the top-level array is at size 2.
  std::vector<std::vector<std::string>> open;
  std::optional<std::string> duplicate;
  auto listed = [&](const std::string& key) {
    if (open.size() == 1) return std::find(top.begin(), top.end(), key) != top.end();
    if (open.size() == 2) return std::find(row.begin(), row.end(), key) != row.end();
    return false;
  };
  auto cb = [&](int, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (ev == E::object_start) {
      open.emplace_back();
    } else if (ev == E::object_end && !open.empty()) {
      open.pop_back();
    } else if (ev == E::key && !open.empty()) {
      auto key = parsed.get<std::string>();
      auto& keys = open.back();
      // The key is compared before it is added to the list, otherwise it would match itself. Only
      // the first duplicate is kept for the message.
      if (listed(key) && std::find(keys.begin(), keys.end(), key) != keys.end() && !duplicate) duplicate = key;
      keys.push_back(std::move(key));
    }
    // True keeps the value in the result: the callback only observes, and a duplicate is reported
    // after parsing has ended.
    return true;
  };
  // The last argument turns exceptions off, so broken JSON gives a discarded value. That is tested
  // first, so a syntax error is reported ahead of a duplicate.
  auto v = nlohmann::json::parse(text, cb, false);
  if (v.is_discarded()) return fail(bad("the report is not valid JSON"));
  if (duplicate) return fail(bad("duplicate field `" + *duplicate + "`"));
  return v;
}

// Adds neither comma nor line break; the caller writes the separator that fits.
void write_json_f64_field(std::string& out, std::string_view indent, std::string_view key, double v) {
  out += indent;
  out += Json(std::string(key)).dump();
  out += ": ";
  out += json_float(v).dump();
}

}  // namespace

Result<EvolutionReport> parse_evolution_report(std::string_view text) {
  auto v = QLM_TRY(parse_strict(text));
  static constexpr std::array<std::string_view, 4> keys = {"current_cycle", "hypotheses", "applied", "path"};
  auto m = QLM_TRY(record_members(v, keys, 3, "EvolutionReport"));
  EvolutionReport r;
  const auto& cycle = *m[0];
  // A number written with a fraction, such as 3.0, is not an integer here and is refused.
  if (!cycle.is_number_integer()) return fail(bad(json_type_error(cycle, "i32")));
  // The parser stores non-negative integers as unsigned, so those are compared as uint64_t:
  // 2147483648 is refused. Reading them as int64_t first could turn a huge value negative and let
  // it pass. Negative values take the signed branch.
  if (cycle.is_number_unsigned() ? cycle.get<uint64_t>() > uint64_t(std::numeric_limits<int32_t>::max())
                                 : (cycle.get<int64_t>() < std::numeric_limits<int32_t>::min() ||
                                    cycle.get<int64_t>() > std::numeric_limits<int32_t>::max()))
    return fail(bad("current_cycle out of range"));
  r.current_cycle = static_cast<int32_t>(cycle.get<int64_t>());
  if (!m[1]->is_array()) return fail(bad(json_type_error(*m[1], "a sequence")));
  // One unreadable row fails the whole report; no partial list is returned.
  for (const auto& row : *m[1]) r.hypotheses.push_back(QLM_TRY(read_row(row)));
  if (!m[2]->is_array()) return fail(bad(json_type_error(*m[2], "a sequence")));
  for (const auto& id : *m[2]) r.applied.push_back(QLM_TRY(text_of(&id)));
  // A missing path and a null one both leave r.path empty.
  if (m[3] && !m[3]->is_null()) r.path = QLM_TRY(text_of(m[3]));
  return r;
}

// The order is the precedence: load_evolution_report stops at the first file that exists. The
// second place is listed only when build_folder gives a folder.
std::vector<fs::path> evolution_report_locations(const fs::path& data_dir) {
  std::vector<fs::path> out{data_dir / "evolution_report.json"};
  if (auto checkout = build_folder()) out.push_back(*checkout / "qa" / "eval" / "probes" / "evolution_report.json");
  return out;
}

// The first existing file decides even when it is broken; the next place is not tried in its
// stead. With no file at all the answer is an empty report with neither path nor parse_error.
Result<LoadedEvolutionReport> load_evolution_report(const fs::path& data_dir) {
  LoadedEvolutionReport loaded;
  for (const auto& candidate : evolution_report_locations(data_dir)) {
    std::error_code ec;
    if (!fs::exists(candidate, ec)) continue;
    auto text = QLM_TRY(read_file(candidate, kMaxReportBytes));
    // A read failure ends the call with an error, while a parse failure is only noted and leaves
    // the report empty.
    if (auto parsed = parse_evolution_report(text)) loaded.report = std::move(*parsed);
    else loaded.parse_error = parsed.error().what();
    // Set after parsing, because the assignment above replaces the whole report. The place where
    // the file was found overrides any path stored in it.
    loaded.report.path = utf8_lossy(candidate.string());
    return loaded;
  }
  return loaded;
}

Json serialize_evolution_report(const EvolutionReport& r) {
  Json j = Json::object();
  j["current_cycle"] = r.current_cycle;
  j["hypotheses"] = Json::array();
  for (const auto& h : r.hypotheses) {
    Json row = Json::object();
    row["hypothesis_id"] = h.hypothesis_id;
    row["description"] = h.description;
    row["category"] = h.category;
    row["baseline_wer"] = json_float(h.baseline_wer);
    row["expected_wer"] = json_float(h.expected_wer);
    row["test_status"] = h.test_status;
    j["hypotheses"].push_back(std::move(row));
  }
  j["applied"] = r.applied;
  j["path"] = json_opt(r.path);
  return j;
}

// Lays out the text by hand with fixed indentation. The member names must stay those that
// parse_evolution_report requires, or the next load refuses the file.
std::string evolution_report_file_text(const EvolutionReport& r) {
  // dump adds the quotes and escapes what JSON needs escaped, so a quote or line break in a
  // description cannot end the string early.
  auto str = [](const std::string& s) { return Json(s).dump(); };
  std::string out = "{\n  \"current_cycle\": " + std::to_string(r.current_cycle) + ",\n  \"hypotheses\": ";
  if (r.hypotheses.empty()) out += "[]";
  else {
    out += "[\n";
    for (size_t i = 0; i < r.hypotheses.size(); ++i) {
      const auto& h = r.hypotheses[i];
      out += "    {\n";
      out += "      \"hypothesis_id\": " + str(h.hypothesis_id) + ",\n";
      out += "      \"description\": " + str(h.description) + ",\n";
      out += "      \"category\": " + str(h.category) + ",\n";
      write_json_f64_field(out, "      ", "baseline_wer", h.baseline_wer);
      out += ",\n";
      write_json_f64_field(out, "      ", "expected_wer", h.expected_wer);
      out += ",\n";
      out += "      \"test_status\": " + str(h.test_status) + "\n    }";
      // JSON allows no comma after the last element: of two rows, the first ends with a comma and
      // the second with a line break alone.
      out += i + 1 < r.hypotheses.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += ",\n  \"applied\": ";
  if (r.applied.empty()) out += "[]";
  else {
    out += "[\n";
    for (size_t i = 0; i < r.applied.size(); ++i) out += "    " + str(r.applied[i]) + (i + 1 < r.applied.size() ? ",\n" : "\n");
    out += "  ]";
  }
  out += ",\n  \"path\": " + (r.path ? str(*r.path) : std::string("null")) + "\n}";
  return out;
}

Result<EvolutionReport> accept_evolution_hypothesis(AppState& state, const std::string& hypothesis_id,
                                                    const std::optional<std::string>& word,
                                                    const std::optional<std::string>& spoken_form) {
  auto loaded = QLM_TRY(load_evolution_report(state.data_dir));
  // Writing the empty report a broken file reads as would destroy every hypothesis in it.
  if (loaded.parse_error)
    return fail("The evolution report at " + loaded.report.path.value_or("") +
                " could not be read, so it was left as it is: " + *loaded.parse_error);
  EvolutionReport report = std::move(loaded.report);
  // Checked before the lexicon and the file are changed, so an unknown id leaves both as they
  // were.
  const bool known = std::any_of(report.hypotheses.begin(), report.hypotheses.end(),
                                 [&](const EvolutionHypothesisRow& h) { return h.hypothesis_id == hypothesis_id; });
  if (!known) return fail(std::string(kUnknownHypothesis) + ": " + hypothesis_id);
  // Without both a word and a spoken form that are not blank, the lexicon step is skipped and the
  // hypothesis is still accepted.
  if (word && spoken_form && !is_blank(*word) && !is_blank(*spoken_form)) {
    // The lock ends with this block, so it is not held while the report file is written. An error
    // from the lexicon returns before the report changes.
    DbLock lock(state);
    QLM_TRY(upsert_studio_lexicon_entry(state.db, *word, *spoken_form));
  }
  // Accepting the same hypothesis again adds no second entry.
  if (std::find(report.applied.begin(), report.applied.end(), hypothesis_id) == report.applied.end())
    report.applied.push_back(hypothesis_id);
  // Goes over all rows, not just the accepted one, so a hypothesis applied earlier whose status
  // says otherwise is brought into line.
  for (auto& h : report.hypotheses)
    if (std::find(report.applied.begin(), report.applied.end(), h.hypothesis_id) != report.applied.end())
      h.test_status = "accepted";
  const fs::path target = state.data_dir / "evolution_report.json";
  // Written before report.path changes, so the file keeps the path the report was loaded from,
  // while the answer names the file just written.
  QLM_TRY(write_file_atomic(target, evolution_report_file_text(report)));
  report.path = utf8_lossy(target.string());
  return report;
}

}  // namespace qlm

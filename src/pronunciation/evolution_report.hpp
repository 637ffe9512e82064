#pragma once
// The evolution report: pronunciation hypotheses measured outside the program, read from
// evolution_report.json, shown to the user and accepted one by one. The data folder's
// copy comes first; a development copy under the build machine's project folder second.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

struct EvolutionHypothesisRow {
  std::string hypothesis_id, description, category;
  double baseline_wer = 0.0, expected_wer = 0.0;
  std::string test_status;
};

struct EvolutionReport {
  int32_t current_cycle = 0;
  std::vector<EvolutionHypothesisRow> hypotheses;
  std::vector<std::string> applied;
  std::optional<std::string> path;
};

// Reads the file's text: members as the format gives them (other members ignored; a listed
// member twice, a missing required one or a value of another kind is an error; a record may
// also be an array of its values in order). Fails with a Json error naming the fault.
Result<EvolutionReport> parse_evolution_report(std::string_view text);

// Where the report is looked for, in order.
std::vector<std::filesystem::path> evolution_report_locations(const std::filesystem::path& data_dir);

struct LoadedEvolutionReport {
  EvolutionReport report;  // empty (cycle 0) when there is no file or it does not parse
  std::optional<std::string> parse_error;  // set when a file was found but did not parse
};
// The first location that exists, read and parsed; `path` is always the file actually
// read. An unreadable file is the I/O error.
Result<LoadedEvolutionReport> load_evolution_report(const std::filesystem::path& data_dir);

// The compact answer of the commands; non-finite rates as null.
Json serialize_evolution_report(const EvolutionReport& r);
// The file form: two-space indent, no line feed at the end.
std::string evolution_report_file_text(const EvolutionReport& r);

// Refusal of a hypothesis id the report does not hold.
inline constexpr const char* kUnknownHypothesis = "The evolution report has no such hypothesis";

// Records the hypothesis as applied (an id the report does not hold is refused with
// kUnknownHypothesis, nothing written), marks every applied hypothesis "accepted" and, when
// both word and spoken form are given and not blank, puts them in the studio lexicon (db
// lock taken for that alone). Writes the data folder's copy and answers it. A report file
// that does not parse is refused, never replaced by an empty one.
Result<EvolutionReport> accept_evolution_hypothesis(AppState& state, const std::string& hypothesis_id,
                                                    const std::optional<std::string>& word,
                                                    const std::optional<std::string>& spoken_form);

}  // namespace qlm

#pragma once
// The royalty report: a project's parties and its chapter durations turned into finished
// hours and US-dollar amounts per party, and the two statement files written from it.
// Money is held in whole cents: each line's amount is rounded to a cent once, and the
// total is the sum of those cents, so the printed lines always add up to the printed total.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/chapter.hpp"
#include "db/state.hpp"
#include "royalties/royalty_party.hpp"
#include "util/json.hpp"

namespace qlm {

// The rate a "PFH" party without one of its own is paid, in dollars per finished hour.
inline constexpr double kDefaultPfhRate = 200.0;

struct RoyaltyLine {
  std::string party_id;
  std::string party_name;
  double finished_hours = 0;
  std::string contract_type;
  int64_t amount_cents = 0;  // written as "amount" in dollars
  std::string notes;         // one sentence on the party's terms; never empty
};

struct RoyaltyReport {
  std::string project_id;
  std::string project_title;
  double total_finished_hours = 0;
  std::vector<RoyaltyLine> lines;  // one per party, in the parties' order

  // The sum of the lines' amounts.
  int64_t total_amount_cents() const;
};

// The report of given parties and chapters (no store access). A chapter's hours are its
// duration / 3600 (0 without one); a party without a voice gets the total times
// split_percent / 100, a party with a voice id (the empty text too) the hours of the
// chapters read in exactly that voice: a chapter's recording voice (audio_voice_id), else
// the voice it is cast to (voice_id). Amounts by contract type (exact, case-sensitive):
// "PFH" hours x (rate, else 200), "RS_PLUS" hours x (rate, else 0), anything else 0.
// Fails only when an amount is not a finite number of dollars below 10^13.
Result<RoyaltyReport> compute_royalty_report(const std::string& project_id, const std::string& project_title,
                                             const std::vector<RoyaltyParty>& parties,
                                             const std::vector<Chapter>& chapters);

// Loads the project (its no-rows error for an unknown id), its parties and its chapters,
// each read under its own hold of the database lock, and computes the report.
Result<RoyaltyReport> build_royalty_report(AppState& state, const std::string& project_id);

// {"project_id","project_title","total_finished_hours","lines":[{"party_id","party_name",
// "finished_hours","contract_type","amount","notes"}]}, amounts in dollars.
Json royalty_report_to_json(const RoyaltyReport& report);

// statement.csv: the header, one row per line, and the TOTAL row; every line ends in "\n".
// Control characters in a text become spaces (control_chars_as_spaces), as in every text
// file the studio writes. Text cells are quoted with inner quotes doubled, and a text cell that begins with "=",
// "+", "-", "@", a tab or a carriage return gets a leading "'" so that a spreadsheet shows
// it instead of running it.
std::string royalty_statement_csv(const RoyaltyReport& report);
// statement.txt: the heading, the total hours, and two lines per party; nothing escaped,
// but control characters (line breaks among them) in a text become spaces.
std::string royalty_statement_text(const RoyaltyReport& report);

// Builds the report, then writes statement.csv and statement.txt (each replaced whole) into
// `projects/<id>/royalties` in the data folder, made when missing; answers that folder.
// Nothing is written when the report fails; a failure writing the text statement keeps the
// CSV already written.
Result<std::filesystem::path> export_royalty_statement(AppState& state, const std::string& project_id);

// ---- cell formats, shared by the statements and the notes (numbers: util/number_text) ----

// Whole cents as dollars with two decimals: -150 gives "-1.50".
std::string format_cents(int64_t cents);
// One CSV text cell: quoted, inner quotes doubled, and guarded against formula starts.
std::string csv_text_cell(std::string_view text);

}  // namespace qlm

#include "royalties/royalty_report.hpp"

#include <cmath>
#include <map>
#include <optional>

#include "db/project.hpp"
#include "util/files.hpp"
#include "util/number_text.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

// Past this many dollars a line's cents could no longer be counted exactly in a double.
constexpr double kMaxLineDollars = 1e13;

// What a spreadsheet reads as the start of a formula: "=", "+", "-", "@", and a tab or a
// carriage return, which some of them skip before looking again.
bool starts_like_formula(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

// The contract type is written bare as the statement's format has it; a text that would
// break the row (a separator, quote or line break) or start a formula is quoted instead.
std::string csv_bare_cell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos && !starts_like_formula(text)) return std::string(text);
  return csv_text_cell(text);
}

// Whole cents exactly as two decimals print the amount (rounded from the float's exact
// value): scaling by 100 first would round twice and could print a different cent.
int64_t cents_of(double dollars) {
  std::string text = fixed_decimal(dollars, 2);
  text.erase(text.find('.'), 1);
  return std::stoll(text);
}

struct Terms {
  std::optional<double> rate;  // dollars per finished hour; none: nothing is paid
  std::string note;
};

Terms terms_for(const RoyaltyParty& p) {
  if (p.contract_type == "PFH") {
    double rate = p.pfh_rate.value_or(kDefaultPfhRate);
    return {rate, "PFH @ $" + fixed_decimal(rate, 2) + "/finished-hour"};
  }
  if (p.contract_type == "RS_PLUS") {
    double rate = p.pfh_rate.value_or(0.0);
    return {rate, "Royalty Share Plus: upfront $" + fixed_decimal(rate, 2) + "/hr + " +
                      plain_decimal(p.split_percent) + "% royalty share"};
  }
  if (p.contract_type == "RS")
    return {std::nullopt, "Royalty Share " + plain_decimal(p.split_percent) +
                              "% of rights-holder audio royalty (ACX legacy 30%/10% split model \u2014 track "
                              "externally)"};
  return {std::nullopt, "Unknown contract type: " + p.contract_type};
}

}  // namespace

int64_t RoyaltyReport::total_amount_cents() const {
  int64_t sum = 0;
  for (const auto& l : lines) sum += l.amount_cents;
  return sum;
}

Result<RoyaltyReport> compute_royalty_report(const std::string& project_id, const std::string& project_title,
                                             const std::vector<RoyaltyParty>& parties,
                                             const std::vector<Chapter>& chapters) {
  RoyaltyReport report{project_id, project_title, 0.0, {}};
  // A chapter's hours belong to the voice that read it (its recording's voice), else to the
  // voice it is cast to. Chapters with neither add up under no key at all, so no party can
  // claim them.
  std::map<std::string, double, std::less<>> hours_by_voice;
  for (const auto& c : chapters) {
    double hours = c.duration_seconds ? *c.duration_seconds / 3600.0 : 0.0;
    report.total_finished_hours += hours;
    if (const auto& voice = c.audio_voice_id ? c.audio_voice_id : c.voice_id) hours_by_voice[*voice] += hours;
  }
  int64_t total_cents = 0;
  for (const auto& p : parties) {
    RoyaltyLine line{p.id, p.name, 0.0, p.contract_type, 0, ""};
    if (p.voice_id) {
      auto it = hours_by_voice.find(*p.voice_id);
      line.finished_hours = it == hours_by_voice.end() ? 0.0 : it->second;
    } else {
      line.finished_hours = report.total_finished_hours * (p.split_percent / 100.0);
    }
    Terms terms = terms_for(p);
    line.notes = std::move(terms.note);
    if (terms.rate) {
      double dollars = line.finished_hours * *terms.rate;
      if (!std::isfinite(dollars) || std::fabs(dollars) >= kMaxLineDollars)
        return fail("The royalty amount for " + p.name + " is too large to compute. Check the party's rate.");
      line.amount_cents = cents_of(dollars);
    }
    if (__builtin_add_overflow(total_cents, line.amount_cents, &total_cents))
      return fail(std::string("The royalty amounts are too large to add up. Check the parties' rates."));
    report.lines.push_back(std::move(line));
  }
  return report;
}

Result<RoyaltyReport> build_royalty_report(AppState& state, const std::string& project_id) {
  Project project = QLM_TRY(load_project(state, project_id));
  auto parties = QLM_TRY(query_royalty_parties(state, project_id));
  auto chapters = QLM_TRY(load_chapters(state, project_id));
  return compute_royalty_report(project_id, project.title, parties, chapters);
}

Json royalty_report_to_json(const RoyaltyReport& r) {
  Json lines = Json::array();
  for (const auto& l : r.lines) {
    Json j = Json::object();
    j["party_id"] = l.party_id;
    j["party_name"] = l.party_name;
    j["finished_hours"] = json_float(l.finished_hours);
    j["contract_type"] = l.contract_type;
    j["amount"] = static_cast<double>(l.amount_cents) / 100.0;
    j["notes"] = l.notes;
    lines.push_back(std::move(j));
  }
  Json j = Json::object();
  j["project_id"] = r.project_id;
  j["project_title"] = r.project_title;
  j["total_finished_hours"] = json_float(r.total_finished_hours);
  j["lines"] = std::move(lines);
  return j;
}

std::string royalty_statement_csv(const RoyaltyReport& r) {
  // As in every text file the studio writes, a control character (a NUL, a line break) in a
  // name becomes a space: each row stays one line that any reader takes as text.
  const auto cell = [](std::string_view text) { return csv_text_cell(control_chars_as_spaces(text)); };
  std::string out = "party_name,contract_type,finished_hours,amount_usd,notes\n";
  for (const auto& l : r.lines) {
    out += cell(l.party_name) + "," + csv_bare_cell(control_chars_as_spaces(l.contract_type)) + "," +
           fixed_decimal(l.finished_hours, 4) + "," + format_cents(l.amount_cents) + "," + cell(l.notes) + "\n";
  }
  out += "\"TOTAL\",," + fixed_decimal(r.total_finished_hours, 4) + "," + format_cents(r.total_amount_cents()) + "," +
         cell("Project: " + r.project_title) + "\n";
  return out;
}

std::string royalty_statement_text(const RoyaltyReport& r) {
  // A line break in a name would start a line of its own (a forged total, say).
  std::string out = "Royalty Statement\nProject: " + control_chars_as_spaces(r.project_title) +
                    "\nTotal finished hours: " + fixed_decimal(r.total_finished_hours, 4) + "\n\n";
  for (const auto& l : r.lines) {
    out += "- " + control_chars_as_spaces(l.party_name) + " | " + control_chars_as_spaces(l.contract_type) + " | " +
           fixed_decimal(l.finished_hours, 4) + " hrs | $" + format_cents(l.amount_cents) + "\n  " +
           control_chars_as_spaces(l.notes) + "\n";
  }
  return out;
}

Result<std::filesystem::path> export_royalty_statement(AppState& state, const std::string& project_id) {
  RoyaltyReport report = QLM_TRY(build_royalty_report(state, project_id));
  auto project = project_dir(state, project_id);
  if (!project) return fail("invalid project id: " + project_id);
  std::filesystem::path dir = *project / "royalties";
  QLM_TRY(create_dir_all(dir));
  QLM_TRY(write_file_atomic(dir / "statement.csv", royalty_statement_csv(report)));
  QLM_TRY(write_file_atomic(dir / "statement.txt", royalty_statement_text(report)));
  return dir;
}

std::string format_cents(int64_t cents) {
  // Through the unsigned magnitude, so the most negative value has one too.
  uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  std::string frac = std::to_string(magnitude % 100);
  if (frac.size() < 2) frac.insert(0, "0");
  return (cents < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + frac;
}

std::string csv_text_cell(std::string_view text) {
  std::string out = "\"";
  // A leading apostrophe is what spreadsheets themselves use to mark a cell as text.
  if (starts_like_formula(text)) out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace qlm

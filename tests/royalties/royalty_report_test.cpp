// The royalty report: the computation over a table of splits, rates and contract types, money
// kept in whole cents, and the statements' number and cell forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio/studio_fixture.hpp"
#include "royalties/royalty_fixture.hpp"
#include "royalties/royalty_report.hpp"
#include "util/files.hpp"
#include "util/process.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// An absent seconds value is a chapter without a known length. The voice argument is the one the
// chapter is cast to, and read_in is the voice of its recording.
Chapter chapter(std::optional<double> seconds, std::optional<std::string> voice,
                std::optional<std::string> read_in = std::nullopt) {
  Chapter c;
  c.duration_seconds = seconds;
  c.voice_id = std::move(voice);
  c.audio_voice_id = std::move(read_in);
  return c;
}

// Braced initialisation evaluates left to right, so "id-" + name copies the name before
// std::move(name) empties it. Reordering these fields or switching to a parenthesised call would
// lose that guarantee.
RoyaltyParty party(std::string name, std::string type, double split, std::optional<std::string> voice = std::nullopt,
                   std::optional<double> rate = std::nullopt) {
  return RoyaltyParty{"id-" + name, "p", std::move(name), std::move(voice), std::move(type), split, rate};
}

using test::kRsNote30;

// The chapters last 5400 + 1800 seconds, which is 2 hours. Ann is tied to voice A, so she gets its
// 1.5 hours at the default $200, or 30000 cents. Bo has no voice, so his hours are his 30% split
// of the total, 0.6, and a royalty share carries no amount of its own.
TEST(RoyaltyReport, WorkedExample) {
  auto report = compute_royalty_report("p", "Book", {party("Ann", "PFH", 0, "A"), party("Bo", "RS", 30)},
                                       {chapter(5400, "A"), chapter(1800, "B")});
  ASSERT_TRUE(report) << report.error().what();
  EXPECT_EQ(report->total_finished_hours, 2.0);
  ASSERT_EQ(report->lines.size(), 2u);
  EXPECT_EQ(report->lines[0].finished_hours, 1.5);
  EXPECT_EQ(report->lines[0].amount_cents, 30000);
  EXPECT_EQ(report->lines[0].notes, "PFH @ $200.00/finished-hour");
  // The value 0.6 has no exact binary form, so this comparison allows a few units in the last
  // place, while 1.5 and 2.0 above are exact.
  EXPECT_DOUBLE_EQ(report->lines[1].finished_hours, 0.6);
  EXPECT_EQ(report->lines[1].amount_cents, 0);
  EXPECT_EQ(report->lines[1].notes, kRsNote30);

  // Names and notes are quoted text cells, while the type and the figures stand bare. The closing
  // row keeps the same five columns, leaving the type empty and putting the project title in the
  // notes column.
  EXPECT_EQ(royalty_statement_csv(*report),
            "party_name,contract_type,finished_hours,amount_usd,notes\n"
            "\"Ann\",PFH,1.5000,300.00,\"PFH @ $200.00/finished-hour\"\n"
            "\"Bo\",RS,0.6000,0.00,\"" + std::string(kRsNote30) + "\"\n"
            "\"TOTAL\",,2.0000,300.00,\"Project: Book\"\n");
  // The text form gives a party two lines, its figures and then its note indented by two spaces.
  // It states the total hours at the top and prints no total amount.
  EXPECT_EQ(royalty_statement_text(*report),
            "Royalty Statement\n"
            "Project: Book\n"
            "Total finished hours: 2.0000\n"
            "\n"
            "- Ann | PFH | 1.5000 hrs | $300.00\n"
            "  PFH @ $200.00/finished-hour\n"
            "- Bo | RS | 0.6000 hrs | $0.00\n"
            "  " + std::string(kRsNote30) + "\n");
  // Comparing the whole dump also fixes the order of the keys. The amount leaves as a number of
  // dollars, 300.0 for 30000 cents, not as cents or as text.
  EXPECT_EQ(json_dump(royalty_report_to_json(*report)),
            R"({"project_id":"p","project_title":"Book","total_finished_hours":2.0,"lines":[)"
            R"({"party_id":"id-Ann","party_name":"Ann","finished_hours":1.5,"contract_type":"PFH","amount":300.0,"notes":"PFH @ $200.00/finished-hour"},)"
            R"({"party_id":"id-Bo","party_name":"Bo","finished_hours":0.6,"contract_type":"RS","amount":0.0,"notes":")" +
                std::string(kRsNote30) + R"("}]})");
}

// A party without a voice gets its split of all 3 hours, so 50% gives 1.5 hours and 150% gives
// 4.5. A party with a voice gets that voice's hours whatever its split says. Contract types match
// by exact case, so "pfh" counts as unknown: it keeps its 1.5 hours but earns 0 and gets a note
// saying so.
TEST(RoyaltyReport, SplitsRatesAndContractTypes) {
  // 3 hours in all: 1.5 in voice A (one chapter of A has no duration), 0.5 in B, 1 unvoiced.
  const std::vector<Chapter> chapters = {chapter(5400, "A"), chapter(std::nullopt, "A"), chapter(1800, "B"),
                                         chapter(3600, std::nullopt)};
  struct Case {
    RoyaltyParty party;
    double hours;
    // Whole cents for the line. For example, 1.5 hours at $12.50 is $18.75, stored as 1875, and a
    // negative rate carries through, so 3 hours at $-10.00 gives -3000.
    int64_t cents;
    std::string note;
  } cases[] = {
      {party("a", "PFH", 50), 1.5, 30000, "PFH @ $200.00/finished-hour"},
      {party("b", "PFH", 0, "A", 12.5), 1.5, 1875, "PFH @ $12.50/finished-hour"},
      {party("c", "PFH", 80, "B"), 0.5, 10000, "PFH @ $200.00/finished-hour"},  // split ignored for a voice
      {party("d", "PFH", 0, ""), 0, 0, "PFH @ $200.00/finished-hour"},       // empty voice narrates nothing
      {party("e", "PFH", 0, "C"), 0, 0, "PFH @ $200.00/finished-hour"},
      {party("f", "PFH", 150), 4.5, 90000, "PFH @ $200.00/finished-hour"},  // nothing is capped
      {party("g", "PFH", 100, std::nullopt, -10), 3, -3000, "PFH @ $-10.00/finished-hour"},
      {party("h", "RS_PLUS", 10), 0.3, 0, "Royalty Share Plus: upfront $0.00/hr + 10% royalty share"},
      {party("i", "RS_PLUS", 12.5, "B", 99.99), 0.5, 4999,  // 49.995 is a hair below the half cent
       "Royalty Share Plus: upfront $99.99/hr + 12.5% royalty share"},
      {party("j", "RS", 12.5), 0.375, 0,
       "Royalty Share 12.5% of rights-holder audio royalty (ACX legacy 30%/10% split model \u2014 track externally)"},
      {party("k", "pfh", 50), 1.5, 0, "Unknown contract type: pfh"},
      {party("l", "", 0.00001), 0.0000003, 0, "Unknown contract type: "},
  };
  // A report is computed per row with that party alone, so one row's hours or refusal cannot
  // affect another's.
  for (const auto& c : cases) {
    auto report = compute_royalty_report("p", "T", {c.party}, chapters);
    ASSERT_TRUE(report) << c.party.name << ": " << report.error().what();
    EXPECT_DOUBLE_EQ(report->total_finished_hours, 3.0);
    ASSERT_EQ(report->lines.size(), 1u);
    // The smallest expected value here is 0.0000003 hours, so an absolute tolerance of 1e-12 still
    // tells it from zero.
    EXPECT_NEAR(report->lines[0].finished_hours, c.hours, 1e-12) << c.party.name;
    EXPECT_EQ(report->lines[0].amount_cents, c.cents) << c.party.name;
    EXPECT_EQ(report->lines[0].notes, c.note) << c.party.name;
    // The type is reported exactly as given, even when it is empty or unknown.
    EXPECT_EQ(report->lines[0].contract_type, c.party.contract_type);
  }
}

// A chapter's hours go to the voice that read it (its recording's voice), else to the voice
// it is cast to: a narrator whose chapters were never cast by hand is still paid.
TEST(RoyaltyReport, HoursGoToTheVoiceThatReadEachChapter) {
  // Voice A gets 5400 + 1800 seconds, or 2 hours, and B gets only the 3600 seconds not yet read by
  // anyone else, or 1 hour. The second chapter must not be counted for both.
  const std::vector<Chapter> chapters = {
      chapter(5400, std::nullopt, "A"),  // read in A, never cast
      chapter(1800, "B", "A"),           // cast to B since, but A read it
      chapter(3600, "B"),                // cast to B, not read yet
      chapter(900, std::nullopt),        // neither
  };
  struct Case {
    std::optional<std::string> voice;
    double hours;
    int64_t cents;
  } cases[] = {{"A", 2.0, 40000}, {"B", 1.0, 20000}, {"C", 0.0, 0}};
  for (const auto& c : cases) {
    auto report = compute_royalty_report("p", "T", {party("n", "PFH", 0, c.voice)}, chapters);
    ASSERT_TRUE(report) << report.error().what();
    // The total includes the 900 seconds that belong to no voice, so it is 3.25 hours although the
    // voices together account for 3.
    EXPECT_DOUBLE_EQ(report->total_finished_hours, 3.25);
    EXPECT_DOUBLE_EQ(report->lines[0].finished_hours, c.hours) << *c.voice;
    EXPECT_EQ(report->lines[0].amount_cents, c.cents) << *c.voice;
  }
}

TEST(RoyaltyReport, PrintedLinesAddUpToThePrintedTotal) {
  // A third of an hour at $100: each line prints 33.33, so the total must print 99.99,
  // not the 100.00 the unrounded amounts would sum to.
  std::vector<RoyaltyParty> parties;
  // All three parties hold 100% of the hours, since splits need not add up to 100 across parties.
  for (const char* n : {"a", "b", "c"}) parties.push_back(party(n, "PFH", 100, std::nullopt, 100));
  auto report = compute_royalty_report("p", "T", parties, {chapter(1200, std::nullopt)});
  ASSERT_TRUE(report);
  // Rounding comes before adding: three lines of 3333 cents make 9999.
  EXPECT_EQ(report->total_amount_cents(), 9999);
  std::string csv = royalty_statement_csv(*report);
  EXPECT_NE(csv.find("\"a\",PFH,0.3333,33.33,"), std::string::npos) << csv;
  // The hours in the TOTAL row are the book's, 0.3333, and not the sum of the three lines, which
  // would be a full hour.
  EXPECT_NE(csv.find("\"TOTAL\",,0.3333,99.99,"), std::string::npos) << csv;
  // The exact comparison holds only if the dollar figure is derived from the rounded 3333 cents
  // and not from the unrounded third of $100.
  EXPECT_EQ(royalty_report_to_json(*report)["lines"][0]["amount"].get<double>(), 33.33);
}

// An empty party list and a book without durations are both valid input and must give a report,
// not an error.
TEST(RoyaltyReport, NoPartiesAndNoDurations) {
  auto empty = compute_royalty_report("p", "T", {}, {chapter(3600, "A")});
  ASSERT_TRUE(empty);
  EXPECT_EQ(royalty_statement_csv(*empty),
            "party_name,contract_type,finished_hours,amount_usd,notes\n\"TOTAL\",,1.0000,0.00,\"Project: T\"\n");
  // With no parties the text ends after the blank line that follows the header.
  EXPECT_EQ(royalty_statement_text(*empty), "Royalty Statement\nProject: T\nTotal finished hours: 1.0000\n\n");
  // The lines must be an empty array. A JSON value that is never filled would dump as null and
  // break a reader that loops over it.
  EXPECT_EQ(json_dump(royalty_report_to_json(*empty)["lines"]), "[]");

  // A chapter without a duration adds nothing, so the party's 50% is taken of zero hours. The note
  // still states the rate, as it depends on the contract and not on the hours.
  auto silent = compute_royalty_report("p", "T", {party("a", "PFH", 50)}, {chapter(std::nullopt, "A")});
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->total_finished_hours, 0.0);
  EXPECT_EQ(silent->lines[0].amount_cents, 0);
  EXPECT_EQ(silent->lines[0].notes, "PFH @ $200.00/finished-hour");
}

// One hour at 1e300 dollars is far beyond what int64_t can count in cents, and converting such a
// double to an integer is undefined behaviour in C++. The computation must therefore refuse before
// converting, and name the party so the user can find the rate.
TEST(RoyaltyReport, AmountsTooLargeToCountInCentsAreRefused) {
  auto report = compute_royalty_report("p", "T", {party("a", "PFH", 100, std::nullopt, 1e300)}, {chapter(3600, {})});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().what(), "The royalty amount for a is too large to compute. Check the party's rate.");
}

TEST(RoyaltyFormats, CentsAndCells) {
  EXPECT_EQ(format_cents(0), "0.00");
  EXPECT_EQ(format_cents(5), "0.05");
  EXPECT_EQ(format_cents(-150), "-1.50");
  // The magnitude of INT64_MIN does not fit in int64_t, so simply negating the value before
  // printing it would overflow.
  EXPECT_EQ(format_cents(INT64_MIN), "-92233720368547758.08");

  EXPECT_EQ(csv_text_cell("plain"), "\"plain\"");
  // A quote inside a cell is doubled, as CSV requires, and the whole cell is then wrapped in
  // quotes.
  EXPECT_EQ(csv_text_cell("say \"hi\""), "\"say \"\"hi\"\"\"");
  // Spreadsheets may run a cell that starts with one of these characters as a formula. The
  // apostrophe goes inside the quotes, ahead of the text, so that the cell is read as text.
  for (const char* risky : {"=1+2", "+1", "-1", "@SUM(A1)", "\t=1+2", "\r=1+2"})
    EXPECT_EQ(csv_text_cell(risky), "\"'" + std::string(risky) + "\"") << risky;
  // Only the very first character decides, so text starting with a space gets no apostrophe.
  EXPECT_EQ(csv_text_cell(" =1"), "\" =1\"");
}

// A line break in a title or name could otherwise print a line that looks like the statement's own
// total. Control characters become one space apiece, so "\r\n" turns into two spaces.
TEST(RoyaltyFormats, BothStatementsKeepEveryTextOnItsLine) {
  RoyaltyReport r;
  r.project_title = "Book\nTOTAL $1000000.00";
  r.total_finished_hours = 1;
  // The explicit length of 12 keeps the NUL and the x after it, which a plain literal would drop.
  // In the note, the bytes c2 9b are one control character in UTF-8 and so become one space. The
  // literal is split before "end" because the hex escape would otherwise take in the letter e.
  r.lines = {{"p1", std::string("Ann\r\nTOTAL\0x", 12), 1, "PFH\t", 20000,
              "note\x7f\xc2\x9b"
              "end"}};
  EXPECT_EQ(royalty_statement_text(r),
            "Royalty Statement\nProject: Book TOTAL $1000000.00\nTotal finished hours: 1.0000\n\n"
            "- Ann  TOTAL x | PFH  | 1.0000 hrs | $200.00\n  note  end\n");
  // The contract type is not quoted, but it is cleaned in the same way: its tab becomes a trailing
  // space.
  EXPECT_EQ(royalty_statement_csv(r),
            "party_name,contract_type,finished_hours,amount_usd,notes\n"
            "\"Ann  TOTAL x\",PFH ,1.0000,200.00,\"note  end\"\n"
            "\"TOTAL\",,1.0000,200.00,\"Project: Book TOTAL $1000000.00\"\n");
}

}  // namespace
}  // namespace qlm

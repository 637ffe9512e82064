// The royalty commands through the dispatcher: a party's JSON forms, the list order, a party
// that stays in its own project whatever another project's request says, and the two
// statements, the CSV read back by Python's csv.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio/studio_fixture.hpp"
#include "comma_locale.hpp"
#include "db/project.hpp"
#include "royalties/royalty_party.hpp"
#include "royalties/royalty_fixture.hpp"
#include "royalties/royalty_report.hpp"
#include "util/files.hpp"
#include "util/process.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using test::kRsNote30;

// Drives the royalty party commands through the dispatcher against a fresh studio for each test,
// since GoogleTest builds a new fixture object per test. Setup and checks go through the same
// commands, so a record is judged by what a caller gets back. Tests use ok when the command must
// succeed and refused when it must fail; both record a failure of their own if the outcome is the
// other one.
class RoyaltyParties : public ::testing::Test {
 protected:
  Answer call(const std::string& name, const nlohmann::json& args) { return studio_.invoke(name, args); }
  // Returns the parsed answer, or a null value after recording the failure. Null is also the right
  // answer of a delete, so a following is_null() proves nothing alone: the expectation in here is
  // what catches a refused delete.
  nlohmann::json ok(const std::string& name, const nlohmann::json& args) {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? nlohmann::json::parse(a.json) : nlohmann::json();
  }
  // A refusal is itself JSON, a quoted string, so it is parsed to text before tests compare it
  // with a plain message. An answer that is no JSON string throws here and fails the test.
  std::string refused(const std::string& name, const nlohmann::json& args) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << ": " << a.json;
    return nlohmann::json::parse(a.json).get<std::string>();
  }
  // A valid party that tests change one field at a time. An empty id asks for a new record, and a
  // known id changes that record. PFH keeps its split out of the royalty-share total, so saving it
  // brings no warning.
  static nlohmann::json party(const std::string& id, const std::string& project, const std::string& name) {
    return {{"id", id},      {"project_id", project}, {"name", name}, {"voice_id", nullptr}, {"contract_type", "PFH"},
            {"split_percent", 10.5}, {"pfh_rate", 150}};
  }
  // Made directly in the store, not by a command, for tests that need a second owner beside the
  // studio's own project.
  std::string other_project() {
    auto p = create_project(studio_.state(), "Other", "", std::nullopt, std::nullopt);
    EXPECT_TRUE(p);
    return p->id;
  }
  nlohmann::json list(const std::string& project) { return ok("list_royalty_parties", {{"projectId", project}}); }

  test::Studio studio_;
};

// The answer is compared as text because parsed JSON would hide number forms: 150 and 150.0 are
// equal once parsed, yet the rate sent as 150 must be written as 150.0. The text also fixes the
// order of the keys.
TEST_F(RoyaltyParties, EmptyIdsBecomeNewIdsAndTheAnswerIsTheStoredRecord) {
  const std::string pid = studio_.project_id();
  auto first = call("upsert_royalty_party", {{"party", party("", pid, "Ann")}});
  ASSERT_TRUE(first.ok) << first.json;
  const std::string id = nlohmann::json::parse(first.json)["id"];
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(first.json, R"({"id":")" + id + R"(","project_id":")" + pid +
                            R"(","name":"Ann","voice_id":null,"contract_type":"PFH","split_percent":10.5,"pfh_rate":150.0})");
  // The same content sent again with an empty id is a second party, not an update of the first.
  // Names are therefore no key, and the list grows to two.
  auto second = ok("upsert_royalty_party", {{"party", party("", pid, "Ann")}});
  EXPECT_NE(second["id"], id);
  auto all = list(pid);
  ASSERT_EQ(all.size(), 2u);
  // The list must hold the first answer byte for byte, so saving and listing write a record the
  // same way.
  EXPECT_NE(call("list_royalty_parties", {{"projectId", pid}}).json.find(first.json), std::string::npos);
}

// The ids p1 to p3 are not in the store yet, and a given id that is unknown creates the party
// under that id. The tails begin at the name because id and project_id come before it in the
// answer.
TEST_F(RoyaltyParties, JsonFormsReadAndWritten) {
  const std::string pid = studio_.project_id();
  struct Case {
    const char* what;
    nlohmann::json party;
    const char* stored_tail;  // the answer from "name" on
  } cases[] = {
      {"integer split kept as a float, rate left out",
       {{"id", "p1"}, {"project_id", pid}, {"name", "A"}, {"contract_type", "RS"}, {"split_percent", 50}},
       R"("name":"A","voice_id":null,"contract_type":"RS","split_percent":50.0,"pfh_rate":null})"},
      {"empty voice stays an empty text",
       {{"id", "p2"}, {"project_id", pid}, {"name", ""}, {"voice_id", ""}, {"contract_type", "any text"},
        {"split_percent", 0}, {"pfh_rate", nullptr}, {"unknown", 1}},
       R"("name":"","voice_id":"","contract_type":"any text","split_percent":0.0,"pfh_rate":null})"},
      {"the seven-value array",
       nlohmann::json::array({"p3", pid, "C", "v", "PFH", 99.25, 12}),
       R"("name":"C","voice_id":"v","contract_type":"PFH","split_percent":99.25,"pfh_rate":12.0})"},
  };
  // A missing or null rate is answered as null, an unknown key is dropped, and an array is read by
  // position: id, project, name, voice, contract type, split, rate. Any text passes as contract
  // type; the statement is where an unknown one is reported.
  for (const auto& c : cases) {
    auto a = call("upsert_royalty_party", {{"party", c.party}});
    ASSERT_TRUE(a.ok) << c.what << ": " << a.json;
    EXPECT_TRUE(a.json.ends_with(c.stored_tail)) << c.what << ": " << a.json;
  }
  // What is read back from the store is what was answered.
  std::string listed = call("list_royalty_parties", {{"projectId", pid}}).json;
  for (const auto& c : cases) EXPECT_NE(listed.find(c.stored_tail), std::string::npos) << c.what << ": " << listed;

  // Parties whose shape is wrong, with the inner part of the expected message. The array of six
  // values shows that the positional form may not leave out the trailing rate, although the object
  // form may.
  struct Bad {
    nlohmann::json party;
    const char* inner;
  } bad[] = {
      {{{"id", ""}, {"project_id", pid}, {"contract_type", "PFH"}, {"split_percent", 1}}, "missing field `name`"},
      {{{"id", ""}, {"project_id", pid}, {"name", "A"}, {"contract_type", "PFH"}, {"split_percent", "1"}},
       "invalid type: string \"1\", expected f64"},
      {{{"id", 7}, {"project_id", pid}, {"name", "A"}, {"contract_type", "PFH"}, {"split_percent", 1}},
       "invalid type: integer `7`, expected a string"},
      {nlohmann::json::array({"", pid, "A", nullptr, "PFH", 1}),
       "invalid length 6, expected struct RoyaltyParty with 7 elements"},
  };
  // The message names both the argument and the command before the inner reason, so the whole text
  // is compared.
  for (const auto& b : bad)
    EXPECT_EQ(refused("upsert_royalty_party", {{"party", b.party}}),
              std::string("invalid args `party` for command `upsert_royalty_party`: ") + b.inner);
  // Three is the count of the accepted cases, so none of the refused parties left a row behind.
  EXPECT_EQ(list(pid).size(), 3u);
}

// Byte order puts capitals before small letters: B is 0x42, Z is 0x5A and a is 0x61, so adam comes
// last. A language-aware or case-blind order would put it first. An unknown project lists as empty
// and is no error.
TEST_F(RoyaltyParties, ListedByNameInByteOrder) {
  const std::string pid = studio_.project_id();
  for (const char* name : {"adam", "Zoe", "Bea"}) ok("upsert_royalty_party", {{"party", party("", pid, name)}});
  std::vector<std::string> names;
  for (const auto& p : list(pid)) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Bea", "Zoe", "adam"}));
  EXPECT_EQ(list("no-such-project"), nlohmann::json::array());
}

// Each refused request is followed by a comparison with the whole earlier list, so a partial
// change, such as a new split under the old name, would show as well as a lost party.
TEST_F(RoyaltyParties, AnotherProjectCanNeitherChangeNorDeleteAParty) {
  const std::string mine = studio_.project_id();
  const std::string theirs = other_project();
  const std::string id = ok("upsert_royalty_party", {{"party", party("", mine, "Ann")}})["id"];
  const nlohmann::json before = list(mine);

  // The party's real id is sent with the other project's id. Both lists are checked afterwards,
  // because the request could go wrong by editing the party in place or by moving it across.
  auto moved = party(id, theirs, "Mallory");
  moved["split_percent"] = 99;
  EXPECT_EQ(refused("upsert_royalty_party", {{"party", moved}}), kPartyOfAnotherProject);
  EXPECT_EQ(list(mine), before);
  EXPECT_EQ(list(theirs), nlohmann::json::array());

  EXPECT_EQ(refused("delete_royalty_party", {{"projectId", theirs}, {"partyId", id}}), kPartyOfAnotherProject);
  EXPECT_EQ(list(mine), before);

  // Its own project changes it, keeping its id, and deletes it.
  auto renamed = party(id, mine, "Anne");
  EXPECT_EQ(ok("upsert_royalty_party", {{"party", renamed}})["name"], "Anne");
  ASSERT_EQ(list(mine).size(), 1u);
  EXPECT_EQ(list(mine)[0]["id"], id);
  EXPECT_EQ(list(mine)[0]["name"], "Anne");
  EXPECT_TRUE(ok("delete_royalty_party", {{"projectId", mine}, {"partyId", id}}).is_null());
  EXPECT_EQ(list(mine), nlohmann::json::array());
  // Deleting a party that is already gone answers null again, so a repeated delete is no error.
  EXPECT_TRUE(ok("delete_royalty_party", {{"projectId", mine}, {"partyId", id}}).is_null());
}

// The project in a delete is an optional guard: left out or null, the party's id is enough, but
// when given it must be the owner's.
TEST_F(RoyaltyParties, APartyIsDeletedByItsIdAloneOrWithItsOwnProject) {
  const std::string mine = studio_.project_id();
  const std::string theirs = other_project();
  struct Case {
    const char* what;
    nlohmann::json extra;  // besides partyId
    bool kept;
    const char* refusal;  // nullptr: answered null
  } cases[] = {
      {"the party's id alone", nlohmann::json::object(), false, nullptr},
      {"a null project", {{"projectId", nullptr}}, false, nullptr},
      {"its own project", {{"projectId", mine}}, false, nullptr},
      {"another project", {{"projectId", theirs}}, true, kPartyOfAnotherProject},
  };
  for (const auto& c : cases) {
    const std::string id = ok("upsert_royalty_party", {{"party", party("", mine, "Ann")}})["id"];
    nlohmann::json args = c.extra;
    args["partyId"] = id;
    if (c.refusal)
      EXPECT_EQ(refused("delete_royalty_party", args), c.refusal) << c.what;
    else
      EXPECT_TRUE(ok("delete_royalty_party", args).is_null()) << c.what;
    // The count is exact only because every round starts from an empty list: the party is either
    // deleted by the case or removed below when the case keeps it.
    EXPECT_EQ(list(mine).size(), c.kept ? 1u : 0u) << c.what;
    if (c.kept) ok("delete_royalty_party", {{"partyId", id}});
  }
  // An unknown party answers null, with or without a project.
  EXPECT_TRUE(ok("delete_royalty_party", {{"partyId", "no-such-party"}}).is_null());
  EXPECT_TRUE(ok("delete_royalty_party", {{"projectId", mine}, {"partyId", "no-such-party"}}).is_null());
}

// The limits are inclusive: 0 and 100 are saved as splits and 0 as a rate, while 100.5 and -1 are
// refused. The message repeats the figure in its short form, so -50 has no decimals and 1e300
// reads 1e+300.
TEST_F(RoyaltyParties, OnlyPossibleFiguresAndPrintableNamesAreSaved) {
  const std::string pid = studio_.project_id();
  struct Case {
    const char* what;
    nlohmann::json changes;
    const char* refusal;  // nullptr: saved
  } cases[] = {
      {"the ends of the split", {{"split_percent", 0}}, nullptr},
      {"a full split", {{"split_percent", 100}}, nullptr},
      {"a zero rate", {{"pfh_rate", 0}}, nullptr},
      {"a name with accents and a dash", {{"name", "Zoë — Ltd."}}, nullptr},
      {"a negative split", {{"split_percent", -50}}, "split_percent must be a percentage from 0 to 100 (it was -50)"},
      {"a split over 100", {{"split_percent", 100.5}}, "split_percent must be a percentage from 0 to 100 (it was 100.5)"},
      {"a split far over 100", {{"split_percent", 1e300}}, "split_percent must be a percentage from 0 to 100 (it was 1e+300)"},
      {"a negative rate", {{"pfh_rate", -1}}, "pfh_rate must be a number of dollars per finished hour, 0 or more (it was -1)"},
      {"a line feed forging a line", {{"name", "Ann\nTOTAL  $1000000.00"}},
       "name must not hold control characters such as line breaks or tabs"},
      {"a carriage return", {{"name", "Ann\r"}}, "name must not hold control characters such as line breaks or tabs"},
      {"a tab", {{"name", "\tAnn"}}, "name must not hold control characters such as line breaks or tabs"},
      {"a C1 control", {{"name", "Ann\u0085"}}, "name must not hold control characters such as line breaks or tabs"},
  };
  // The accented name and the C1 case belong together. In UTF-8 the dash is E2 80 94, whose last
  // two bytes lie in the C1 range, while U+0085 is C2 85. Names must therefore be checked by code
  // point: a check by byte would refuse the dash.
  for (const auto& c : cases) {
    nlohmann::json p = party("", pid, "Ann");
    for (auto it = c.changes.begin(); it != c.changes.end(); ++it) p[it.key()] = it.value();
    // Counted anew for each case because saved cases add up: every party is sent with an empty id
    // and becomes a new row.
    const size_t before = list(pid).size();
    if (c.refusal) {
      EXPECT_EQ(refused("upsert_royalty_party", {{"party", p}}), c.refusal) << c.what;
      EXPECT_EQ(list(pid).size(), before) << c.what;
    } else {
      EXPECT_FALSE(ok("upsert_royalty_party", {{"party", p}}).contains("warning")) << c.what;
    }
  }
}

// The sum is taken over RS and RS_PLUS parties of one project. Ann's 60 and Cy's 40 make exactly
// 100, which brings no warning; Di's 30.5 makes 130.5, which does. Bo's 90 is left out, or the
// warning would already come with Cy.
TEST_F(RoyaltyParties, RoyaltyShareSplitsOverAHundredPercentAreSavedWithAWarning) {
  const std::string pid = studio_.project_id();
  auto rs = [&](const char* name, const char* type, double split) {
    nlohmann::json p = party("", pid, name);
    p["contract_type"] = type;
    p["split_percent"] = split;
    return ok("upsert_royalty_party", {{"party", p}});
  };
  EXPECT_FALSE(rs("Ann", "RS", 60).contains("warning"));
  // Per-finished-hour parties are paid by the hour: their splits are no share.
  EXPECT_FALSE(rs("Bo", "PFH", 90).contains("warning"));
  EXPECT_FALSE(rs("Cy", "RS_PLUS", 40).contains("warning"));
  // The warning is an extra key in the answer of a successful save, not a refusal: the count below
  // shows that Di was stored with the other three.
  nlohmann::json over = rs("Di", "RS", 30.5);
  EXPECT_EQ(over["warning"], "The royalty-share splits of this project add up to 130.5%, more than 100%.");
  EXPECT_EQ(list(pid).size(), 4u);
  // Another project's shares are its own.
  const std::string other = other_project();
  nlohmann::json p = party("", other, "Ed");
  p["contract_type"] = "RS";
  p["split_percent"] = 100;
  EXPECT_FALSE(ok("upsert_royalty_party", {{"party", p}}).contains("warning"));
}

// The tie to the project is kept by the database: an unknown project is refused with the
// constraint's own message, and deleting a project takes its parties along. The count runs over
// the whole table, so the one row left is Bo's.
TEST_F(RoyaltyParties, PartiesLiveAndDieWithTheirProject) {
  EXPECT_EQ(refused("upsert_royalty_party", {{"party", party("", "no-such-project", "Ann")}}),
            "FOREIGN KEY constraint failed");
  const std::string other = other_project();
  ok("upsert_royalty_party", {{"party", party("", other, "Ann")}});
  ok("upsert_royalty_party", {{"party", party("", studio_.project_id(), "Bo")}});
  ASSERT_TRUE(delete_project(studio_.state(), other));
  EXPECT_EQ(studio_.value("SELECT COUNT(*) FROM royalty_parties"), "1");
}

// The rows as Python's csv module reads them back.
std::vector<std::vector<std::string>> read_csv_with_python(const fs::path& file) {
  // An outside reader judges the quoting, so a mistake shared by writer and test cannot pass.
  // newline='' leaves line breaks to the csv module, as it needs for breaks inside quoted cells,
  // and the rows return as JSON so that commas, quotes and breaks in cells survive the trip.
  ProcessSpec spec;
  spec.argv = {"/usr/bin/python3", "-c",
               "import csv, json, sys\n"
               "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
               "    print(json.dumps(list(csv.reader(f))))\n",
               file.string()};
  auto out = run_process(spec);
  EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().what());
  if (!out || !out->success()) return {};
  return nlohmann::json::parse(out->out).get<std::vector<std::vector<std::string>>>();
}

// Tests the computed report and the exported files. Parties are added by command, while titles and
// durations are written straight into the store, giving exact hours without any recording.
// Durations must be set before a compute or export, which work from what is stored at that moment.
class RoyaltyStatementFiles : public ::testing::Test {
 protected:
  // Returns the stored id, which a later call can send back to change the same party. It uses
  // EXPECT because GoogleTest's ASSERT macros work only in functions returning void, as the two
  // setters below do.
  std::string add_party(const nlohmann::json& party) {
    auto a = studio_.invoke("upsert_royalty_party", {{"party", party}});
    EXPECT_TRUE(a.ok) << a.json;
    return nlohmann::json::parse(a.json)["id"];
  }
  void set_title(const std::string& title) {
    std::lock_guard lk(studio_.state().db_lock);
    ASSERT_TRUE(studio_.state().db.execute("UPDATE projects SET title=?1 WHERE id=?2", {title, studio_.project_id()}));
  }
  void set_duration(const std::string& chapter, double seconds) {
    std::lock_guard lk(studio_.state().db_lock);
    ASSERT_TRUE(studio_.state().db.execute("UPDATE chapters SET duration_seconds=?1 WHERE id=?2", {seconds, chapter}));
  }
  fs::path folder() { return studio_.state().data_dir / "projects" / studio_.project_id() / "royalties"; }
  // Needs a file that an export has already written, since the result of the read is dereferenced
  // at once. Reads are capped at 1 MiB.
  std::string file(const char* name) { return *read_file(folder() / name, 1 << 20); }

  test::Studio studio_;
};

// Cells that begin with =, @ or - get an apostrophe in front, which makes a spreadsheet take them
// as text; this covers the contract type as well as the name. The note on Bo's line holds the same
// -2+3 but begins with a letter, so it stays as it is.
TEST_F(RoyaltyStatementFiles, CsvReadsBackCellForCellAndNothingRunsAsAFormula) {
  set_title("The \"Long\" Night");
  set_duration(studio_.add_chapter(1, "One", std::nullopt, "A"), 5400);
  set_duration(studio_.add_chapter(2, "Two", std::nullopt, "B"), 1800);
  const std::string pid = studio_.project_id();
  add_party({{"id", ""}, {"project_id", pid}, {"name", "=HYPERLINK(\"http://x.example\",\"pay\")"}, {"voice_id", "A"},
             {"contract_type", "PFH"}, {"split_percent", 0}});
  add_party({{"id", ""}, {"project_id", pid}, {"name", "Ann \"Ace\" O'Neil, Jr.; Line two"}, {"voice_id", nullptr},
             {"contract_type", "RS"}, {"split_percent", 30}});
  add_party({{"id", ""}, {"project_id", pid}, {"name", "Bo"}, {"contract_type", "-2+3,\"x\""}, {"split_percent", 10}});
  add_party({{"id", ""}, {"project_id", pid}, {"name", "@Cy"}, {"voice_id", "B"}, {"contract_type", "RS_PLUS"},
             {"split_percent", 5}, {"pfh_rate", 40}});

  auto a = studio_.invoke("export_royalty_statement", {{"projectId", pid}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(nlohmann::json::parse(a.json).get<std::string>(), folder().string());

  // A party with a voice gets that voice's hours, here 5400 s or 1.5 for A; one without gets its
  // split of the project's 2.0 hours, so Ann's 30% is 0.6. Without a rate PFH pays $200 an hour,
  // hence $300. TOTAL shows the project's hours, not the 2.8 the lines add up to, and $300 plus
  // $20.
  auto rows = read_csv_with_python(folder() / "statement.csv");
  const std::vector<std::vector<std::string>> expected = {
      {"party_name", "contract_type", "finished_hours", "amount_usd", "notes"},
      {"'=HYPERLINK(\"http://x.example\",\"pay\")", "PFH", "1.5000", "300.00", "PFH @ $200.00/finished-hour"},
      {"'@Cy", "RS_PLUS", "0.5000", "20.00",
       "Royalty Share Plus: upfront $40.00/hr + 5% royalty share"},
      {"Ann \"Ace\" O'Neil, Jr.; Line two", "RS", "0.6000", "0.00", kRsNote30},
      {"Bo", "'-2+3,\"x\"", "0.2000", "0.00", "Unknown contract type: -2+3,\"x\""},
      {"TOTAL", "", "2.0000", "320.00", "Project: The \"Long\" Night"},
  };
  EXPECT_EQ(rows, expected);

  // The text statement is for reading: nothing quoted, the title and names as they are.
  std::string text = file("statement.txt");
  EXPECT_TRUE(text.starts_with("Royalty Statement\nProject: The \"Long\" Night\nTotal finished hours: 2.0000\n\n"))
      << text;
  EXPECT_NE(text.find("- =HYPERLINK(\"http://x.example\",\"pay\") | PFH | 1.5000 hrs | $300.00\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("- Bo | -2+3,\"x\" | 0.2000 hrs | $0.00\n  Unknown contract type: -2+3,\"x\"\n")) << text;
}

// Under a desktop language that writes decimals with a comma the statements and the
// computed report are what they are under C: fractional hours, rates and shares included.
TEST_F(RoyaltyStatementFiles, TheSameStatementUnderACommaDecimalLocale) {
  set_duration(studio_.add_chapter(1, "One", std::nullopt, "A"), 4321.5);
  set_duration(studio_.add_chapter(2, "Two", std::nullopt, "B"), 1234.25);
  const std::string pid = studio_.project_id();
  add_party({{"id", ""}, {"project_id", pid}, {"name", "Ann"}, {"voice_id", "A"}, {"contract_type", "PFH"},
             {"split_percent", 0}, {"pfh_rate", 212.75}});
  add_party({{"id", ""}, {"project_id", pid}, {"name", "Cy"}, {"voice_id", "B"}, {"contract_type", "RS_PLUS"},
             {"split_percent", 12.5}, {"pfh_rate", 40.5}});
  // Joins the computed answer and both files into one text, so a single comparison covers every
  // place where a number is written.
  auto statement = [&] {
    auto computed = studio_.invoke("compute_royalties", {{"projectId", pid}});
    EXPECT_TRUE(computed.ok) << computed.json;
    EXPECT_TRUE(studio_.invoke("export_royalty_statement", {{"projectId", pid}}).ok);
    return computed.json + "\n" + file("statement.csv") + file("statement.txt");
  };
  // Taken before the comma locale is set up, as the reference for the second run. Cy's hours are
  // 1234.25 / 3600 = 0.34285, shown as 0.3428, and the pay is 13.89 because it comes from the
  // unrounded hours; 0.3428 times 40.50 would give 13.88.
  const std::string under_c = statement();
  EXPECT_NE(under_c.find("\"Cy\",RS_PLUS,0.3428,13.89,\"Royalty Share Plus: upfront $40.50/hr + 12.5% royalty share\""),
            std::string::npos)
      << under_c;
  test::CommaDecimals comma;
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale could be made (localedef)";
  EXPECT_EQ(statement(), under_c);
}

TEST_F(RoyaltyStatementFiles, ExportingAgainReplacesBothFiles) {
  const std::string pid = studio_.project_id();
  std::string id = add_party({{"id", ""}, {"project_id", pid}, {"name", "Ann"}, {"contract_type", "PFH"},
                              {"split_percent", 100}, {"pfh_rate", 10}});
  set_duration(studio_.add_chapter(1, "One", std::nullopt), 3600);
  ASSERT_TRUE(studio_.invoke("export_royalty_statement", {{"projectId", pid}}).ok);
  // Sending the known id changes Ann into Anne instead of adding a party. With no voice, the new
  // 50% split of one hour gives 0.5 hours and $5.00, where the first export had the full hour and
  // $10.00.
  add_party({{"id", id}, {"project_id", pid}, {"name", "Anne"}, {"contract_type", "PFH"}, {"split_percent", 50},
             {"pfh_rate", 10}});
  ASSERT_TRUE(studio_.invoke("export_royalty_statement", {{"projectId", pid}}).ok);
  EXPECT_EQ(file("statement.csv"),
            "party_name,contract_type,finished_hours,amount_usd,notes\n"
            "\"Anne\",PFH,0.5000,5.00,\"PFH @ $10.00/finished-hour\"\n"
            "\"TOTAL\",,1.0000,5.00,\"Project: Book\"\n");
  EXPECT_EQ(file("statement.txt"),
            "Royalty Statement\nProject: Book\nTotal finished hours: 1.0000\n\n"
            "- Anne | PFH | 0.5000 hrs | $5.00\n  PFH @ $10.00/finished-hour\n");
  // Exactly the two statements remain: the second export neither numbered its files nor left a
  // temporary one beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2);
}

// The narrator's chapters were read in their voice and never cast by hand: the recording's
// voice is the one the hours are paid to.
TEST_F(RoyaltyStatementFiles, ANarratorIsPaidForTheChaptersTheirVoiceRead) {
  const std::string pid = studio_.project_id();
  for (int n : {1, 2}) {
    const std::string chapter = studio_.add_chapter(n, "Chapter", std::string("raw.wav"));
    // set_duration takes db_lock itself and has let go of it before the guard on the next line
    // takes it for the direct update.
    set_duration(chapter, 1800);
    std::lock_guard lk(studio_.state().db_lock);
    ASSERT_TRUE(studio_.state().db.execute("UPDATE chapters SET audio_voice_id='v-narrator' WHERE id=?1", {chapter}));
  }
  add_party({{"id", ""},
             {"project_id", pid},
             {"name", "Nell"},
             {"voice_id", "v-narrator"},
             {"contract_type", "PFH"},
             {"split_percent", 0},
             {"pfh_rate", 7.06}});
  auto a = studio_.invoke("compute_royalties", {{"projectId", pid}});
  ASSERT_TRUE(a.ok) << a.json;
  const auto line = nlohmann::json::parse(a.json)["lines"][0];
  // Two chapters of 1800 s make one hour. The split of 0 plays no part because the party has a
  // voice; hours taken by split would be zero here.
  EXPECT_EQ(line["finished_hours"], 1.0);
  EXPECT_EQ(line["amount"], 7.06);
}

// A name stored before names were checked may hold any control character; the CSV, read back
// by Python, has a space in its place.
TEST_F(RoyaltyStatementFiles, AControlCharacterInAStoredNameBecomesASpace) {
  const std::string pid = studio_.project_id();
  {
    std::lock_guard lk(studio_.state().db_lock);
    // Written by SQL because the upsert command refuses such a name. The length 13 is given
    // because a string built from the bare literal would end at the NUL and store just Ann.
    ASSERT_TRUE(
        studio_.state().db.execute("INSERT INTO royalty_parties (id, project_id, name, contract_type, split_percent) "
                                   "VALUES ('old', ?1, ?2, 'RS', 10)",
                                   {pid, std::string("Ann\0Lee\nTOTAL", 13)}));
  }
  ASSERT_TRUE(studio_.invoke("export_royalty_statement", {{"projectId", pid}}).ok);
  EXPECT_EQ(file("statement.csv").find('\0'), std::string::npos);
  auto rows = read_csv_with_python(folder() / "statement.csv");
  // Header, party and TOTAL: the line feed before the name's own TOTAL must not open a further
  // row.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][0], "Ann Lee TOTAL");
}

// Both commands answer with the database's message for a missing row, compared here with its JSON
// quotes. The export must look up the project before it makes a folder, or the last check would
// find an empty one.
TEST_F(RoyaltyStatementFiles, UnknownProjectWritesNothing) {
  for (const char* command : {"compute_royalties", "export_royalty_statement"}) {
    auto a = studio_.invoke(command, {{"projectId", "no-such-project"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, "\"Query returned no rows\"") << command;
  }
  EXPECT_FALSE(fs::exists(studio_.state().data_dir / "projects" / "no-such-project"));
}

TEST_F(RoyaltyStatementFiles, ComputeAnswersTheReportOfTheStore) {
  const std::string pid = studio_.project_id();
  set_duration(studio_.add_chapter(1, "One", std::nullopt, "A"), 5400);
  set_duration(studio_.add_chapter(2, "Two", std::nullopt, "B"), 1800);
  std::string ann = add_party({{"id", ""}, {"project_id", pid}, {"name", "Ann"}, {"voice_id", "A"},
                               {"contract_type", "PFH"}, {"split_percent", 0}});
  auto a = studio_.invoke("compute_royalties", {{"projectId", pid}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"project_id":")" + pid + R"(","project_title":"Book","total_finished_hours":2.0,"lines":[)" +
                        R"({"party_id":")" + ann +
                        R"(","party_name":"Ann","finished_hours":1.5,"contract_type":"PFH","amount":300.0,)" +
                        R"("notes":"PFH @ $200.00/finished-hour"}]})");
}

}  // namespace
}  // namespace qlm

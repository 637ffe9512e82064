// The evolution report file: a table of texts that must read or be refused, and the text
// it writes.
#include "pronunciation/evolution_report.hpp"

#include <gtest/gtest.h>

namespace qlm {
namespace {

// One valid hypothesis. Its baseline is written as the integer 0, which must be accepted where a
// fraction is also allowed.
constexpr const char* kRow = R"({"hypothesis_id":"h","description":"d","category":"c","baseline_wer":0,"expected_wer":0.5,"test_status":"s"})";

// Only adds the outer braces and checks nothing, so a case can repeat a member or close the object
// early.
std::string report(const std::string& members) { return "{" + members + "}"; }

TEST(EvolutionReportFile, ReadsOrRefusesEachShape) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::string rows = std::string(R"("hypotheses":[)") + kRow + "]";
  // The cycle must be written as an integer that fits 32 signed bits: 2.0 and 1e1 are refused
  // though they are whole, and 2147483648 is one too many while -2147483648 still fits. A known
  // member given twice is refused, but unknown members are ignored, even repeated. The path may be
  // left out of the object form; "applied" may not.
  const Case cases[] = {
      {report(R"("current_cycle":2,"hypotheses":[],"applied":[])"), true},
      {report(R"("current_cycle":2,)" + rows + R"(,"applied":["h"],"path":null,"other":{"any":[1]})"), true},
      {R"([5, [["h","d","c",1,2,"s"]], ["h"], null])", true},
      {R"([5, [], []])", false},  // the array form needs every value, path too
      {report(R"("current_cycle":2.0,"hypotheses":[],"applied":[])"), false},
      {report(R"("current_cycle":1e1,"hypotheses":[],"applied":[])"), false},
      {report(R"("current_cycle":2147483648,"hypotheses":[],"applied":[])"), false},
      {report(R"("current_cycle":-2147483648,"hypotheses":[],"applied":[])"), true},
      {report(R"("current_cycle":1,"current_cycle":1,"hypotheses":[],"applied":[])"), false},
      {report(R"("current_cycle":1,"x":1,"x":2,"hypotheses":[],"applied":[])"), true},
      {report(R"("current_cycle":1,"hypotheses":[{"hypothesis_id":"h","description":"d","category":"c","baseline_wer":0,"expected_wer":0,"test_status":"s","test_status":"t"}],"applied":[])"), false},
      {report(R"("current_cycle":1,"hypotheses":[{"hypothesis_id":"h","description":"d","category":"c","baseline_wer":0,"expected_wer":0}],"applied":[])"), false},
      {report(R"("current_cycle":1,"hypotheses":[],"applied":[3])"), false},
      {report(R"("current_cycle":1,"hypotheses":[],"path":"p")"), false},
      {report(R"("current_cycle":1,"hypotheses":[],"applied":[]} x)"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_evolution_report(c.text).has_value(), c.valid) << c.text;

  // The table only tells whether a text reads; this looks at the values that come out of it.
  auto read = parse_evolution_report(report(R"("current_cycle":2,)" + rows + R"(,"applied":["h"],"path":"p")"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->hypotheses.at(0).baseline_wer, 0.0);
  EXPECT_EQ(read->hypotheses.at(0).expected_wer, 0.5);
  EXPECT_EQ(read->path, "p");
}

TEST(EvolutionReportFile, WritesPrettyTextThatReadsBack) {
  EvolutionReport r;
  r.current_cycle = 4;
  // The quote in the id has to be escaped wherever it is written. JSON has no NaN, so the expected
  // rate has to come out as null.
  r.hypotheses.push_back({"h\"1", "d", "c", 0.1, std::nan(""), "accepted"});
  r.applied = {"h\"1"};
  const std::string text = evolution_report_file_text(r);
  // The text is compared byte by byte: two spaces per level, members in a fixed order, an unset
  // path written as null, and no line end after the last brace.
  EXPECT_EQ(text, "{\n  \"current_cycle\": 4,\n  \"hypotheses\": [\n    {\n      \"hypothesis_id\": \"h\\\"1\",\n"
                  "      \"description\": \"d\",\n      \"category\": \"c\",\n      \"baseline_wer\": 0.1,\n"
                  "      \"expected_wer\": null,\n      \"test_status\": \"accepted\"\n    }\n  ],\n"
                  "  \"applied\": [\n    \"h\\\"1\"\n  ],\n  \"path\": null\n}");
  // The compact form keeps the same members in the same order.
  EXPECT_EQ(serialize_evolution_report(r).dump(),
            R"({"current_cycle":4,"hypotheses":[{"hypothesis_id":"h\"1","description":"d","category":"c","baseline_wer":0.1,"expected_wer":null,"test_status":"accepted"}],"applied":["h\"1"],"path":null})");
}

}  // namespace
}  // namespace qlm

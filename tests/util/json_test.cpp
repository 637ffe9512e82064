#include "util/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "test_support.hpp"

namespace qlm {
namespace {

using test::nested;

// Every reader composes its type refusal through json_type_error; each JSON kind is named
// once here.
TEST(JsonReaders, TypeErrorNamesEveryKind) {
  struct Case {
    const char* json;
    std::string want;
  } cases[] = {
      {"null", "invalid type: null, expected a string"},
      {"true", "invalid type: boolean `true`, expected a string"},
      {"false", "invalid type: boolean `false`, expected a string"},
      {"5", "invalid type: integer `5`, expected a string"},
      {"-7", "invalid type: integer `-7`, expected a string"},
      {"3.5", "invalid type: floating point `3.5`, expected a string"},
      {"2.0", "invalid type: floating point `2.0`, expected a string"},
      {R"("a\"b")", R"(invalid type: string "a\"b", expected a string)"},
      {"[1]", "invalid type: sequence, expected a string"},
      {R"({"k":1})", "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_type_error(nlohmann::json::parse(c.json), "a string"), c.want) << c.json;
  EXPECT_EQ(json_type_error(nlohmann::json::parse("3.5"), "i32"), "invalid type: floating point `3.5`, expected i32");
}

// A text value is repeated up to 80 characters (not bytes), then "…": a megabyte sent in the
// wrong place never comes back in the error.
TEST(JsonReaders, ALongTextIsCutInTheTypeError) {
  std::string accents;
  for (int i = 0; i < 81; ++i) accents += "\u00e9";
  const auto repeated = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string value;
    std::string shown;  // between the quotes
  } cases[] = {
      {std::string(80, 'x'), std::string(80, 'x')},
      {std::string(81, 'x'), std::string(80, 'x') + "\u2026"},
      {std::string(10 << 20, 'x'), std::string(80, 'x') + "\u2026"},
      {accents, repeated("\u00e9", 80) + "\u2026"},
      {repeated("\"", 100), repeated("\\\"", 80) + "\u2026"},
      {std::string(79, 'x') + "\xff\xfe", std::string(79, 'x') + "\ufffd\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_type_error(nlohmann::json(c.value), "a boolean"),
              "invalid type: string \"" + c.shown + "\", expected a boolean")
        << c.value.size();
  }
}

TEST(JsonReaders, DuplicateKeysRefusedWhereChecked) {
  struct Case {
    const char* name;
    std::string text;
    const char* at;  // the member whose object is checked; nullptr: the top-level object
    std::string error;  // empty: parses
  };
  std::vector<Case> cases = {
      {"top-level duplicate", R"({"a":1,"b":2,"a":3})", nullptr, "duplicate field `a`"},
      {"first of two duplicates", R"({"b":1,"a":1,"a":2,"b":2})", nullptr, "duplicate field `a`"},
      {"nested duplicate not checked at the top", R"({"a":{"x":1,"x":2}})", nullptr, ""},
      {"same key in sibling objects", R"([{"a":1},{"a":2}])", nullptr, ""},
      {"inside result", R"({"result":{"ok":true,"ok":false}})", "result", "duplicate field `ok`"},
      {"top-level duplicate outside result", R"({"id":1,"id":2,"result":{}})", "result", ""},
      {"deeper than result", R"({"result":{"x":{"y":1,"y":2}}})", "result", ""},
      {"result that is an array", R"({"result":[{"a":1,"a":2}]})", "result", ""},
      {"unique keys", R"({"a":1,"b":{"a":2}})", nullptr, ""},
      {"parse error", R"({"a":)", nullptr,
       "[json.exception.parse_error.101] parse error at line 1, column 6: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    auto r = c.at ? parse_json_unique_keys(c.text, {c.at}) : parse_json_unique_keys(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().what();
      EXPECT_EQ(*r, nlohmann::json::parse(c.text)) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind(), AppError::Kind::Json) << c.name;
      EXPECT_EQ(r.error().what(), c.error) << c.name;
    }
  }
}

// The depth check runs on raw bytes before any parse: it must count what the parser would
// nest and nothing a string literal merely spells.
TEST(JsonDepth, CountsBracketsOutsideStringsOnly) {
  struct Case {
    const char* name;
    std::string text;
    size_t limit;
    bool within;
  };
  const std::vector<Case> cases = {
      {"flat", R"({"a":1,"b":[1,2]})", 2, true},
      {"at the limit", nested("[", 3, "", "]"), 3, true},
      {"one past the limit", nested("[", 4, "", "]"), 3, false},
      {"objects count too", nested("{\"a\":", 4, "1", "}"), 3, false},
      {"siblings do not add up", "[[[]],[[]],[[]]]", 3, true},
      {"brackets in a string", "[\"" + nested("[{", 50, "", "}]") + "\"]", 3, true},
      {"escaped quote keeps the string open", R"(["\"[[[[[["])", 3, true},
      {"escaped backslash closes the string", R"(["\\",[[[[]]]]])", 3, false},
      {"unmatched closers buy no depth", "]]]]" + nested("[", 4, "", "]"), 3, false},
      {"unclosed text past the limit", nested("[", 4, "", ""), 3, false},
      {"empty", "", 0, true},
      {"default limit reached", nested("[", kMaxJsonDepth, "", "]"), kMaxJsonDepth, true},
      {"default limit passed", nested("[", kMaxJsonDepth + 1, "", "]"), kMaxJsonDepth, false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_depth_within(c.text, c.limit), c.within) << c.name;
  EXPECT_FALSE(json_depth_within(nested("{\"a\":", 100000, "1", "}")));
  EXPECT_EQ(json_too_deep_text(), "nested deeper than 512 levels");
}

TEST(Json, FloatsKeepPointAndNonFiniteIsNull) {
  Json j = Json::object();
  j["whole"] = json_float(90.0);
  j["neg"] = json_float(-23.0);
  j["frac"] = json_float(0.1);
  j["nan"] = json_float(std::nan(""));
  j["inf"] = json_float(std::numeric_limits<double>::infinity());
  j["absent"] = json_float(std::nullopt);
  EXPECT_EQ(json_dump(j), R"({"whole":90.0,"neg":-23.0,"frac":0.1,"nan":null,"inf":null,"absent":null})");
}

TEST(Json, ExponentsAreWrittenShortest) {
  struct Case {
    Json value;
    const char* text;
  } cases[] = {
      {json_float(1e-7), "1e-7"},
      {json_float(-2.5e-10), "-2.5e-10"},
      {json_float(1e20), "1e20"},
      {json_float(1.5e300), "1.5e300"},
      {json_float(0.001), "0.001"},
      {json_float(100.0), "100.0"},
      {Json("1e-07 stays as text"), "\"1e-07 stays as text\""},
      {Json("quote \" then 1e+05"), "\"quote \\\" then 1e+05\""},
      {Json::array({true, false, nullptr, 1e-100}), "[true,false,null,1e-100]"},
      {Json{{"level", 1e20}, {"name", "three"}}, R"({"level":1e20,"name":"three"})"},
      {Json{{"e", 1e5}, {"e1", "e+e-e0"}}, R"({"e":100000.0,"e1":"e+e-e0"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_dump(c.value), c.text);
  EXPECT_EQ(json_pretty(Json{{"wer", 1e-7}}), "{\n  \"wer\": 1e-7\n}");
}

TEST(Json, DeclarationOrderForRecordsSortedForMaps) {
  Json rec = Json::object();
  rec["zeta"] = 1;
  rec["alpha"] = 2;
  EXPECT_EQ(json_dump(rec), R"({"zeta":1,"alpha":2})");
  std::map<std::string, int> m{{"zeta", 1}, {"alpha", 2}};
  EXPECT_EQ(json_dump(json_sorted_map(m)), R"({"alpha":2,"zeta":1})");
}

// Lists of texts kept in a column: written compactly, and read back only when the column
// holds exactly an array of strings; anything else reads as no list at all.
TEST(JsonStringArray, WritesCompactlyAndReadsOnlyArraysOfStrings) {
  EXPECT_EQ(write_json_string_array({}), "[]");
  EXPECT_EQ(write_json_string_array({"a", "say \"hi\""}), R"(["a","say \"hi\""])");
  struct Case {
    std::optional<std::string> column;
    std::vector<std::string> list;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {"[]", {}},
      {"[\"a\",\"b\"]", {"a", "b"}},
      {"null", {}},
      {"\"a\"", {}},
      {"[\"a\",2]", {}},
      {"[\"a\"] x", {}},
      {"[\"a\"", {}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_json_string_array(c.column), c.list) << c.column.value_or("(null)");
  const std::vector<std::string> round = {"one", "", "three \"3\""};
  EXPECT_EQ(read_json_string_array(write_json_string_array(round)), round);
}

}  // namespace
}  // namespace qlm

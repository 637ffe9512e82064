/*
 * Checks how a JSON value is dug out of a model's prose, and which values count as mere dots
 * copied from a prompt.
 */
#include "llm/json_extract.hpp"

#include <gtest/gtest.h>

namespace qlm::llm {
namespace {

struct ExtractCase {
  const char* name;
  std::string text;
  const char* expected;  // compact JSON, or nullptr for "no JSON"
};

TEST(ExtractJsonValue, FindsTheAnswerInsideProse) {
  // Text that is JSON as a whole is taken as it is, even a bare string or number. Otherwise the
  // last valid object or array wins. A valid value is passed over as one unit, so the inner
  // {"b":[1]} does not replace its parent, but a broken outer bracket still lets the [1, 2] inside
  // it be found.
  const std::vector<ExtractCase> cases = {
      {"whole object with white space", "  \n{\"a\": 1}\n ", R"({"a":1})"},
      {"whole bare string", "\"just text\"", R"("just text")"},
      {"whole number", " 42 ", "42"},
      {"unicode spaces around a whole value", "\xC2\xA0{\"a\":1}\xE3\x80\x80", R"({"a":1})"},
      {"prose around one object", "Sure! Here you go: {\"a\": [1, 2]} Hope it helps.", R"({"a":[1,2]})"},
      {"two objects: the last wins", "first {\"a\":1} then {\"b\":2} end", R"({"b":2})"},
      {"fenced object: inner brackets not revisited", "```json\n{\"a\": {\"b\": [1]}}\n```\nnote [x]", R"({"a":{"b":[1]}})"},
      {"broken outer, valid inner array", "{ broken [1, 2] tail", "[1,2]"},
      {"brackets inside strings", "ok {\"s\": \"a } ] in text\", \"t\": \"{\"} bye", R"({"s":"a } ] in text","t":"{"})"},
      {"escaped quote inside a string", R"(x {"s": "say \"}\" now"} y)", R"({"s":"say \"}\" now"})"},
      {"array after an object", "{\"a\":1} and [true]", "[true]"},
      {"closing brackets only", "nothing } here ] at all", nullptr},
      {"empty", "", nullptr},
      {"prose only", "I cannot help with that.", nullptr},
      {"unclosed object", "{\"a\": 1", nullptr},
  };
  for (const auto& c : cases) {
    auto got = extract_json_value(c.text);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->dump(), c.expected) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().what(), "no JSON in LLM output") << c.name;
    }
  }
}

TEST(ExtractJsonValue, KeepsTheModelsKeyOrder) {
  auto got = extract_json_value("{\"zeta\":1,\"alpha\":2}");
  ASSERT_TRUE(got);
  // Sorted members would put "alpha" first and fail here.
  EXPECT_EQ(got->dump(), R"({"zeta":1,"alpha":2})");
}

TEST(IsPlaceholderValue, DotsAndEllipsesAnywhere) {
  // After trimming, the string must hold at least one dot or ellipsis character and nothing else,
  // so ". ." fails on its inner space. Values are searched at any depth, but member names are not:
  // {"...":"real"} is no placeholder.
  const std::vector<std::pair<Json, bool>> cases = {
      {"...", true},
      {"\xE2\x80\xA6", true},
      {".", true},
      {"  ...  ", true},
      {"..\xE2\x80\xA6.", true},
      {"", false},
      {"   ", false},
      {". .", false},
      {"a...", false},
      {"Chapter 1", false},
      {Json::parse(R"({"segments":[{"text":"real"},{"text":"…"}]})"), true},
      {Json::parse(R"([[["..."]]])"), true},
      {Json::parse(R"({"...":"real"})"), false},
      {Json::parse(R"({"a":1,"b":null,"c":true})"), false},
      {42, false},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(is_placeholder_value(value), expected) << value.dump();
}

}  // namespace
}  // namespace qlm::llm

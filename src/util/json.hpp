#pragma once
// JSON as the studio writes it: snake_case keys in declaration order (ordered_json),
// maps with sorted keys, floats in their shortest round-trip form keeping ".0",
// and null for an absent or non-finite value.
#include <cmath>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.hpp"

namespace qlm {

using Json = nlohmann::ordered_json;

// null when absent or not finite, else the number (written shortest, 90.0 keeps ".0").
inline Json json_float(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}
inline Json json_float(double v) { return json_float(std::optional<double>(v)); }

template <typename T>
Json json_opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  return Json(*v);
}

// A map written as an object with its keys in sorted order.
template <typename V>
Json json_sorted_map(const std::map<std::string, V>& m) {
  Json out = Json::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

// Numbers of a dumped JSON text with their exponents written shortest: "1e-07" becomes
// "1e-7" and "1e+20" becomes "1e20" (strings are left alone).
std::string shortest_exponents(std::string text);

// Compact text, invalid UTF-8 replaced rather than thrown on; exponents written shortest.
inline std::string json_dump(const Json& j) {
  return shortest_exponents(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}
inline std::string json_pretty(const Json& j) {
  return shortest_exponents(j.dump(2, ' ', false, Json::error_handler_t::replace));
}

// The most characters of a text value an error message repeats.
inline constexpr size_t kEchoedChars = 80;

// How a JSON value is named in the readers' messages: "null", "string \"x\"",
// "integer `5`", "floating point `1.5`", "sequence", "map", ...; a text longer than
// kEchoedChars characters shows its first kEchoedChars and "…" before the closing quote.
std::string describe_json_value(const nlohmann::json& v);

// The readers' one type-error text: "invalid type: <describe_json_value(v)>, expected <expected>",
// e.g. "invalid type: null, expected a string" or "invalid type: floating point `3.5`, expected i32".
std::string json_type_error(const nlohmann::json& v, std::string_view expected);

// The deepest nesting of arrays and objects accepted in a JSON text from outside. Copying,
// comparing or writing a value recurses once per level, so a body nested far deeper would
// end the program on a stack overflow instead of being refused.
inline constexpr size_t kMaxJsonDepth = 512;

// True when no array or object in `text` opens more than `max_depth` levels deep. One pass
// over the bytes without parsing: brackets inside string literals (escapes honoured) do not
// count, and nothing is said about whether the text is valid JSON. Stops at the first
// bracket past the limit.
bool json_depth_within(std::string_view text, size_t max_depth = kMaxJsonDepth);

// The refusal text for a text that json_depth_within refused: "nested deeper than 512 levels".
std::string json_too_deep_text();

// Parses `text` as nlohmann::json::parse does, but refuses a key named twice in the checked
// objects, which the parsed value could no longer show (nlohmann keeps the last one).
// `at` names the checked objects by the member chain leading to them from the top-level
// value: {} checks the top-level object's own keys, {"result"} those of the object under
// its "result" member; deeper objects are not checked. Fails with Json: the parser's
// message, or "duplicate field `<key>`" for the first repeated key.
Result<nlohmann::json> parse_json_unique_keys(std::string_view text, std::initializer_list<std::string_view> at = {});

// Parses `text` refusing a key named twice in any object at any depth, and text nested
// deeper than kMaxJsonDepth. For documents read back whole, where a repeated member anywhere
// means the file was not written by us. Fails with Json: the parser's message,
// "duplicate field `<key>`" or json_too_deep_text().
Result<nlohmann::json> parse_json_strict(std::string_view text);

// A list of texts as a compact JSON array ("[]" when empty). Never fails.
std::string write_json_string_array(const std::vector<std::string>& list);
// A JSON list of texts from a column: anything but an array of strings (null, bad JSON,
// trailing bytes, a number among them) reads as an empty list.
std::vector<std::string> read_json_string_array(const std::optional<std::string>& text);

}  // namespace qlm

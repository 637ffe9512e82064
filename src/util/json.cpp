/*
 * Turns JSON values into error wording, tidies dumped text, and parses text under rules the
 * library does not enforce itself: no repeated keys and a nesting limit. The two text scans, for
 * exponents and for depth, walk raw bytes and track whether they are inside a string literal, so
 * they need no parsed value. Both key-checking parsers share one callback-driven helper. The
 * strict one scans the depth first, so over-nested text is refused before a value is built. Parse
 * failures come back as Json errors, except in the string-array reader, which answers an empty
 * list.
 */
#include "util/json.hpp"

#include <cctype>

#include <set>
#include <vector>

#include "util/utf8_text.hpp"

namespace qlm {

std::string describe_json_value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case T::string: {
      // At most kEchoedChars characters of the value, then "…" inside the quotes.
      const std::string& text = v.get_ref<const std::string&>();
      // `cut` advances by whole characters, so the shortened text never ends inside a multi-byte
      // one. A text of exactly kEchoedChars characters leaves `cut` at the end and is shown whole.
      size_t cut = 0;
      for (size_t chars = 0; cut < text.size() && chars < kEchoedChars; ++chars) (void)next_char(text, cut);
      // The replace handler matters because dump throws on invalid UTF-8 by default, which would
      // lose the message being built.
      if (cut >= text.size()) return "string " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      std::string head = nlohmann::json(text.substr(0, cut)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      // The dumped text ends with its closing quote, so inserting at size() - 1 puts the ellipsis
      // inside the quotes.
      head.insert(head.size() - 1, "\u2026");
      return "string " + head;
    }
    case T::number_integer:
    case T::number_unsigned: return "integer `" + v.dump() + "`";
    case T::number_float: return "floating point `" + v.dump() + "`";
    case T::array: return "sequence";
    case T::object: return "map";
    default: return "value";
  }
}

std::string json_type_error(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

namespace {

// Whether the text holds an "e" after a digit followed by a sign or a zero: only such an
// exponent can be written shorter. Keys and words hold many an "e"; numbers rarely one.
bool may_shorten_exponent(std::string_view text) {
  // Both neighbours of `i` are read, hence the bounds. A match inside a string merely triggers the
  // full pass, which leaves strings alone.
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if ((text[i] | 0x20) != 'e') continue;
    const char next = text[i + 1];
    if (text[i - 1] >= '0' && text[i - 1] <= '9' && (next == '+' || next == '-' || next == '0')) return true;
  }
  return false;
}

}  // namespace

std::string shortest_exponents(std::string text) {
  if (!may_shorten_exponent(text)) return text;
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out += c;
    if (in_string) {
      if (c == '\\' && i + 1 < text.size()) {
        // Copying the escaped character here keeps an escaped quote from ending the string early.
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    // Outside strings an "e" after a digit can only be a number's exponent.
    if ((c != 'e' && c != 'E') || i == 0 || !(std::isdigit(static_cast<unsigned char>(text[i - 1])) != 0)) continue;
    // `j` skips a plus sign and leading zeros but stops at the last digit, so "1e00" becomes "1e0"
    // rather than losing its exponent. For "1e-07" the minus is copied and the 0 skipped.
    size_t j = i + 1;
    if (j < text.size() && text[j] == '-') out += text[j++];
    else if (j < text.size() && text[j] == '+') ++j;
    while (j + 1 < text.size() && text[j] == '0' && std::isdigit(static_cast<unsigned char>(text[j + 1])) != 0) ++j;
    // The loop's own increment then lands on the first digit to keep.
    i = j - 1;
  }
  return out;
}

namespace {

// Parses `text` refusing a key named twice in the objects it checks: every object when
// `every_object`, else the objects `path` leads to (see parse_json_unique_keys).
Result<nlohmann::json> parse_refusing_repeated_keys(std::string_view text, bool every_object,
                                                    const std::vector<std::string_view>& path) {
  using E = nlohmann::json::parse_event_t;
  constexpr size_t kOffPath = static_cast<size_t>(-1);
  struct Frame {
    bool is_object;
    size_t matched;  // how many names of `path` lead here, or kOffPath
    std::set<std::string> keys;
    std::string last_key;
  };
  // One frame per open container, innermost last. The parser drops the earlier of two equal keys,
  // so repeats have to be caught while its events arrive.
  std::vector<Frame> stack;
  std::optional<std::string> duplicate;
  auto on_event = [&](int, E event, nlohmann::json& parsed) {
    switch (event) {
      case E::object_start:
      case E::array_start: {
        size_t matched = 0;
        if (!stack.empty()) {
          const Frame& parent = stack.back();
          // With path {"result"}, the top-level frame has matched 0 and the object under "result"
          // gets 1, the path's size, so its keys are checked. Anything inside an array is off the
          // path, since an array has no member names to follow.
          bool follows = parent.is_object && parent.matched != kOffPath && parent.matched < path.size() &&
                         parent.last_key == path[parent.matched];
          matched = follows ? parent.matched + 1 : kOffPath;
        }
        stack.push_back({event == E::object_start, matched, {}, {}});
        break;
      }
      case E::object_end:
      case E::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case E::key:
        if (!stack.empty() && stack.back().is_object) {
          Frame& f = stack.back();
          std::string k = parsed.get<std::string>();
          const bool checked = every_object || f.matched == path.size();
          if (checked && !f.keys.insert(k).second && !duplicate) duplicate = k;
          // Recorded even for unchecked objects, because the next container to open compares it
          // with the path.
          f.last_key = std::move(k);
        }
        break;
      default: break;
    }
    // Returning true keeps every value; the callback only observes.
    return true;
  };
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(text.begin(), text.end(), on_event);
  } catch (const nlohmann::json::exception& e) {
    return fail(AppError::json(e.what()));
  }
  // Reported only after the whole text has parsed, so a syntax error after a repeated key takes
  // precedence.
  if (duplicate) return fail(AppError::json("duplicate field `" + *duplicate + "`"));
  return parsed;
}

}  // namespace

Result<nlohmann::json> parse_json_unique_keys(std::string_view text, std::initializer_list<std::string_view> at) {
  return parse_refusing_repeated_keys(text, false, std::vector<std::string_view>(at));
}

Result<nlohmann::json> parse_json_strict(std::string_view text) {
  if (!json_depth_within(text)) return fail(AppError::json(json_too_deep_text()));
  return parse_refusing_repeated_keys(text, true, {});
}

bool json_depth_within(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included, never ends the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        // With max_depth 2, "[[1]]" passes and "[[[" stops at its third bracket.
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // An unmatched closer is the parser's to refuse; counting it would wrap the depth.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

// Names the default limit, so it suits only checks made without another max_depth.
std::string json_too_deep_text() { return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

std::string write_json_string_array(const std::vector<std::string>& list) {
  Json a = Json::array();
  for (const auto& s : list) a.push_back(s);
  return json_dump(a);
}

std::vector<std::string> read_json_string_array(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  // With exceptions off, malformed text yields a discarded value, which is not an array and so
  // takes the same exit as a wrong type.
  auto v = nlohmann::json::parse(*text, nullptr, false);
  if (!v.is_array()) return {};
  for (const auto& item : v) {
    // One wrong element empties the whole result: ["a",1] gives no entries, not just "a".
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace qlm

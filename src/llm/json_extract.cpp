/*
 * Pulls one JSON value out of free text and recognises values that hold placeholder dots. The text
 * is first parsed whole; failing that, a bracket count proposes slices and the parser judges each
 * one. The placeholder test then walks a parsed value recursively.
 */
#include "llm/json_extract.hpp"

#include <optional>

#include "util/unicode_text.hpp"

namespace qlm::llm {
namespace {

std::optional<Json> parse_whole(std::string_view text) {
  try {
    // With exceptions turned off, a syntax error comes back as a discarded value.
    Json v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Where a JSON value opening at `start` would end: one past the bracket that closes it,
// skipping brackets inside strings. When a valid value starts there it ends exactly here,
// so parsing just that slice decides whether one does.
size_t closing_bracket_end(std::string_view text, size_t start) {
  int depth = 0;
  bool in_string = false;
  for (size_t j = start; j < text.size(); ++j) {
    char c = text[j];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string.
      if (c == '\\') ++j;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '{':
      case '[': ++depth; break;
      case '}':
      case ']':
        // Both bracket kinds share one counter, so {] also ends here; the parser then rejects that
        // slice.
        if (--depth == 0) return j + 1;
        break;
      default: break;
    }
  }
  return std::string_view::npos;
}

bool is_placeholder_text(std::string_view s) {
  std::string_view t = unicode_trim(s);
  // Without this test, empty text would pass the loop below and count as a placeholder.
  if (t.empty()) return false;
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] == '.') {
      ++i;
    } else if (t.substr(i, 3) == kEllipsis) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<Json> extract_json_value(std::string_view text) {
  std::string_view trimmed = unicode_trim(text);
  if (!trimmed.empty()) {
    if (auto whole = parse_whole(trimmed)) return std::move(*whole);
  }
  std::optional<Json> candidate;
  size_t i = 0;
  while ((i = text.find_first_of("{[", i)) != std::string_view::npos) {
    size_t end = closing_bracket_end(text, i);
    if (end != std::string_view::npos) {
      if (auto v = parse_whole(text.substr(i, end - i))) {
        // A later value replaces an earlier one: {"a":1} followed by [2] yields [2].
        candidate = std::move(*v);
        i = end;
        continue;
      }
    }
    // Nothing valid opens here, but something nested may: {x [1]} yields [1].
    ++i;
  }
  if (!candidate) return fail("no JSON in LLM output");
  return std::move(*candidate);
}

bool is_placeholder_value(const Json& value) {
  if (value.is_string()) return is_placeholder_text(value.get_ref<const std::string&>());
  if (value.is_array() || value.is_object()) {
    for (const auto& item : value) {
      if (is_placeholder_value(item)) return true;
    }
  }
  return false;
}

}  // namespace qlm::llm

#pragma once
// Reading the JSON a language model answered, which often comes wrapped in prose or
// fences, and spotting answers that merely echo the prompt's "..." placeholders.
#include <string_view>

#include "util/error.hpp"
#include "util/json.hpp"

namespace qlm::llm {

// The whole text when, trimmed, it is one JSON value (a bare string or number included);
// otherwise the last complete top-level object or array found by scanning from the start
// (a value found is skipped whole, so its inner brackets are not candidates).
// Fails with "no JSON in LLM output".
Result<Json> extract_json_value(std::string_view text);

// True when a string anywhere in the value (any depth; object keys not examined) is,
// trimmed, non-empty and made only of "." and "…".
bool is_placeholder_value(const Json& value);

}  // namespace qlm::llm

#pragma once
// What counts as a book title and as a person's name when the readers settle a book's
// title and author, and how several author names become one text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/regex.hpp"

namespace qlm {

// The person-name pattern, matched against a whole text: an optional honorific (Dr, Prof,
// Mr, Mrs, Ms, with or without a full stop) and two to four words that each begin with an
// upper-case letter and go on with letters, apostrophes, full stops or hyphens.
// Compiled once per process; shared by every reader.
const Regex& person_name_regex();
bool is_person_name(std::string_view text);

// True when the trimmed title is not empty, has at least 3 alphabetic characters, does
// not end in ".indd" or ".docx" (any case), is not "untitled" (any case) and has no "_".
bool is_usable_title(std::string_view title);

// No names: nothing; one: unchanged; more: "A, B and C" (no comma before "and").
std::optional<std::string> join_author_names(const std::vector<std::string>& names);

}  // namespace qlm

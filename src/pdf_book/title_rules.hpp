#pragma once
// What counts as a book title and as a person's name when a title page is read, and how several
// author names become one text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qlm::pdf_book {

// Two to four capitalised words, optionally after Dr, Prof, Mr, Mrs or Ms, matched against the
// whole text ('Jane Q Doe', 'Dr. Jane Doe', 'Mary-Ann O’Neil').
bool is_person_name(std::string_view text);

// Trimmed: not empty, 3+ letters, no ".indd"/".docx" ending, not "untitled", no "_".
bool is_usable_title(std::string_view title);

// None: nothing; one: itself; more: "A, B and C".
std::optional<std::string> join_author_names(const std::vector<std::string>& names);

}  // namespace qlm::pdf_book

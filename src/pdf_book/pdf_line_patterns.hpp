#pragma once
// The fixed patterns that judge a line of extracted PDF text: web addresses, program code,
// code punctuation and figure captions, with the code score built from them. Each pattern is
// compiled once per process on first use (thread-safe) and shared read-only.
#include <string_view>

#include "util/regex.hpp"

namespace qlm::pdf_book {

const Regex& pdf_url_regex_init();
const Regex& code_line_regex_init();
const Regex& code_punctuation_regex_init();
const Regex& figure_caption_regex_init();

// True for the 22 characters that count towards a line's share of code characters.
bool is_code_symbol(char32_t cp);

// How much a line looks like program code, 0 to 4: 2 or more is code. Web addresses are read
// as the word "link" first; prose (6+ words, 3+ common words) loses 3 unless it opens like code.
unsigned pdf_line_score(std::string_view line);

// True when the trimmed line opens like a figure, table or listing caption.
bool is_caption_line(std::string_view line);

}  // namespace qlm::pdf_book

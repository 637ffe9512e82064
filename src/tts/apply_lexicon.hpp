#pragma once
// Replacing words of a narration text by their spoken forms (the pronunciation lexicon).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qlm {

// (word, spoken form) pairs, as stored.
using LexiconPairs = std::vector<std::pair<std::string, std::string>>;

// Each listed word replaced by its spoken form: matched case-insensitively as a whole
// word (the characters beside a match are not letters, digits, ', - or U+2019), longest
// words first (ties by lower-cased form), text already replaced never matched again.
// Pairs with a blank word or spoken form, or a spoken form equal to the word ignoring
// ASCII case, are left out. Never fails.
std::string apply_lexicon(std::string_view text, const LexiconPairs& lexicon);

}  // namespace qlm

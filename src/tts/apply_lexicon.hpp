#pragma once
// Rewriting a text by (pattern, replacement) pairs, whole words only: the pronunciation
// lexicon applied for narration (word -> spoken form) and, reversed, for comparing what
// recognition heard with the manuscript (spoken form -> word).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qlm {

// (word, spoken form) pairs, as stored.
using LexiconPairs = std::vector<std::pair<std::string, std::string>>;

// Every occurrence of a pattern, matched without regard to case as a whole word (the
// characters beside it are not letters, digits, ', - or U+2019), replaced by its
// replacement; longer patterns first (equal lengths by lower-cased pattern, then as
// given), text already replaced never matched again. A replacement that is pure ASCII
// with a capital takes the case of the replaced text (each space-separated part
// lower-cased, capitalised when the replaced text starts upper-case); any other is
// inserted as stored. Pairs with a blank side, or whose trimmed sides differ only in
// ASCII case, are left out. Never fails.
std::string apply_lexicon(std::string_view text, const LexiconPairs& pairs);

}  // namespace qlm

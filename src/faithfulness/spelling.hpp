#pragma once
// British and American spellings of one word made one comparison word: the recogniser
// writes "harbor" where a British book has "harbour". Both sides of a comparison pass
// through the same fold, so a word is folded only where no other word takes its form:
// "our", "four", "tour" and "hour" stay as they are, "filled" never becomes "filed".
#include <string>
#include <string_view>

namespace qlm::faithfulness {

// The American form of one lower-case comparison word (a possessive "'s" kept):
//   - an explicit table of irregular words and their inflections (grey, tyre, cheque,
//     programme, defence, aluminium, jewellery, manoeuvre, paediatric, enrolment, ...);
//   - -our words from a list of roots (colour, harbour, honour, neighbour, ...), with
//     their endings and prefixes ("discoloured", "honourable", "favourite");
//   - -re words from a list of roots (centre, metre, litre, theatre, fibre, ...): "centres",
//     "centred", "centring";
//   - -ise, -isation, -iser and -yse endings after a stem of at least three letters
//     ("realised", "organisation", "analyse"; "rise", "prise" and "wise" keep theirs);
//   - a doubled l before -ed, -ing, -er, -or and -ous after a, e, o or u and a stem of at
//     least three letters ("travelled", "counsellor", "marvellous"; -il words such as
//     "pencilled" are in the table, so "refilled" never meets "refiled");
//   - -ogue endings after a stem of at least three letters ("catalogue", "dialogues").
// Anything else, words with letters outside ASCII included, comes back unchanged. Forms
// that were already American fold to themselves, so the fold may run on either side.
std::string fold_spelling(std::string_view word);

}  // namespace qlm::faithfulness

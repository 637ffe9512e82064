/*
 * Rewrites British spellings of lower-case English words as American ones, so that both spellings
 * meet in one form. A possessive ending is set aside, then the word goes through the table and the
 * -re, -ogue, -ise, -our and double-l rules in that order. The first one that applies decides,
 * except that the -ise result is still passed to the -our rule. The result need not be a real
 * spelling ("promise" gives "promize"), so it suits comparing two folded words and not showing
 * text to a reader.
 */
#include "faithfulness/spelling.hpp"

#include <iterator>
#include <optional>
#include <unordered_map>
#include <utility>

namespace qlm::faithfulness {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Words no rule reaches, each with the inflections a book writes. Checked first, so a word
// here is never touched by the rules below.
constexpr Pair kTable[] = {
    // grey
    {"grey", "gray"},
    {"greys", "grays"},
    {"greyed", "grayed"},
    {"greying", "graying"},
    {"greyer", "grayer"},
    {"greyest", "grayest"},
    {"greyish", "grayish"},
    {"greyness", "grayness"},
    // -ce where American writes -se
    {"defence", "defense"},
    {"defences", "defenses"},
    {"defenceless", "defenseless"},
    {"offence", "offense"},
    {"offences", "offenses"},
    {"pretence", "pretense"},
    {"pretences", "pretenses"},
    {"licence", "license"},
    {"licences", "licenses"},
    {"practise", "practice"},
    {"practises", "practices"},
    {"practised", "practiced"},
    {"practising", "practicing"},
    // single l where American doubles it, and -il words that double it where American does not
    {"enrol", "enroll"},
    {"enrols", "enrolls"},
    {"enrolment", "enrollment"},
    {"enrolments", "enrollments"},
    {"fulfil", "fulfill"},
    {"fulfils", "fulfills"},
    {"fulfilment", "fulfillment"},
    {"instil", "instill"},
    {"instils", "instills"},
    {"distil", "distill"},
    {"distils", "distills"},
    {"instalment", "installment"},
    {"instalments", "installments"},
    {"skilful", "skillful"},
    {"skilfully", "skillfully"},
    {"wilful", "willful"},
    {"wilfully", "willfully"},
    {"appal", "appall"},
    {"appals", "appalls"},
    {"enthral", "enthrall"},
    {"enthrals", "enthralls"},
    {"pencilled", "penciled"},
    {"pencilling", "penciling"},
    {"stencilled", "stenciled"},
    {"stencilling", "stenciling"},
    {"imperilled", "imperiled"},
    {"imperilling", "imperiling"},
    {"perilled", "periled"},
    {"perilling", "periling"},
    {"devilled", "deviled"},
    {"devilling", "deviling"},
    {"bedevilled", "bedeviled"},
    {"bedevilling", "bedeviling"},
    {"cavilled", "caviled"},
    {"cavilling", "caviling"},
    {"councillor", "councilor"},
    {"councillors", "councilors"},
    {"tranquillity", "tranquility"},
    {"fuelled", "fueled"},
    {"fuelling", "fueling"},
    {"dialled", "dialed"},
    {"dialling", "dialing"},
    {"duelled", "dueled"},
    {"duelling", "dueling"},
    {"jewellery", "jewelry"},
    {"woollen", "woolen"},
    {"woollens", "woolens"},
    // ae and oe
    {"anaemia", "anemia"},
    {"anaemic", "anemic"},
    {"anaesthetic", "anesthetic"},
    {"anaesthetics", "anesthetics"},
    {"anaesthesia", "anesthesia"},
    {"anaesthetist", "anesthetist"},
    {"encyclopaedia", "encyclopedia"},
    {"encyclopaedias", "encyclopedias"},
    {"haemoglobin", "hemoglobin"},
    {"haemorrhage", "hemorrhage"},
    {"leukaemia", "leukemia"},
    {"paediatric", "pediatric"},
    {"paediatrician", "pediatrician"},
    {"orthopaedic", "orthopedic"},
    {"mediaeval", "medieval"},
    {"palaeontology", "paleontology"},
    {"foetus", "fetus"},
    {"foetal", "fetal"},
    {"oesophagus", "esophagus"},
    {"oestrogen", "estrogen"},
    {"diarrhoea", "diarrhea"},
    {"gynaecology", "gynecology"},
    {"caesarean", "cesarean"},
    {"homoeopathy", "homeopathy"},
    {"manoeuvre", "maneuver"},
    {"manoeuvres", "maneuvers"},
    {"manoeuvred", "maneuvered"},
    {"manoeuvring", "maneuvering"},
    {"manoeuvrable", "maneuverable"},
    {"outmanoeuvre", "outmaneuver"},
    {"outmanoeuvred", "outmaneuvered"},
    // single words
    {"aluminium", "aluminum"},
    {"aeroplane", "airplane"},
    {"aeroplanes", "airplanes"},
    {"ageing", "aging"},
    {"judgement", "judgment"},
    {"judgements", "judgments"},
    {"acknowledgement", "acknowledgment"},
    {"acknowledgements", "acknowledgments"},
    {"artefact", "artifact"},
    {"artefacts", "artifacts"},
    {"cheque", "check"},
    {"cheques", "checks"},
    {"chequebook", "checkbook"},
    {"cosy", "cozy"},
    {"cosier", "cozier"},
    {"cosiest", "coziest"},
    {"cosily", "cozily"},
    {"cosiness", "coziness"},
    {"doughnut", "donut"},
    {"doughnuts", "donuts"},
    {"draught", "draft"},
    {"draughts", "drafts"},
    {"draughty", "drafty"},
    {"draughtsman", "draftsman"},
    {"gaol", "jail"},
    {"gaols", "jails"},
    {"gaoler", "jailer"},
    {"kerb", "curb"},
    {"kerbs", "curbs"},
    {"mould", "mold"},
    {"moulds", "molds"},
    {"moulded", "molded"},
    {"moulding", "molding"},
    {"mouldings", "moldings"},
    {"mouldy", "moldy"},
    {"moult", "molt"},
    {"moults", "molts"},
    {"moulted", "molted"},
    {"moulting", "molting"},
    {"smoulder", "smolder"},
    {"smoulders", "smolders"},
    {"smouldered", "smoldered"},
    {"smouldering", "smoldering"},
    {"plough", "plow"},
    {"ploughs", "plows"},
    {"ploughed", "plowed"},
    {"ploughing", "plowing"},
    {"ploughman", "plowman"},
    {"programme", "program"},
    {"programmes", "programs"},
    {"pyjamas", "pajamas"},
    {"pyjama", "pajama"},
    {"sceptic", "skeptic"},
    {"sceptics", "skeptics"},
    {"sceptical", "skeptical"},
    {"sceptically", "skeptically"},
    {"scepticism", "skepticism"},
    {"storey", "story"},
    {"storeys", "stories"},
    {"tyre", "tire"},
    {"tyres", "tires"},
    {"moustache", "mustache"},
    {"moustaches", "mustaches"},
    {"sulphur", "sulfur"},
    {"sulphuric", "sulfuric"},
    {"yoghurt", "yogurt"},
    {"mollusc", "mollusk"},
    {"molluscs", "mollusks"},
    {"waggon", "wagon"},
    {"waggons", "wagons"},
    {"liquorice", "licorice"},
    {"pedlar", "peddler"},
    {"pedlars", "peddlers"},
    {"carburettor", "carburetor"},
    {"cypher", "cipher"},
    {"syphon", "siphon"},
    {"annexe", "annex"},
    {"axe", "ax"},
    {"disc", "disk"},
    {"discs", "disks"},
    {"kilogramme", "kilogram"},
    {"gramme", "gram"},
};

// -our words: a word ending in one of these (after its ending is taken off) writes -or.
constexpr std::string_view kOurRoots[] = {
    "ardour",    "armour",    "arbour", "behaviour", "candour", "clamour", "clangour", "colour",  "demeanour",
    "dolour",    "endeavour", "favour", "fervour",   "flavour", "glamour", "harbour",  "honour",  "humour",
    "labour",    "neighbour", "odour",  "parlour",   "rancour", "rigour",  "rumour",   "saviour", "savour",
    "splendour", "succour",   "tumour", "valour",    "vapour",  "vigour"};

// The endings are spelled with z because words arrive after the -ise fold. The empty last entry
// lets the bare root match.
constexpr std::string_view kOurEndings[] = {"izations", "ization", "itism", "fully", "ably", "able", "hoods",
                                            "hood",     "less",    "ists",  "ites",  "izes", "ized", "izer",
                                            "izing",    "ize",     "ful",   "ing",   "ism",  "ist",  "ite",
                                            "ers",      "ed",      "er",    "s",     "y",    ""};

// -re words that American writes -er.
constexpr std::string_view kReRoots[] = {"accoutre", "calibre",     "centre",  "fibre",     "goitre",  "litre",
                                         "lustre",   "meagre",      "metre",   "mitre",     "nitre",   "ochre",
                                         "philtre",  "reconnoitre", "sabre",   "saltpetre", "sceptre", "sepulchre",
                                         "sombre",   "spectre",     "theatre", "titre"};

// None of these endings is the tail of another, so at most one fits a word and their order does
// not matter. The same holds for the double-l and -ogue lists.
constexpr Pair kIseEndings[] = {
    {"isations", "izations"}, {"isation", "ization"}, {"isers", "izers"},   {"iser", "izer"}, {"ising", "izing"},
    {"ised", "ized"},         {"ises", "izes"},       {"isable", "izable"}, {"ise", "ize"},   {"ysers", "yzers"},
    {"yser", "yzer"},         {"ysing", "yzing"},     {"ysed", "yzed"},     {"yses", "yzes"}, {"yse", "yze"}};

// Endings before which British spelling doubles a final l, as in "travelled" or "marvellous".
constexpr std::string_view kDoubleLEndings[] = {"ously", "ous", "ing", "ers", "ors", "ed", "er", "or"};

// The u goes together with the e or i after it where American drops both, but -ed and -ing keep
// their own vowel: "catalogued" gives "cataloged".
constexpr Pair kOgueEndings[] = {{"oguing", "oging"}, {"ogued", "oged"}, {"ogues", "ogs"}, {"ogue", "og"}};

// Letters that must remain before an -ise or -ogue ending. It keeps short words whole: "rise"
// would leave "r" and "noise" only "no", so neither changes.
constexpr size_t kMinStem = 3;

// Built on the first call and kept. Keys and values are views of string literals, which live as
// long as the program, so the map owns no text; entries made from temporary strings would dangle.
const std::unordered_map<std::string_view, std::string_view>& table() {
  static const std::unordered_map<std::string_view, std::string_view> map(std::begin(kTable), std::end(kTable));
  return map;
}

// Capitals, digits, apostrophes and the bytes of accented letters all make this false, as does an
// empty word. Callers must lower-case a word first if it is to be folded.
bool ascii_lower_word(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w)
    if (c < 'a' || c > 'z') return false;
  return true;
}

// Tests the tail only, so compounds follow their root: "discolour" through "colour", "kilometre"
// through "metre". A new root therefore also reaches every longer word that ends in it.
bool ends_with_any_root(std::string_view base, const auto& roots) {
  for (std::string_view r : roots)
    if (base.ends_with(r)) return true;
  return false;
}

// "realised" ends in "ised" and leaves "real", giving "realized". When nothing fits the word
// itself comes back, and the caller tells a change by comparing the two.
std::string fold_ise(std::string_view w) {
  for (const auto& [british, american] : kIseEndings)
    if (w.ends_with(british) && w.size() - british.size() >= kMinStem)
      return std::string(w.substr(0, w.size() - british.size())) + std::string(american);
  return std::string(w);
}

// The -our fold of a word (already through the -ise fold), or nothing.
std::optional<std::string> fold_our(std::string_view w) {
  // An ending that fits the word but leaves no known root is passed over and the next one tried.
  // "honourable" loses "able", "honour" is a root, and "hon" + "or" + "able" results. Words such
  // as "hour" and "four" stay, since they end in no listed root.
  for (std::string_view ending : kOurEndings) {
    if (!w.ends_with(ending)) continue;
    const std::string_view base = w.substr(0, w.size() - ending.size());
    if (base.ends_with("our") && ends_with_any_root(base, kOurRoots))
      return std::string(base.substr(0, base.size() - 3)) + "or" + std::string(ending);
  }
  return std::nullopt;
}

std::optional<std::string> fold_re(std::string_view w) {
  // The ending comes off before the root test: "centres" leaves "centre" and gives "cent" + "er" +
  // "s". A "d" goes back as "ed", because the e it leaned on has moved in front of the r.
  for (std::string_view ending : {std::string_view("s"), std::string_view("d"), std::string_view("")}) {
    if (!w.ends_with(ending)) continue;
    const std::string_view base = w.substr(0, w.size() - ending.size());
    if (ends_with_any_root(base, kReRoots))  // "centred" is "centered"
      return std::string(base.substr(0, base.size() - 2)) + "er" + (ending == "d" ? "ed" : std::string(ending));
  }
  // "centring": the root without its final e, then -ing.
  if (w.ends_with("ring")) {
    // Only "ing" is cut although "ring" was tested, so the r stays to be compared with the root;
    // "centr" then drops it and "cent" + "ering" follows.
    const std::string_view base = w.substr(0, w.size() - 3);  // "centr"
    for (std::string_view r : kReRoots)
      if (base.ends_with(r.substr(0, r.size() - 1))) return std::string(base.substr(0, base.size() - 1)) + "ering";
  }
  return std::nullopt;
}

// Drops one l of a doubled pair before an ending: "travelled" leaves "travell", and "travel" +
// "ed" comes back.
std::optional<std::string> fold_double_l(std::string_view w) {
  for (std::string_view ending : kDoubleLEndings) {
    if (!w.ends_with(ending)) continue;
    const std::string_view base = w.substr(0, w.size() - ending.size());  // "travell"
    // At least 6 letters must remain with both l's, which spares short words where the double l
    // belongs to the root: "called" leaves "call", only 4, and is not changed.
    if (base.size() < kMinStem + 3 || !base.ends_with("ll")) continue;
    const char vowel = base[base.size() - 3];
    // The vowel i is left out, so "distilled" keeps its double l; the -il words that do lose one,
    // such as "pencilled", are listed in the table instead.
    if (vowel != 'a' && vowel != 'e' && vowel != 'o' && vowel != 'u') continue;
    return std::string(base.substr(0, base.size() - 1)) + std::string(ending);
  }
  return std::nullopt;
}

// "dialogue" leaves "dial" and gives "dialog", while "rogue" leaves one letter and stays. Unlike
// the -ise fold, no match gives nothing back.
std::optional<std::string> fold_ogue(std::string_view w) {
  for (const auto& [british, american] : kOgueEndings)
    if (w.ends_with(british) && w.size() - british.size() >= kMinStem)
      return std::string(w.substr(0, w.size() - british.size())) + std::string(american);
  return std::nullopt;
}

std::string fold_plain(std::string_view w) {
  if (!ascii_lower_word(w)) return std::string(w);
  // The table must come before the rules: "practise" is "practice" here, but the -ise rule would
  // make it "practize".
  if (auto hit = table().find(w); hit != table().end()) return std::string(hit->second);
  if (auto re = fold_re(w)) return *re;
  if (auto ogue = fold_ogue(w)) return *ogue;
  std::string ise = fold_ise(w);
  // Works on the -ise result so that both changes can meet in one word: "colourised" becomes
  // "colourized" and then "colorized".
  if (auto our = fold_our(ise)) return *our;
  // A word changed by the -ise rule stops here; the double-l rule sees only words that no earlier
  // step changed.
  if (ise != w) return ise;
  if (auto ll = fold_double_l(w)) return *ll;
  return ise;
}

}  // namespace

// The possessive is cut and put back as written, since its apostrophe would otherwise keep the
// word from being folded: "colour's" gives "color's". A straight and a curly apostrophe stay
// different in the result.
std::string fold_spelling(std::string_view word) {
  for (std::string_view possessive : {std::string_view("'s"), std::string_view("\u2019s")}) {
    // The strict size test leaves a bare "'s" whole, so the base is never empty.
    if (word.size() > possessive.size() && word.ends_with(possessive)) {
      const std::string_view base = word.substr(0, word.size() - possessive.size());
      return fold_plain(base) + std::string(possessive);
    }
  }
  return fold_plain(word);
}

}  // namespace qlm::faithfulness

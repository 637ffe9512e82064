#include "faithfulness/spelling.hpp"

#include <gtest/gtest.h>

#include "faithfulness/words.hpp"

namespace qlm::faithfulness {
namespace {

// A British spelling and the American one the recogniser writes: both fold to one word,
// and a passage written one way and heard the other scores as right, whichever way round.
TEST(FoldSpelling, BritishAndAmericanFormsMeet) {
  struct Case {
    const char* british;
    const char* american;
  } cases[] = {
      // -our, with endings and prefixes
      {"harbour", "harbor"},
      {"colour", "color"},
      {"colours", "colors"},
      {"discoloured", "discolored"},
      {"watercolour", "watercolor"},
      {"honourable", "honorable"},
      {"favourite", "favorite"},
      {"neighbourhood", "neighborhood"},
      {"behaviour", "behavior"},
      {"labourers", "laborers"},
      {"humourless", "humorless"},
      {"savoury", "savory"},
      {"colourised", "colorized"},
      // -re
      {"centre", "center"},
      {"centres", "centers"},
      {"centred", "centered"},
      {"centring", "centering"},
      {"metre", "meter"},
      {"kilometres", "kilometers"},
      {"theatre", "theater"},
      {"fibre", "fiber"},
      {"litre", "liter"},
      // -ise, -yse
      {"realise", "realize"},
      {"realised", "realized"},
      {"organisation", "organization"},
      {"apologising", "apologizing"},
      {"analyse", "analyze"},
      {"paralysed", "paralyzed"},
      // doubled l
      {"travelled", "traveled"},
      {"travelling", "traveling"},
      {"traveller", "traveler"},
      {"cancelled", "canceled"},
      {"modelling", "modeling"},
      {"marvellous", "marvelous"},
      {"counsellor", "counselor"},
      {"pencilled", "penciled"},
      {"fuelled", "fueled"},
      {"jewellery", "jewelry"},
      // -ogue
      {"catalogue", "catalog"},
      {"catalogued", "cataloged"},
      {"dialogues", "dialogs"},
      {"analogue", "analog"},
      // the table
      {"grey", "gray"},
      {"greying", "graying"},
      {"tyre", "tire"},
      {"programme", "program"},
      {"defence", "defense"},
      {"licence", "license"},
      {"practised", "practiced"},
      {"aluminium", "aluminum"},
      {"manoeuvre", "maneuver"},
      {"paediatric", "pediatric"},
      {"enrolment", "enrollment"},
      {"fulfil", "fulfill"},
      {"skilful", "skillful"},
      {"plough", "plow"},
      {"mould", "mold"},
      {"sceptical", "skeptical"},
      {"cheque", "check"},
      {"ageing", "aging"},
      {"judgement", "judgment"},
      // a possessive keeps its 's
      {"harbour's", "harbor's"},
      {"neighbour\u2019s", "neighbor\u2019s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fold_spelling(c.british), fold_spelling(c.american)) << c.british << " / " << c.american;
    EXPECT_EQ(word_error_rate(c.british, c.american, {}), 0.0) << c.british << " heard as " << c.american;
    EXPECT_EQ(word_error_rate(c.american, c.british, {}), 0.0) << c.american << " heard as " << c.british;
  }
}

// Different words stay different: what the fold leaves alone, and pairs a careless rule
// would make one.
TEST(FoldSpelling, DifferentWordsStayApart) {
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {
      {"our", "or"},         {"four", "for"},         {"tour", "tor"},       {"hour", "or"},
      {"pour", "por"},       {"your", "yor"},         {"flour", "flor"},     {"sour", "sor"},
      {"tourist", "torist"}, {"journal", "jornal"},   {"courage", "corage"}, {"fourteen", "forteen"},
      {"filled", "filed"},   {"refilled", "refiled"}, {"tilled", "tiled"},   {"killing", "kiling"},
      {"prise", "prize"},    {"rise", "rize"},        {"wise", "wize"},      {"timbre", "timber"},
      {"acre", "acer"},      {"genre", "gener"},      {"ogre", "oger"},      {"rogue", "rog"},
      {"vogue", "vog"},      {"contour", "contor"},   {"velour", "velor"},   {"dour", "dor"},
  };
  for (const auto& c : cases) EXPECT_NE(fold_spelling(c.a), fold_spelling(c.b)) << c.a << " / " << c.b;

  // Words no rule concerns come back as they are.
  for (const char* w :
       {"our",   "four", "hour", "tour",  "pour",  "your", "journal", "acre",      "massacre", "genre", "filled",
        "rogue", "rise", "wise", "prise", "hello", "1995", "#617",    "caf\u00e9", "don't",    ""})
    EXPECT_EQ(fold_spelling(w), w) << w;
}

}  // namespace
}  // namespace qlm::faithfulness

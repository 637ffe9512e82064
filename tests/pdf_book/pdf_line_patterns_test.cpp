#include "pdf_book/pdf_line_patterns.hpp"

#include <gtest/gtest.h>

namespace qlm::pdf_book {
namespace {

TEST(PdfLineScore, JudgesCodeAndProse) {
  struct Case {
    std::string line;
    unsigned score;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"   ", 0},
      {"x = load(path)", 4},       // call assignment, " = ", a fifth of code characters
      {"y = x.parse()", 4},
      {"import os", 2},
      {"    return value", 1},     // indentation alone
      {"  enabled: true", 2},      // indented YAML key
      {"The river rose slowly through the night.", 0},
      {"https://example.com/a/b/c_d", 0},  // an address alone reads as "link"
      {"See www.example.org/path for the rest", 0},
      {"a = b + c;", 2},
      // Prose of six words with three common ones loses 3, unless it opens like code.
      {"then a == b it is the end of the story", 0},
      {"from a == b it is the end of the story", 2},
      {"# the heading of this and that for you", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_line_score(c.line), c.score) << "'" << c.line << "'";
}

TEST(PdfLineScore, CaptionsNeedAWordANumberAndPunctuation) {
  struct Case {
    std::string line;
    bool caption;
  };
  const std::vector<Case> cases = {
      {"Figure 3.2: Data flow", true},
      {"  Table 1 - Results", true},
      {"Table A – Totals", true},
      {"Listing 7.1. Setup", true},
      {"Fig. 4: Map", true},
      {"Figure skating is fun.", false},
      {"Figures show the valley", false},
      {"Figure 12 shows the valley", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_caption_line(c.line), c.caption) << "'" << c.line << "'";
}

}  // namespace
}  // namespace qlm::pdf_book

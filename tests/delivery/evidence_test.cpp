/*
 * Fills a sparse record on top of bare(), renders it once and searches the text for chosen lines,
 * so their order is not checked.
 */
#include "delivery/evidence.hpp"

#include <gtest/gtest.h>

#include "delivery/provenance_fixture.hpp"

namespace qlm::delivery {
namespace {

using fixtures::bare;

TEST(EvidenceText, FollowsTheLayout) {
  Provenance p = bare();
  p.title = "T";
  // The consent is present but empty, and still prints as "not recorded".
  p.voices = {{"v1", "Ana", "mock", std::string()}};
  p.lexicon = {{"Mirel", "MEER-el", std::nullopt}};
  p.wer_summary.mean_wer = 0.2;
  p.wer_summary.chapters_scored = 1;
  // The two issues come out on one line, joined by "; ".
  p.qc_summary = {2, 1, {"a", "b"}};
  p.keep_best = {{1, "One", std::nullopt, std::nullopt, {}, {}}};
  std::string t = wide_pack_evidence_text(p);
  // The newline ending each piece makes a match reach the line's end.
  for (const char* line : {"\nEngine: unknown\n\nCONSENT\n", "- Ana (v1) engine=mock consent: not recorded\n",
                           "- Mirel \u2192 MEER-el (unknown)\n", "- Audio Lab issues: a; b\n",
                           "- Manuscript WER: mean 0.2000 across 1 chapter(s)\n", "- Keep-best Ch. 1 One: take n/a, WER n/a\n",
                           "- Flags: (none)\n", "[ ] Names bar claimed passed (always no)\n",
                           "\nMachine-readable copies: PROVENANCE.json, LEXICON.json, CHECKS.json.\n"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
  EXPECT_TRUE(t.ends_with("CHECKS.json.\n"));
}

}  // namespace
}  // namespace qlm::delivery

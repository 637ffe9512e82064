// The figures a party may hold, beyond what JSON can carry: non-finite numbers.
#include <gtest/gtest.h>

#include <limits>

#include "royalties/royalty_party.hpp"

namespace qlm {
namespace {

// JSON has no literal for infinity or NaN, so these figures can be set only from code. A refusal
// must name the field, state its range and say in words which non-finite value it met, with minus
// infinity told apart from infinity.
TEST(RoyaltyPartyCheck, NonFiniteFiguresAreRefusedByName) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double split;
    std::optional<double> rate;
    // A nullptr marks the control row, a split of 50 with no rate, which must be accepted.
    const char* refusal;
  } cases[] = {
      {50, std::nullopt, nullptr},
      {kNan, std::nullopt, "split_percent must be a percentage from 0 to 100 (it was not a number)"},
      {kInf, std::nullopt, "split_percent must be a percentage from 0 to 100 (it was infinite)"},
      {50, kInf, "pfh_rate must be a number of dollars per finished hour, 0 or more (it was infinite)"},
      {50, -kInf, "pfh_rate must be a number of dollars per finished hour, 0 or more (it was minus infinite)"},
      {50, kNan, "pfh_rate must be a number of dollars per finished hour, 0 or more (it was not a number)"},
  };
  for (const auto& c : cases) {
    RoyaltyParty p;
    p.name = "Ann";
    p.split_percent = c.split;
    p.pfh_rate = c.rate;
    Status s = check_royalty_party(p);
    // If a bad party were accepted, s would hold no error to read, so the empty string stands in
    // and the comparison fails cleanly.
    if (c.refusal)
      EXPECT_EQ(s ? std::string() : s.error().what(), c.refusal);
    else
      EXPECT_TRUE(s);
  }
}

}  // namespace
}  // namespace qlm

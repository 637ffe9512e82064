#include "util/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "comma_locale.hpp"

namespace qlm {
namespace {

struct Written {
  double v;
  const char* four;      // fixed_decimal(v, 4)
  const char* two;       // fixed_decimal(v, 2)
  const char* shortest;  // plain_decimal(v)
  const char* general;   // general_decimal(v, 6)
};

const Written kWritten[] = {
    {30, "30.0000", "30.00", "30", "30"},
    {12.5, "12.5000", "12.50", "12.5", "12.5"},
    {1e-7, "0.0000", "0.00", "0.0000001", "1e-07"},
    {0.125, "0.1250", "0.12", "0.125", "0.125"},  // an exact tie rounds to even, as printf does
    {2.675, "2.6750", "2.67", "2.675", "2.675"},  // stored as 2.67499999...
    {-1.5, "-1.5000", "-1.50", "-1.5", "-1.5"},
    {3 * 0.35, "1.0500", "1.05", "1.0499999999999998", "1.05"},
    {1e21, "1000000000000000000000.0000", "1000000000000000000000.00", "1000000000000000000000", "1e+21"},
    {-0.0, "-0.0000", "-0.00", "-0", "-0"},
    {12.3456789, "12.3457", "12.35", "12.3456789", "12.3457"},
};

TEST(NumberText, WritesAsTheCLocaleDoes) {
  for (const auto& w : kWritten) {
    EXPECT_EQ(fixed_decimal(w.v, 4), w.four) << w.v;
    EXPECT_EQ(fixed_decimal(w.v, 2), w.two) << w.v;
    EXPECT_EQ(plain_decimal(w.v), w.shortest) << w.v;
    EXPECT_EQ(general_decimal(w.v, 6), w.general) << w.v;
  }
  EXPECT_EQ(fixed_decimal(2.5, 0), "2");
  EXPECT_EQ(general_decimal(1e10, 10), "1e+10");
  EXPECT_EQ(general_decimal(1e9, 10), "1000000000");
  EXPECT_EQ(fixed_decimal(INFINITY, 2), "inf");
  EXPECT_EQ(fixed_decimal(-INFINITY, 2), "-inf");
  EXPECT_EQ(plain_decimal(std::numeric_limits<double>::max()).size(), 309u);
  EXPECT_EQ(shortest_decimal(0.1f), "0.1");
  EXPECT_EQ(shortest_decimal(1e-20f), "1e-20");
}

TEST(NumberText, ReadsWholeNumbers) {
  EXPECT_EQ(*parse_float("3.000000"), 3.0);
  EXPECT_EQ(*parse_float("+1.5"), 1.5);
  EXPECT_EQ(*parse_float("-.5"), -0.5);
  EXPECT_EQ(*parse_float("1e3"), 1000.0);
  EXPECT_EQ(*parse_float("1E-3"), 0.001);
  EXPECT_EQ(*parse_float("1e999"), INFINITY);
  EXPECT_EQ(*parse_float("-1e-999"), -0.0);
  EXPECT_TRUE(std::isinf(*parse_float("inf")));
  EXPECT_TRUE(std::isinf(*parse_float("-Infinity")));
  EXPECT_TRUE(std::isnan(*parse_float("NaN")));
  EXPECT_EQ(parse_float("").error().what(), "cannot parse float from empty string");
  for (const char* bad : {"N/A", " 1", "1 ", "0x10", "-", ".", "1e", "1,5", "1.5.2", "++1", "infinite"})
    EXPECT_EQ(parse_float(bad).error().what(), "invalid float literal") << bad;

  EXPECT_EQ(parse_integer<int32_t>("44100"), 44100);
  EXPECT_EQ(parse_integer<int32_t>("+7"), 7);
  EXPECT_EQ(parse_integer<int64_t>("-178257920"), -178257920);
  EXPECT_EQ(parse_integer<unsigned>("-1"), std::nullopt);
  for (const char* bad : {"", "+", "++7", "7 ", " 7", "7.0", "2147483648"})
    EXPECT_EQ(parse_integer<int32_t>(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_hex<uint64_t>("8000000"), 0x8000000u);
  EXPECT_EQ(parse_hex<uint64_t>("0x10"), std::nullopt);
}

TEST(NumberText, ReadsTheNumberAtTheStart) {
  struct {
    const char* text;
    std::optional<double> value;
    size_t length;
  } cases[] = {
      {"12.5 | silence_duration: 2", 12.5, 4},
      {"  -0.25dB", -0.25, 7},
      {"\t3", 3.0, 2},
      {"1e3s", 1000.0, 3},
      {"1e", 1.0, 1},  // an exponent needs digits
      {"7.", 7.0, 2},
      {".5x", 0.5, 2},
      {"-inf dB", -INFINITY, 4},
      {"-", std::nullopt, 0},
      {"x1", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto got = leading_float(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->value, *c.value) << c.text;
    EXPECT_EQ(got->length, c.length) << c.text;
  }
}

// Under a locale whose decimal point is a comma the C library writes and reads otherwise;
// this module does not.
TEST(NumberText, TheSameUnderACommaDecimalLocale) {
  test::CommaDecimals comma;
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale could be made (localedef)";
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.2f", 3.5);
  ASSERT_STREQ(printed, "3,50");  // the fault this module keeps away
  for (const auto& w : kWritten) {
    EXPECT_EQ(fixed_decimal(w.v, 4), w.four) << w.v;
    EXPECT_EQ(fixed_decimal(w.v, 2), w.two) << w.v;
    EXPECT_EQ(plain_decimal(w.v), w.shortest) << w.v;
    EXPECT_EQ(general_decimal(w.v, 6), w.general) << w.v;
  }
  EXPECT_EQ(*parse_float("12.5"), 12.5);
  EXPECT_EQ(parse_float("12,5").error().what(), "invalid float literal");
  EXPECT_EQ(leading_float("-23.4 dB")->value, -23.4);
}

}  // namespace
}  // namespace qlm

/*
 * Pins the text form of timestamps: formatting uses zero, three, six or nine fraction digits as
 * needed and writes UTC as +00:00, and parsing must give back the same instant to the nanosecond.
 */
#include "util/time.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace qlm {
namespace {

using namespace std::chrono;

TEST(Time, FewestFractionDigitsAndUtcOffset) {
  SysTime base = SysTime(seconds(1767225600));  // 2026-01-01T00:00:00Z
  struct Case {
    nanoseconds frac;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "2026-01-01T00:00:00+00:00"},
      {milliseconds(120), "2026-01-01T00:00:00.120+00:00"},
      {microseconds(123456), "2026-01-01T00:00:00.123456+00:00"},
      {nanoseconds(1), "2026-01-01T00:00:00.000000001+00:00"},
      {microseconds(5000), "2026-01-01T00:00:00.005+00:00"},
  };
  for (const auto& c : cases) {
    std::string text = format_rfc3339(base + c.frac);
    EXPECT_EQ(text, c.want);
    auto back = parse_rfc3339(text);
    // Ends the test on a failed parse, since the next line dereferences the result.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, base + c.frac);
  }
}

TEST(Time, ParsesOffsetsAndRefusesJunk) {
  // 02:00 at +02:00 is midnight UTC: the offset is taken off.
  EXPECT_EQ(parse_rfc3339("2026-01-01T02:00:00+02:00"), SysTime(seconds(1767225600)));
  EXPECT_EQ(parse_rfc3339("2026-01-01T00:00:00Z"), SysTime(seconds(1767225600)));
  EXPECT_FALSE(parse_rfc3339("yesterday"));
  // Without an offset the text names no instant.
  EXPECT_FALSE(parse_rfc3339("2026-01-01T00:00:00"));
}

}  // namespace
}  // namespace qlm

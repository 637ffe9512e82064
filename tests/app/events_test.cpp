/*
 * Checks that progress reported through a sink reaches a registered listener as one JSON payload,
 * and that such a payload reads as a stage with a whole percentage.
 */
#include "app/events.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qlm {
namespace {

TEST(WorkProgressEvents, EachReportReachesListenersAndReadsAsAStageLine) {
  std::vector<Json> seen;
  const int id = events::add_listener([&](const std::string& name, const Json& payload) {
    if (name == events::kWorkProgress) seen.push_back(payload);
  });
  const ProgressSink sink = events::work_progress_events("narration", "ch-1");
  report_progress(sink, "checking", 0.25);
  events::remove_listener(id);
  report_progress(sink, "checking", 0.5);  // nobody listens any more
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Json{{"work", "narration"}, {"id", "ch-1"}, {"stage", "checking"}, {"fraction", 0.25}}));

  struct Case {
    double fraction;
    const char* line;
  };
  // The percentage is cut, not rounded, and kept within 0 and 100: 0.499 gives 49%, 1.7 gives 100%
  // and -0.2 gives 0%.
  for (const Case& c : {Case{0.0, "speaking 0%"}, Case{0.499, "speaking 49%"}, Case{1.0, "speaking 100%"},
                        Case{1.7, "speaking 100%"}, Case{-0.2, "speaking 0%"}})
    EXPECT_EQ(events::work_progress_line(Json{{"stage", "speaking"}, {"fraction", c.fraction}}), c.line) << c.fraction;
}

}  // namespace
}  // namespace qlm

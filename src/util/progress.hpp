#pragma once
// How far long audio work is: the stage it is in and the fraction of that stage's audio
// done (0 to 1), handed to a sink its caller passes (the commands send it to the page as
// "work-progress" events; `quillmere invoke` prints it). An empty sink hears nothing.
#include <functional>
#include <string>

namespace qlm {

struct WorkProgress {
  std::string stage;  // "speaking", "mastering", "checking"
  double fraction = 0.0;
};

using ProgressSink = std::function<void(const WorkProgress&)>;

// Passes the report on when the sink is set.
inline void report_progress(const ProgressSink& sink, const std::string& stage, double fraction) {
  if (sink) sink(WorkProgress{stage, fraction});
}

}  // namespace qlm

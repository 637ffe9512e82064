#pragma once
// Events pushed to the page (over /events as Server-Sent Events): "model-download"
// progress, "work-progress" of narration, mastering and the check, and file drops.
// Emitting with no listener does nothing.
#include <functional>
#include <string>

#include "util/json.hpp"
#include "util/progress.hpp"

namespace qlm::events {

using Listener = std::function<void(const std::string& name, const Json& payload)>;

// Adds a listener; answers an id for remove_listener.
int add_listener(Listener l);
void remove_listener(int id);
void emit(const std::string& name, const Json& payload);

inline constexpr const char* kWorkProgress = "work-progress";
// A sink sending each report as a "work-progress" event: {"work": `work` ("narration",
// "mastering", "check"), "id": the chapter's or project's id, "stage", "fraction"}.
ProgressSink work_progress_events(const std::string& work, const std::string& id);
// The line `quillmere invoke` prints for such an event: "STAGE NN%" (the whole percent).
std::string work_progress_line(const Json& payload);

}  // namespace qlm::events

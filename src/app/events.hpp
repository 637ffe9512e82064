#pragma once
// Events pushed to the page (over /events as Server-Sent Events): "model-download"
// progress and file drops. Emitting with no listener does nothing.
#include <functional>
#include <string>

#include "util/json.hpp"

namespace qlm::events {

using Listener = std::function<void(const std::string& name, const Json& payload)>;

// Adds a listener; answers an id for remove_listener.
int add_listener(Listener l);
void remove_listener(int id);
void emit(const std::string& name, const Json& payload);

}  // namespace qlm::events

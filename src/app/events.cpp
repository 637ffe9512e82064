#include "app/events.hpp"

#include <algorithm>
#include <map>

#include "util/mutex.hpp"

namespace qlm::events {
namespace {
Mutex g_lock;
std::map<int, Listener> g_listeners GUARDED_BY(g_lock);
int g_next GUARDED_BY(g_lock) = 1;
}  // namespace

int add_listener(Listener l) {
  MutexLock lk(g_lock);
  int id = g_next++;
  g_listeners[id] = std::move(l);
  return id;
}

void remove_listener(int id) {
  MutexLock lk(g_lock);
  g_listeners.erase(id);
}

void emit(const std::string& name, const Json& payload) {
  std::map<int, Listener> copy;
  {
    MutexLock lk(g_lock);
    copy = g_listeners;
  }
  for (auto& [id, l] : copy) l(name, payload);
}

ProgressSink work_progress_events(const std::string& work, const std::string& id) {
  return [work, id](const WorkProgress& p) {
    Json payload = {{"work", work}, {"id", id}, {"stage", p.stage}, {"fraction", p.fraction}};
    emit(kWorkProgress, payload);
  };
}

std::string work_progress_line(const Json& payload) {
  const double fraction = payload.value("fraction", 0.0);
  const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
  return payload.value("stage", std::string()) + " " + std::to_string(percent) + "%";
}

}  // namespace qlm::events

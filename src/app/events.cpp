#include "app/events.hpp"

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

}  // namespace qlm::events

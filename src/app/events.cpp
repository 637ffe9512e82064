#include "app/events.hpp"

#include <map>
#include <mutex>

namespace qlm::events {
namespace {
std::mutex g_lock;
std::map<int, Listener> g_listeners;
int g_next = 1;
}  // namespace

int add_listener(Listener l) {
  std::lock_guard lk(g_lock);
  int id = g_next++;
  g_listeners[id] = std::move(l);
  return id;
}

void remove_listener(int id) {
  std::lock_guard lk(g_lock);
  g_listeners.erase(id);
}

void emit(const std::string& name, const Json& payload) {
  std::map<int, Listener> copy;
  {
    std::lock_guard lk(g_lock);
    copy = g_listeners;
  }
  for (auto& [id, l] : copy) l(name, payload);
}

}  // namespace qlm::events

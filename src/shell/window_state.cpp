/*
 * Converts the window map to JSON and back, one object per label. Reading accepts a record only
 * when all ten members are present with the right type, and otherwise drops that label alone. The
 * reader and the writer spell the keys separately, so a key the reader demands but the file lacks
 * costs the whole record.
 */
#include "shell/window_state.hpp"

#include "util/files.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"

namespace qlm::shell {
namespace {

// A handful of windows, a few numbers each.
constexpr uint64_t kWindowStateCap = 1 << 20;

// Leaves out untouched on failure. The range test precedes the narrowing cast, so 3000000000 is
// refused instead of wrapping to a negative int; 800.0 is refused too, being a float in JSON.
bool read_int(const nlohmann::json& j, const char* key, int& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return false;
  auto v = it->get<int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

bool read_bool(const nlohmann::json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace

WindowStates read_window_states(const std::filesystem::path& file) {
  WindowStates out;
  auto text = read_file(file, kWindowStateCap);
  if (!text) return out;
  // The false turns exceptions off: bad syntax gives a discarded value, tested next, instead of a
  // throw.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return out;
  for (const auto& [label, rec] : j.items()) {
    if (!rec.is_object()) continue;
    WindowState s;
    bool ok = read_int(rec, "width", s.width) && read_int(rec, "height", s.height) && read_int(rec, "x", s.x) &&
              read_int(rec, "y", s.y) && read_int(rec, "prev_x", s.prev_x) && read_int(rec, "prev_y", s.prev_y) &&
              read_bool(rec, "maximized", s.maximized) && read_bool(rec, "visible", s.visible) &&
              read_bool(rec, "decorated", s.decorated) && read_bool(rec, "fullscreen", s.fullscreen);
    // Position may be negative, but a width or height of zero or less drops the record.
    if (ok && s.width > 0 && s.height > 0) out[label] = s;
  }
  return out;
}

Status write_window_states(const std::filesystem::path& file, const WindowStates& states) {
  // A folder that cannot be made ends the save here, before the file is touched.
  if (auto r = create_dir_all(file.parent_path(), 0700); !r) return r;
  Json j = Json::object();
  for (const auto& [label, s] : states) {
    j[label] = Json{{"width", s.width},   {"height", s.height},       {"x", s.x},
                    {"y", s.y},           {"prev_x", s.prev_x},       {"prev_y", s.prev_y},
                    {"maximized", s.maximized}, {"visible", s.visible}, {"decorated", s.decorated},
                    {"fullscreen", s.fullscreen}};
  }
  return write_file_atomic(file, json_pretty(j));
}

}  // namespace qlm::shell

#pragma once
// The voice record: the four stock voices the store seeds and the user's cloned voices.
// A voice with a sample path is a cloned voice.
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

struct Voice {
  std::string id;
  std::string name;
  std::string source;
  std::string engine;
  std::optional<std::string> sample_path;
  bool is_stock = false;
  std::string created_at;
  std::optional<std::string> consent_confirmed_at;
};

// One row of the listing query (columns in its order); is_stock is true only for 1.
Result<Voice> row_to_voice(const db::Statement& row);
Json voice_to_json(const Voice& v);

// Every voice: stock voices first, then user voices, each group by name (byte order).
// Takes the database lock itself.
Result<std::vector<Voice>> list_voices_rows(AppState& state);

}  // namespace qlm

#pragma once
// A fresh store in a test's folder and rows written straight into its tables, for the tests
// of what the voice engine's side reads from the store (lexicon, cast).
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tts/engine_handle.hpp"
#include "db/store.hpp"
#include "test_support.hpp"
#include "util/time.hpp"
#include "util/config.hpp"

namespace qlm::test {

inline std::unique_ptr<AppState> open_store(const TempDir& t) {
  auto s = open_app_state(t / "data", read_config());
  if (!s) throw std::runtime_error(s.error().what());
  return std::move(*s);
}

inline void exec(AppState& s, const std::string& sql, const std::vector<db::Value>& params) {
  std::lock_guard lk(s.db_lock);
  auto r = s.db.execute(sql, params);
  ASSERT_TRUE(r) << r.error().what();
}

inline void add_project(AppState& s, const std::string& id) {
  exec(s, "INSERT INTO projects (id, title, created_at, updated_at) VALUES (?1, 'Book', ?2, ?2)", {id, now_rfc3339()});
}

}  // namespace qlm::test

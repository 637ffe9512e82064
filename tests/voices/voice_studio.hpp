#pragma once
// A private studio for the listening and audition tests: a fresh store with one project,
// the voice engine on a port of its own (the stock engine starts there on first use), and
// helpers to add a cloned voice and to point the engine somewhere else.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/project.hpp"
#include "db/store.hpp"
#include "free_port.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "tts/engine_process.hpp"
#include "util/uuid.hpp"
#include "engine_handshake.hpp"
#include "util/config.hpp"

namespace qlm::test {

class VoiceStudio {
 public:
  VoiceStudio() {
    auto st = open_app_state(tmp_ / "data", read_config());
    if (!st) throw std::runtime_error(st.error().what());
    state_ = std::move(*st);
    test::use_stand_in(*state_->engine, free_port());
    auto p = create_project(*state_, "Book", "Author", std::nullopt, std::nullopt);
    if (!p) throw std::runtime_error(p.error().what());
    project_ = p->id;
  }
  AppState& state() { return *state_; }
  const std::string& project() const { return project_; }
  const std::filesystem::path& dir() const { return tmp_.path(); }
  std::filesystem::path data() const { return state_->data_dir; }

  static bool stock_engine_here() { return stock_engine_interpreter().has_value(); }

  std::string stock_voice(const std::string& name) {
    std::lock_guard lk(state_->db_lock);
    auto id = state_->db.query_row("SELECT id FROM voices WHERE name=?1", {name},
                                   [](db::Statement& s) { return s.text(0); });
    if (!id) ADD_FAILURE() << name << ": " << id.error().what();
    return id ? *id : "";
  }
  std::vector<std::string> stock_voices() {
    std::lock_guard lk(state_->db_lock);
    std::vector<std::string> ids;
    auto r = state_->db.query("SELECT id FROM voices WHERE is_stock=1 ORDER BY name", {},
                              [&](db::Statement& s) { ids.push_back(s.text(0)); });
    if (!r) ADD_FAILURE() << r.error().what();
    return ids;
  }
  // A user voice whose sample is `sample` (the file need not exist for most tests).
  std::string cloned_voice(const std::string& sample) {
    std::string id = new_uuid();
    std::lock_guard lk(state_->db_lock);
    auto r = state_->db.execute(
        "INSERT INTO voices (id, name, source, engine, sample_path, is_stock, created_at, consent_confirmed_at) "
        "VALUES (?1,'Mine','user-cloned','chatterbox',?2,0,'t','t')",
        {id, sample});
    if (!r) ADD_FAILURE() << r.error().what();
    return id;
  }
  void delete_voice_row(const std::string& id) {
    std::lock_guard lk(state_->db_lock);
    ASSERT_TRUE(state_->db.execute("DELETE FROM voices WHERE id=?1", {id}));
  }
  // Points the engine at another port; an engine this studio started is stopped first.
  void engine_port(uint16_t port) {
    MutexLock lk(state_->engine->lock);
    stop_voice_engine(*state_->engine);
    test::use_stand_in(*state_->engine, port);
  }

 private:
  TempDir tmp_;
  std::unique_ptr<AppState> state_;
  std::string project_;
};

}  // namespace qlm::test

#pragma once
// A private studio for the mastering commands: a fresh store with one book project, chapters
// added straight into the table, commands run through the dispatcher in this process, and
// the voice-engine port pointed at a port nobody listens on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "free_port.hpp"
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/project.hpp"
#include "db/store.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "util/uuid.hpp"
#include "engine_handshake.hpp"
#include "util/config.hpp"

namespace qlm::test {

// A loopback port that was free a moment ago.
inline uint16_t closed_port() { return free_port(); }

class Studio {
 public:
  Studio() {
    commands::register_all_commands();
    auto st = open_app_state(tmp_ / "data", read_config());
    if (!st) throw std::runtime_error(st.error().what());
    state_ = std::move(*st);
    test::use_stand_in(*state_->engine, closed_port());
    auto p = create_project(*state_, "Book", "Author", std::nullopt, std::nullopt);
    if (!p) throw std::runtime_error(p.error().what());
    project_ = *p;
  }
  AppState& state() { return *state_; }
  const std::string& project_id() const { return project_.id; }
  std::filesystem::path dir() const { return tmp_.path(); }
  std::filesystem::path masters() const { return state_->data_dir / "projects" / project_.id / "masters"; }

  std::string add_chapter(int number, const std::string& title, const std::optional<std::string>& raw,
                          const std::optional<std::string>& voice_id = std::nullopt) {
    std::string id = new_uuid();
    std::lock_guard lk(state_->db_lock);
    auto r = state_->db.execute(
        "INSERT INTO chapters (id, project_id, chapter_number, title, text_content, state, audio_raw_path, voice_id) "
        "VALUES (?1,?2,?3,?4,'text',?5,?6,?7)",
        {id, project_.id, int64_t{number}, title, std::string(raw ? "generated" : "split"), db::opt_text(raw),
         db::opt_text(voice_id)});
    if (!r) ADD_FAILURE() << r.error().what();
    return id;
  }

  // One column of one row as text ("" for NULL).
  std::string value(const std::string& sql, const std::vector<db::Value>& params = {}) {
    std::lock_guard lk(state_->db_lock);
    auto r = state_->db.query_row(sql, params, [](db::Statement& s) { return s.is_null(0) ? "" : s.text(0); });
    if (!r) ADD_FAILURE() << sql << ": " << r.error().what();
    return r ? *r : "";
  }

  Answer invoke(const std::string& name, const nlohmann::json& payload) {
    return invoke_and_wait(state_.get(), name, payload);
  }

 private:
  TempDir tmp_;
  std::unique_ptr<AppState> state_;
  Project project_;
};

}  // namespace qlm::test

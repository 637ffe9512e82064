/*
 * Gives each test an application state of its own in a temporary directory, with one project
 * created before the test body runs. Tests add chapters, keep the returned ids and look at stored
 * rows through small query helpers that return text. Those helpers take the database lock
 * themselves, so a test that uses the connection directly holds the lock just around that call.
 */
#pragma once
// A studio with one project, one chapter and its passages, for the tests of the
// manuscript check and its records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/project.hpp"
#include "db/span.hpp"
#include "db/store.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "util/uuid.hpp"
#include "util/config.hpp"

namespace qlm::test {

class CheckStudio : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_app_state(tmp.path() / "data", read_config());
    // A fatal failure in SetUp keeps the test body from running, so tests can rely on `state` and
    // `project_id`.
    ASSERT_TRUE(opened) << opened.error().what();
    state = std::move(*opened);
    auto project = create_project(*state, "The Harbour", "A", std::nullopt, std::nullopt);
    ASSERT_TRUE(project) << project.error().what();
    project_id = project->id;
  }

  // A chapter with its text cut into passages at blank lines; answers the chapter id.
  std::string add_chapter(int number, const std::string& text, const std::string& header = "",
                          std::optional<std::string> audio = std::nullopt) {
    const std::string id = new_uuid();
    // A chapter without audio stores NULL for the path, while an absent header is stored as empty
    // text.
    exec("INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state, "
         "audio_raw_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'generated', ?7)",
         {id, project_id, int64_t{number}, "Chapter " + std::to_string(number), header, text, db::opt_text(audio)});
    auto spans = split_text_into_spans(id, text);
    EXPECT_TRUE(insert_span(*state, spans));
    return id;
  }
  std::vector<Span> spans_of(const std::string& chapter_id) {
    auto s = load_spans(*state, chapter_id);
    EXPECT_TRUE(s);
    return s ? *s : std::vector<Span>{};
  }
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    std::lock_guard lk(state->db_lock);
    auto r = state->db.execute(sql, params);
    // The assertion returns from this helper only; the calling test is marked failed but carries
    // on.
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  // Column 0 of every row, as text (NULL as "NULL").
  std::vector<std::string> column(const std::string& sql, const std::vector<db::Value>& params = {}) {
    std::vector<std::string> out;
    std::lock_guard lk(state->db_lock);
    auto r = state->db.query(sql, params, [&](const db::Statement& st) {
      out.push_back(st.is_null(0) ? "NULL" : st.text(0));
    });
    EXPECT_TRUE(r) << sql;
    return out;
  }
  std::string one(const std::string& sql, const std::vector<db::Value>& params = {}) {
    auto c = column(sql, params);
    EXPECT_EQ(c.size(), 1u) << sql;
    // Without a row the test has already failed; the empty text avoids reading past the end.
    return c.empty() ? "" : c[0];
  }

  // Declared before `state`, so it is destroyed after it: the state closes before its directory
  // goes.
  TempDir tmp;
  std::unique_ptr<AppState> state;
  std::string project_id;
};

}  // namespace qlm::test

#pragma once
// A private studio driven through `quillmere invoke`: a test home, a project, chapters and
// voices written straight into the store, and the voice-engine port chosen by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.hpp"
#include "free_port.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

namespace qlm::test {

class InvokeStudio : public ::testing::Test {
 protected:
  using json = nlohmann::json;
  json ok(const std::string& name, const json& args = json::object()) { return invoke_ok(home_.path(), name, args); }
  // The error line a refused command ends with (log lines of the run may come before it).
  std::string refused(const std::string& name, const json& args) {
    std::string err = invoke_refused(home_.path(), name, args);
    size_t cut = err.size() > 1 ? err.rfind('\n', err.size() - 2) : std::string::npos;
    return cut == std::string::npos ? err : err.substr(cut + 1);
  }
  // The whole run: its answer on standard output, stage and log lines on standard error.
  ProcessOutput run(const std::string& name, const json& args) { return run_invoke(home_.path(), name, args.dump()); }
  std::filesystem::path data() { return data_dir_for(home_.path()); }
  std::filesystem::path audio_dir(const std::string& project) { return data() / "projects" / project / "audio"; }

  db::Connection& db() {
    if (!conn_.raw()) {
      auto c = db::Connection::open((data() / "studio.db").string());
      EXPECT_TRUE(c);
      conn_ = std::move(*c);
    }
    return conn_;
  }
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    auto r = db().execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  // One column of one row as text ("" for NULL).
  std::string value(const std::string& sql, const std::vector<db::Value>& params = {}) {
    auto r = db().query_row(sql, params, [](db::Statement& s) { return s.is_null(0) ? std::string() : s.text(0); });
    EXPECT_TRUE(r) << sql;
    return r ? *r : "";
  }
  void use_engine_port(uint16_t port) {
    json settings = ok("get_settings");
    settings["sidecar_port"] = port;
    ok("update_settings", {{"settings", settings}});
  }
  std::string new_book(const std::string& title = "Book") {
    return ok("create_project", {{"title", title}, {"author", "Ann Author"}})["id"];
  }
  std::string add_chapter(const std::string& project, int number, const std::string& title, const std::string& text) {
    std::string id = project.substr(0, 8) + "-c" + std::to_string(number);
    exec("INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'split')",
         {id, project, int64_t{number}, title, "Chapter " + std::to_string(number), text});
    return id;
  }
  std::string voice_id(const std::string& name) { return value("SELECT id FROM voices WHERE name=?1", {name}); }
  // A user's voice with a sample, as a cloned voice looks in the store.
  std::string add_cloned_voice(const std::string& name) {
    std::filesystem::path sample = data() / "voices" / (name + ".wav");
    std::filesystem::create_directories(sample.parent_path());
    std::ofstream(sample) << "RIFF";
    std::string id = "cloned-" + name;
    exec("INSERT INTO voices (id, name, source, engine, sample_path, is_stock, created_at) "
         "VALUES (?1, ?2, 'recorded', 'chatterbox', ?3, 0, '2026-01-01T00:00:00+00:00')",
         {id, name, sample.string()});
    return id;
  }
  static std::string bytes(const std::filesystem::path& p) {
    auto r = read_file(p, 1ull << 30);
    return r ? *r : std::string("<missing>");
  }

  TempDir home_;
  db::Connection conn_;
};

}  // namespace qlm::test

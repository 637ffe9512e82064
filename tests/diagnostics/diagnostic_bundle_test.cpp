// The diagnostic bundle: the log tails, the texts and the book's numbers.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "audio/studio_fixture.hpp"
#include "diagnostics/diagnostic_bundle.hpp"
#include "diagnostics/diagnostics_fixture.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/regex.hpp"
#include "util/zip_reader.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using test::pattern_bytes;
using test::write_bytes;

TEST(DiagnosticLogTail, TakesOnlyTheEndOfALog) {
  test::TempDir dir;
  const std::string big = pattern_bytes(600000, 1), small = pattern_bytes(1000, 2);
  write_bytes(dir / "big.log", big);
  write_bytes(dir / "small.log", small);
  write_bytes(dir / "empty.log", "");
  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.log");
  // A link in a log's place is not followed, whatever it points at.
  fs::create_symlink(dir / "small.log", dir / "link.log");

  EXPECT_EQ(diagnostics::read_tail(dir / "big.log"), big.substr(600000 - 524288));
  EXPECT_EQ(diagnostics::read_tail(dir / "small.log"), small);
  EXPECT_EQ(diagnostics::read_tail(dir / "empty.log"), "");
  for (const char* unreadable : {"missing.log", "fifo.log", "folder.log", "link.log"})
    EXPECT_EQ(diagnostics::read_tail(dir / unreadable), std::nullopt) << unreadable;
}

TEST(DiagnosticBundleTexts, ReadmeNameAndFolder) {
  const std::string readme = diagnostics::readme_text();
  EXPECT_EQ(readme,
            "Quillmere \u2014 diagnostic bundle\n"
            "=============================\n"
            "\n"
            "Included: app and Linux versions, voice-engine status, this computer's processor,\n"
            "memory and free disk, the voice-engine and engine-install logs (last 512 KB\n"
            "each), and for the selected book only numbers: chapter states, durations,\n"
            "audio levels, and manuscript-check scores.\n"
            "\n"
            "NOT included: your manuscript, chapter titles, transcripts, recordings,\n"
            "voice samples, or any audio. Your home folder appears as ~.\n");
  EXPECT_TRUE(Regex::fixed(R"(quillmere-diagnostic-\d{8}-\d{6}\.zip$)").is_match(diagnostics::bundle_file_name(0)));
  EXPECT_EQ(diagnostics::bundle_folder("/d", fs::path("/h")), fs::path("/h/Downloads"));
  EXPECT_EQ(diagnostics::bundle_folder("/d", std::nullopt), fs::path("/d/exports"));
}

class BookDiagnostics : public ::testing::Test {
 protected:
  void exec(const std::string& sql, const std::vector<db::Value>& params) {
    std::lock_guard lk(studio_.state().db_lock);
    auto r = studio_.state().db.execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  Result<nlohmann::json> book(const std::string& project) {
    std::lock_guard lk(studio_.state().db_lock);
    return diagnostics::book_diagnostics(studio_.state().db, project);
  }
  void add_report(const std::string& id, const std::string& audio, const std::string& created, db::Value rms,
                  const std::string& issues) {
    exec("INSERT INTO qc_reports (id, audio_file_id, path, rms_db, peak_db, noise_floor_db, sample_rate, bitrate, "
         "is_cbr, channels, duration_seconds, file_size_bytes, head_silence_seconds, tail_silence_seconds, passed, "
         "issues_json, created_at) VALUES (?1, ?2, '/secret/path.mp3', ?3, -3.5, -65.0, 44100, 192, 1, 1, 3600.0, "
         "1, 0.5, 1.0, ?4, ?5, ?6)",
         {id, audio, rms, int64_t{id.back() % 2}, issues, created});
  }

  test::Studio studio_;
};

TEST_F(BookDiagnostics, NumbersOnlyNewestLevelsFirst) {
  const std::string pid = studio_.project_id();
  std::string c1 = studio_.add_chapter(1, "Secret Title One", std::nullopt);
  std::string c2 = studio_.add_chapter(2, "Secret Title Two", std::nullopt);
  exec("UPDATE chapters SET duration_seconds=3600.0 WHERE id=?1", {c1});
  exec("INSERT INTO chapter_qc (chapter_id, project_id, transcript, mean_wer, failing_span_count, names_wrong, "
       "missing_sentence_count, asr_engine, tts_engine, created_at) "
       "VALUES (?1, ?2, 'secret transcript', 0.125, 2, 1, 3, 'pocketsphinx', 'mock', 't')",
       {c1, pid});
  exec("INSERT INTO audio_files (id, project_id, kind, path) VALUES ('af', ?1, 'master', '/secret/a.mp3')", {pid});
  for (int i = 0; i < 250; ++i) {
    char created[40];
    std::snprintf(created, sizeof created, "2024-01-01T00:%02d:%02d+00:00", i / 60, i % 60);
    add_report("r" + std::to_string(i), "af", created, -20.0 - i * 0.25, i == 249 ? "not json" : R"(["WARN: x"])");
  }
  auto j = book(pid);
  ASSERT_TRUE(j) << j.error().what();
  ASSERT_EQ((*j)["chapters"].size(), 2u);
  EXPECT_EQ((*j)["chapters"][0].dump(),
            R"({"chapter":1,"duration_seconds":3600.0,"manuscript_check":{"asr_engine":"pocketsphinx","asr_error":null,)"
            R"("failing_passages":2,"mean_wer":0.125,"names_wrong":1,"sentences_skipped":3},"state":"split",)"
            R"("tts_device":null,"tts_engine":"mock"})");
  EXPECT_EQ((*j)["chapters"][1].dump(),
            R"({"chapter":2,"duration_seconds":null,"manuscript_check":{"asr_engine":null,"asr_error":null,)"
            R"("failing_passages":null,"mean_wer":null,"names_wrong":null,"sentences_skipped":null},"state":"split",)"
            R"("tts_device":null,"tts_engine":null})");
  const auto& levels = (*j)["audio_levels"];
  ASSERT_EQ(levels.size(), 200u);
  EXPECT_EQ(levels[0]["issues"], nullptr);  // r249, the newest, holds text that is not JSON
  EXPECT_EQ(levels[0]["rms_db"], -82.25);
  EXPECT_EQ(levels[0]["passed"], true);
  EXPECT_EQ(levels[1].dump(),
            R"({"bitrate":192,"channels":1,"duration_seconds":3600.0,"head_room_tone_seconds":0.5,)"
            R"("issues":["WARN: x"],"noise_floor_db":-65.0,"passed":false,"peak_db":-3.5,"rms_db":-82.0,)"
            R"("sample_rate":44100,"tail_room_tone_seconds":1.0})");
  EXPECT_EQ(levels[199]["rms_db"], -32.5);  // r50: the 200th newest
  const std::string text = j->dump();
  for (const char* hidden : {"Secret", "secret", c1.c_str()}) EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;

  auto none = book("no-such-project");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(), R"({"audio_levels":[],"chapters":[]})");

  add_report("bad", "af", "2030-01-01T00:00:00+00:00", std::string("loud"), "[]");
  auto broken = book(pid);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().what(), "Invalid column type Text at index: 0, name: rms_db");
}

}  // namespace
}  // namespace qlm

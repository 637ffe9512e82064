// The diagnostic bundle: the log tails, the redaction of secrets and home folders, the
// book's numbers, and the archive as `quillmere invoke export_diagnostics` writes it.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "audio/studio_fixture.hpp"
#include "diagnostics/diagnostic_bundle.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/regex.hpp"
#include "util/zip_reader.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using diagnostics::Redaction;

std::string pattern_bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed + i / 61) % 26);
  for (size_t i = 60; i < n; i += 61) s[i] = '\n';
  return s;
}

void write_bytes(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(write_file(p, data));
}

TEST(DiagnosticLogTail, TakesOnlyTheEndOfALog) {
  test::TempDir dir;
  const std::string big = pattern_bytes(600000, 1), small = pattern_bytes(1000, 2);
  write_bytes(dir / "big.log", big);
  write_bytes(dir / "small.log", small);
  write_bytes(dir / "empty.log", "");
  ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.log");

  EXPECT_EQ(diagnostics::read_tail(dir / "big.log"), big.substr(600000 - 524288));
  EXPECT_EQ(diagnostics::read_tail(dir / "small.log"), small);
  EXPECT_EQ(diagnostics::read_tail(dir / "empty.log"), "");
  for (const char* unreadable : {"missing.log", "fifo.log", "folder.log"})
    EXPECT_EQ(diagnostics::read_tail(dir / unreadable), std::nullopt) << unreadable;
}

TEST(DiagnosticRedaction, SecretsAndHomeFoldersNeverPass) {
  const Redaction rules{{"/home/ann/private", "/home/ann"}, {"sk-live-0123456789"}};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"key=sk-live-0123456789 sent", "key=[REDACTED] sent"},
      {"Authorization: Bearer eyJhbGciOi.payload.sig==", "Authorization: Bearer [REDACTED]"},
      {"authorization: bearer abcdefgh12345678", "authorization: bearer [REDACTED]"},
      {"GET https://bob:hunter2@example.com/x?y=1", "GET https://bob:[REDACTED]@example.com/x?y=1"},
      {"proxy http://:secret@proxy:8080 and ftp://u:p%40ss@h/", "proxy http://:[REDACTED]@proxy:8080 and ftp://u:[REDACTED]@h/"},
      {"model /home/ann/.local/share/x.gguf", "model ~/.local/share/x.gguf"},
      {"cwd /home/ann/private/b", "cwd ~/b"},
      {"from /home/zed/work and /Users/ann/Library", "from ~/work and ~/Library"},
      {"plain text: https://example.com/a@b /homework /var/home", "plain text: https://example.com/a@b /homework /var/home"},
      {"the bearer of news", "the bearer of news"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::redact_text(c.in, rules), c.out) << c.in;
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

// ---- the whole bundle, as the Settings screen asks for it --------------------------------

class DiagnosticBundleInvoke : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "sk-planted-gateway-key-5f3a9c";

  ProcessOutput invoke(const std::string& name, const nlohmann::json& args) {
    ProcessSpec spec;
    spec.argv = {QLM_BINARY, "invoke", name, args.dump()};
    spec.env_set = {{"HOME", home_.path().string()},
                    {"XDG_DATA_HOME", (home_ / "data").string()},
                    {"QLM_CREDENTIAL_STORE", "memory"},
                    {"HELVANER_API_KEY", kKey},
                    {"TZ", "JST-9"}};
    spec.timeout = std::chrono::seconds(60);
    auto r = run_process(spec);
    EXPECT_TRUE(r) << r.error().what();
    return r ? *r : ProcessOutput{};
  }
  fs::path bundle(const nlohmann::json& args) {
    auto out = invoke("export_diagnostics", args);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return nlohmann::json::parse(out.out).get<std::string>();
  }
  std::vector<std::string> names(ZipReader& zip) {
    std::vector<std::string> out;
    for (const auto& e : zip.entries()) out.push_back(e.name);
    return out;
  }
  fs::path data() { return test::data_dir_for(home_.path()); }

  test::TempDir home_;
};

TEST_F(DiagnosticBundleInvoke, ArchiveTestsCleanParsesAndCarriesNoSecret) {
  const std::string pid = test::invoke_ok(home_.path(), "create_project", {{"title", "Secret Book"}, {"author", "A"}})["id"];
  const std::string home = home_.path().string();
  const std::string engine_log =
      "started with key " + std::string(kKey) + "\n" +
      "POST /v1/chat  Authorization: Bearer tok_abcdefghijklmnopqrstuvwxyz\n"
      "fetching https://ann:hunter2@mirror.example.com/pkg\n"
      "models in " + home + "/data/models and /home/someone/cache\n";
  write_bytes(data() / "logs" / "voice-engine.log", engine_log);
  // Longer than the tail, cut inside a character (the euro sign is three bytes).
  std::string install_log = "\xE2\x82\xAC" + pattern_bytes(524287, 3);
  install_log.insert(0, 10000, 'x');
  write_bytes(data() / "neural-engine-install.log", install_log);

  const auto before = std::chrono::system_clock::now();
  const fs::path archive = bundle({{"projectId", pid}});
  EXPECT_EQ(archive.parent_path(), home_.path() / "Downloads");
  EXPECT_TRUE(Regex::fixed(R"(^quillmere-diagnostic-\d{8}-\d{6}\.zip$)").is_match(archive.filename().string()));

  ProcessSpec unzip_test;
  unzip_test.argv = {"unzip", "-t", archive.string()};
  auto tested = run_process(unzip_test);
  ASSERT_TRUE(tested);
  EXPECT_EQ(tested->exit_code, 0) << tested->out << tested->err;

  // Every entry DEFLATE, 0644, stamped with the UTC time (the child ran nine hours east).
  ProcessSpec info;
  info.argv = {"zipinfo", "-T", archive.string()};
  auto listed = run_process(info);
  ASSERT_TRUE(listed);
  std::time_t now = std::chrono::system_clock::to_time_t(before);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%Y%m%d.%H", &utc);
  for (const char* entry : {"README.txt", "about.json", "logs/voice-engine.log", "logs/neural-engine-install.log",
                            "book.json"}) {
    auto line = Regex::fixed(R"((?m)^-rw-r--r-- .* defN (\d{8}\.\d{6}) (\S+)$)");
    bool found = false;
    for (const auto& m : line.find_all(listed->out)) {
      if (m.str(listed->out, 2) != entry) continue;
      found = true;
      EXPECT_TRUE(m.str(listed->out, 1).starts_with(stamp) || utc.tm_min == 59) << listed->out;
    }
    EXPECT_TRUE(found) << entry << " in\n" << listed->out;
  }

  auto zip = ZipReader::open(archive);
  ASSERT_TRUE(zip) << zip.error().what();
  EXPECT_EQ(names(*zip), (std::vector<std::string>{"README.txt", "about.json", "logs/voice-engine.log",
                                                   "logs/neural-engine-install.log", "book.json"}));
  std::string everything;
  for (size_t i = 0; i < zip->entries().size(); ++i) everything += *zip->read(i);
  for (const std::string& hidden : {std::string(kKey), std::string("hunter2"), std::string("tok_abc"), home,
                                    std::string("someone"), std::string("Secret")})
    EXPECT_EQ(everything.find(hidden), std::string::npos) << hidden;

  EXPECT_EQ(*zip->read("logs/voice-engine.log"),
            "started with key [REDACTED]\n"
            "POST /v1/chat  Authorization: Bearer [REDACTED]\n"
            "fetching https://ann:[REDACTED]@mirror.example.com/pkg\n"
            "models in ~/data/models and ~/cache\n");
  EXPECT_EQ(*zip->read("logs/neural-engine-install.log"), "\xEF\xBF\xBD" + install_log.substr(install_log.size() - 524287));
  EXPECT_EQ(*read_file(data() / "logs" / "voice-engine.log", 1 << 20), engine_log);  // the file on disk stays

  for (const char* entry : {"about.json", "book.json"}) {
    std::string text = *zip->read(entry);
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << entry;
    EXPECT_EQ(parsed.dump(2), text) << entry << ": sorted keys, two-space indent, no final line feed";
  }
  auto about = nlohmann::json::parse(*zip->read("about.json"));
  EXPECT_EQ(about["app_version"], QLM_VERSION);
  EXPECT_TRUE(about["macos"].is_string());
  EXPECT_TRUE(about["model_status"]["models_dir"].get<std::string>().starts_with("~/data/")) << about.dump();
  EXPECT_EQ(about["machine"].size(), 5u);
  EXPECT_TRUE(about["created_at"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(nlohmann::json::parse(*zip->read("book.json")).dump(), R"({"audio_levels":[],"chapters":[]})");
}

TEST_F(DiagnosticBundleInvoke, WithoutABookOrLogs) {
  test::invoke_ok(home_.path(), "list_projects");
  for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"projectId", nullptr}}}) {
    auto zip = ZipReader::open(bundle(args));
    ASSERT_TRUE(zip);
    EXPECT_EQ(names(*zip), (std::vector<std::string>{"README.txt", "about.json"})) << args.dump();
  }
  auto unknown = ZipReader::open(bundle({{"projectId", "no-such-project"}}));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown->read("book.json"), "{\n  \"audio_levels\": [],\n  \"chapters\": []\n}");
}

}  // namespace
}  // namespace qlm

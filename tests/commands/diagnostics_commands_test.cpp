// The diagnostic bundle's archive as `quillmere invoke export_diagnostics` writes it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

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

class DiagnosticBundleInvoke : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "sk-planted-gateway-key-5f3a9c";
  // Set beside the first variable, which wins: still a key.
  static constexpr const char* kOtherKey = "sk-second-variable-77e1";

  ProcessOutput invoke(const std::string& name, const nlohmann::json& args) {
    ProcessSpec spec;
    spec.argv = {QLM_BINARY, "invoke", name, args.dump()};
    spec.env_set = {{"HOME", home_.path().string()},
                    {"XDG_DATA_HOME", (home_ / "data").string()},
                    {"QLM_CREDENTIAL_STORE", "memory"},
                    {"HELVANER_API_KEY", kKey},
                    {"HELVANE_API_KEY", kOtherKey},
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
      "models in " + home + "/data/models and /home/someone/cache\n"
      "fallback " + kOtherKey + "\n"
      "api_key=sk-in-a-line token: ghp_0123456789abcdef password=hunter3\n"
      "export HELVANER_API_KEY=sk-not-the-configured-one\n"
      "reading /media/someone/USB/book.epub and /var/home/someone/x\n";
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
  for (const std::string& hidden :
       {std::string(kKey), std::string(kOtherKey), std::string("hunter2"), std::string("tok_abc"), home,
        std::string("someone"), std::string("Secret"), std::string("sk-in-a-line"), std::string("ghp_"),
        std::string("hunter3"), std::string("sk-not-the-configured-one")})
    EXPECT_EQ(everything.find(hidden), std::string::npos) << hidden;

  EXPECT_EQ(*zip->read("logs/voice-engine.log"),
            "started with key [REDACTED]\n"
            "POST /v1/chat  Authorization: Bearer [REDACTED]\n"
            "fetching https://ann:[REDACTED]@mirror.example.com/pkg\n"
            "models in ~/data/models and ~/cache\n"
            "fallback [REDACTED]\n"
            "api_key=[REDACTED] token: [REDACTED] password=[REDACTED]\n"
            "export HELVANER_API_KEY=[REDACTED]\n"
            "reading /media/[REDACTED]/USB/book.epub and ~/x\n");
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

TEST_F(DiagnosticBundleInvoke, ALinkInALogsPlaceIsNotFollowed) {
  test::invoke_ok(home_.path(), "list_projects");
  write_bytes(home_ / "elsewhere.txt", "a file the bundle must not carry\n");
  fs::create_directories(data() / "logs");
  fs::create_symlink(home_ / "elsewhere.txt", data() / "logs" / "voice-engine.log");
  fs::create_symlink(home_ / "elsewhere.txt", data() / "neural-engine-install.log");
  auto zip = ZipReader::open(bundle(nlohmann::json::object()));
  ASSERT_TRUE(zip);
  EXPECT_EQ(names(*zip), (std::vector<std::string>{"README.txt", "about.json"}));
}

TEST_F(DiagnosticBundleInvoke, ABundleOfTheSameSecondTakesTheNextNameAndReplacesNothing) {
  test::invoke_ok(home_.path(), "list_projects");
  // The names of this second and the next few are taken already (the child runs at JST).
  fs::create_directories(home_ / "Downloads");
  std::vector<fs::path> taken;
  const std::time_t now = std::time(nullptr) + 9 * 3600;
  for (int s = 0; s < 5; ++s) {
    std::time_t t = now + s;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    taken.push_back(home_ / "Downloads" / (std::string("quillmere-diagnostic-") + stamp + ".zip"));
    write_bytes(taken.back(), "the user's own file");
  }
  const fs::path archive = bundle(nlohmann::json::object());
  EXPECT_TRUE(Regex::fixed(R"(^quillmere-diagnostic-\d{8}-\d{6}_2\.zip$)").is_match(archive.filename().string()))
      << archive;
  for (const auto& t : taken) EXPECT_EQ(*read_file(t, 1 << 20), "the user's own file") << t;
  EXPECT_TRUE(ZipReader::open(archive));
  // Nothing else is left beside them: no working file.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "Downloads"), fs::directory_iterator()), 6);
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

/*
 * Tests how env files reach the process environment and how the application state is built at
 * start-up. The EnvFile tests write a file into a temporary folder, pass it to load_env_file and
 * read the outcome back with getenv. The process environment is therefore the state they share,
 * and each variable is cleared or set through an EnvGuard before the load, because a variable that
 * is already set wins over the file. One SetupHook test runs the built program as a child process
 * in a folder with its own .env; the other two build the state inside the test process.
 */
#include "app/setup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <chrono>
#include <thread>

#include "db/store.hpp"
#include "env_guard.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

using test::EnvGuard;

// Keeps "unset" (nullopt) apart from "set but empty", a difference that QLM_TE_EMPTY and
// QLM_TE_SET_EMPTY depend on. The value is copied, so it outlives a later change of the
// environment.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// All the lines go into one file that is loaded once, so this also shows that a line which sets
// nothing does not stop the ones after it: QLM_TE_UNICODE_WS follows a comment and a line without
// an equals sign.
TEST(EnvFile, LineRules) {
  struct Case {
    const char* line;
    const char* var;
    // nullopt means that the line must leave the variable unset.
    std::optional<std::string> value;
  };
  // White space around key and value goes first, then the double quotes at either end, so spaces
  // inside the quotes survive. Quotes need not pair up: ""two"" loses all four and "left loses its
  // one, while a"b keeps the quote in the middle. The first equals sign splits the line, which is
  // why a=b==c arrives whole.
  std::vector<Case> cases = {
      {"  QLM_TE_SPACED   =   \"  inside stays  \"  ", "QLM_TE_SPACED", "  inside stays  "},
      {"QLM_TE_DOUBLE=\"\"two\"\"", "QLM_TE_DOUBLE", "two"},
      {"QLM_TE_LEFT=\"left", "QLM_TE_LEFT", "left"},
      {"QLM_TE_RIGHT=right\"", "QLM_TE_RIGHT", "right"},
      {"QLM_TE_INNER=a\"b", "QLM_TE_INNER", "a\"b"},
      {"QLM_TE_SINGLE='kept'", "QLM_TE_SINGLE", "'kept'"},
      {"QLM_TE_EMPTY=", "QLM_TE_EMPTY", ""},
      {"QLM_TE_EQUALS=a=b==c", "QLM_TE_EQUALS", "a=b==c"},
      {"QLM_TE_HASH=value # not a comment", "QLM_TE_HASH", "value # not a comment"},
      {"   # QLM_TE_COMMENT=x", "QLM_TE_COMMENT", std::nullopt},
      {"QLM_TE_NOEQUALS", "QLM_TE_NOEQUALS", std::nullopt},
      {"\xC2\xA0QLM_TE_UNICODE_WS\xE2\x80\x83=\xE3\x80\x80v\xC2\x85", "QLM_TE_UNICODE_WS", "v"},
      {"export QLM_TE_EXPORT=v", "QLM_TE_EXPORT", std::nullopt},
      {"=orphan value", "", std::nullopt},
  };
  test::TempDir dir;
  std::string text;
  // A deque builds each guard in place and never moves the earlier ones when it grows at the end.
  std::deque<EnvGuard> guards;
  for (const auto& c : cases) {
    text += std::string(c.line) + "\n";
    // The orphan line has an empty name, so there is no variable to clear or look up; its text
    // still goes into the file.
    if (*c.var) guards.emplace_back(c.var).unset();
  }
  // Everything left of the equals sign could be taken as the key, so the name with the prefix and
  // the space is cleared too, ready for the last check.
  guards.emplace_back("export QLM_TE_EXPORT").unset();
  ASSERT_TRUE(write_file(dir / ".env", text));
  (void)load_env_file(dir / ".env", EnvFileOrigin::WorkingFolder);
  for (const auto& c : cases) {
    if (*c.var) {
      EXPECT_EQ(env(c.var), c.value) << c.line;
    }
  }
  EXPECT_EQ(env("export QLM_TE_EXPORT"), std::nullopt) << "no export prefix is understood, and the key is no setting";
}

TEST(EnvFile, CrlfGivesTheSameVariablesAndALastLineNeedsNoLineFeed) {
  test::TempDir dir;
  EnvGuard a("QLM_TE_CR_A"), b("QLM_TE_CR_B");
  a.unset();
  b.unset();
  // The carriage return has to go before the quotes are stripped: left at the end of "one", it
  // would shield the closing quote. The blank first line and the comment end in CRLF as well.
  ASSERT_TRUE(write_file(dir / "crlf.env", "\r\n# note\r\nQLM_TE_CR_A=\"one\"\r\nQLM_TE_CR_B=two"));
  (void)load_env_file(dir / "crlf.env", EnvFileOrigin::WorkingFolder);
  EXPECT_EQ(env("QLM_TE_CR_A"), "one");
  EXPECT_EQ(env("QLM_TE_CR_B"), "two");
}

TEST(EnvFile, SetVariablesWinAndTheFirstFileWinsOverTheSecond) {
  test::TempDir dir;
  EnvGuard set_empty("QLM_TE_SET_EMPTY"), set_full("QLM_TE_SET_FULL"), both("QLM_TE_BOTH"), only2("QLM_TE_ONLY2");
  // Set to nothing still counts as set, so the file's value must not replace it.
  set_empty.set("");
  set_full.set("real");
  both.unset();
  only2.unset();
  ASSERT_TRUE(write_file(dir / "one.env", "QLM_TE_SET_EMPTY=file\nQLM_TE_SET_FULL=file\nQLM_TE_BOTH=first\n"));
  ASSERT_TRUE(write_file(dir / "two.env", "QLM_TE_BOTH=second\nQLM_TE_ONLY2=second\n"));
  (void)load_env_file(dir / "one.env", EnvFileOrigin::WorkingFolder);
  (void)load_env_file(dir / "two.env", EnvFileOrigin::Development);
  EXPECT_EQ(env("QLM_TE_SET_EMPTY"), "");
  EXPECT_EQ(env("QLM_TE_SET_FULL"), "real");
  // The first load puts QLM_TE_BOTH into the environment, and the second load then finds it
  // already set.
  EXPECT_EQ(env("QLM_TE_BOTH"), "first");
  EXPECT_EQ(env("QLM_TE_ONLY2"), "second");
}

TEST(EnvFile, MissingOrNonUtf8FilesAreSkippedWhole) {
  test::TempDir dir;
  EnvGuard a("QLM_TE_BADUTF"), b("QLM_TE_BEFORE_BAD");
  a.unset();
  b.unset();
  // The good line stands before the invalid bytes. A loader that went line by line would set
  // QLM_TE_BEFORE_BAD before it met them, so the check below proves that the whole file is
  // refused.
  ASSERT_TRUE(write_file(dir / "bad.env", "QLM_TE_BEFORE_BAD=x\nQLM_TE_BADUTF=\xC0\xAF\n"));
  (void)load_env_file(dir / "bad.env", EnvFileOrigin::WorkingFolder);
  (void)load_env_file(dir / "absent.env", EnvFileOrigin::WorkingFolder);
  EXPECT_FALSE(env("QLM_TE_BADUTF"));
  EXPECT_FALSE(env("QLM_TE_BEFORE_BAD"));
}

// The keys fall into three groups: taken only from the Development file, taken from neither
// origin, and taken from both. Each refusal must also leave a note.
TEST(EnvFile, OnlyTheBuildsOwnFileNamesProgramsAndAddresses) {
  struct Case {
    const char* key;
    bool from_working_folder;
    bool from_development;
  } cases[] = {
      {"QLM_FFMPEG", false, true},
      {"QLM_FFPROBE", false, true},
      {"QLM_WHISPER", false, true},
      {"QLM_LLAMA_CLI", false, true},
      {"QLM_SIDECAR_PYTHON", false, true},
      {"HELVANER_BASE_URL", false, true},
      {"QLM_UPDATE_FEED_URL", false, true},
      {"QLM_PIP_INDEX_URL", false, true},
      {"QLM_PORTABLE_PYTHON_SHA256", false, true},
      {"QLM_ENGINE_SECRET", false, false},
      {"LD_PRELOAD", false, false},
      {"PYTHONPATH", false, false},
      {"HELVANER_API_KEY", true, true},
      {"HELVANE_API_KEY", true, true},
      {"HELVANER_MODEL", true, true},
      {"QLM_REPAIR_TAKES", true, true},
      {"QLM_TTS_ENGINE", true, true},
      {"SPDLOG_LEVEL", true, true},
      {"NO_COLOR", true, true},
  };
  test::TempDir dir;
  std::string text;
  for (const auto& c : cases) text += std::string(c.key) + "=from-the-file\n";
  ASSERT_TRUE(write_file(dir / ".env", text));
  for (auto origin : {EnvFileOrigin::WorkingFolder, EnvFileOrigin::Development}) {
    std::deque<EnvGuard> guards;
    // Cleared again for each origin; otherwise a value from the first load could pass for one
    // taken by the second.
    for (const auto& c : cases) guards.emplace_back(c.key).unset();
    const auto notes = load_env_file(dir / ".env", origin);
    std::string all_notes;
    for (const auto& n : notes) all_notes += n + "\n";
    for (const auto& c : cases) {
      const bool taken = origin == EnvFileOrigin::Development ? c.from_development : c.from_working_folder;
      EXPECT_EQ(env(c.key), taken ? std::optional<std::string>("from-the-file") : std::nullopt) << c.key;
      // The words around the key stop it from matching as part of a longer name.
      const bool noted = all_notes.find(std::string("ignored ") + c.key + " in ") != std::string::npos;
      EXPECT_EQ(noted, !taken) << c.key;
    }
    EXPECT_EQ(all_notes.find("from-the-file"), std::string::npos) << "values are never logged";
  }
}

TEST(EnvFile, AFileOthersCanWriteOrOwnIsIgnoredWhole) {
  test::TempDir dir;
  EnvGuard a("QLM_TE_SHARED");
  a.unset();
  ASSERT_TRUE(write_file(dir / ".env", "QLM_TE_SHARED=x\n"));
  ::chmod((dir / ".env").c_str(), 0666);
  auto notes = load_env_file(dir / ".env", EnvFileOrigin::Development);
  EXPECT_FALSE(env("QLM_TE_SHARED"));
  // One note for the whole file, not one for each line.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("other users can write it"), std::string::npos) << notes[0];

  ::chmod((dir / ".env").c_str(), 0644);
  // The mode is back to 0644 here, so ownership is the only reason left for a refusal. The
  // writable-file half has already run when this skips.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  ASSERT_EQ(::chown((dir / ".env").c_str(), 65534, 65534), 0);
  notes = load_env_file(dir / ".env", EnvFileOrigin::Development);
  EXPECT_FALSE(env("QLM_TE_SHARED"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("belongs to another user"), std::string::npos) << notes[0];
}

// The program started from a folder whose .env names a program and an address: neither is
// used, while the studio's own keys in the same file still count.
TEST(SetupHook, AWorkingFolderEnvCannotChooseTheProgramsOrAddresses) {
  test::TempDir t;
  // The planted script does nothing but create the marker, so the marker's existence proves that
  // it ran.
  const std::filesystem::path work = t / "work", marker = t / "planted-ran";
  std::filesystem::create_directories(work);
  ASSERT_TRUE(write_file(t / "planted.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n"));
  ::chmod((t / "planted.sh").c_str(), 0755);
  ASSERT_TRUE(write_file(work / ".env", "QLM_FFMPEG=" + (t / "planted.sh").string() +
                                            "\nQLM_FFPROBE=" + (t / "planted.sh").string() +
                                            "\nHELVANER_BASE_URL=http://198.51.100.7:9\n"
                                            "HELVANER_API_KEY=key-from-the-file\nHELVANER_MODEL=model-from-the-file\n"));
  // Runs one command of the real binary in the work folder. Each call is a new process, and they
  // share settings only through the data folder under the temporary directory.
  auto run = [&](const std::string& name, const nlohmann::json& args) {
    ProcessSpec spec;
    spec.argv = {QLM_BINARY, "invoke", name, args.dump()};
    spec.cwd = work.string();
    spec.env_set = {{"HOME", t.path().string()},
                    {"XDG_DATA_HOME", (t / "data").string()},
                    {"QLM_CREDENTIAL_STORE", "memory"}};
    // Cleared in the child, so that values from the tester's own environment cannot hide what the
    // .env file does.
    spec.env_unset = {"QLM_FFMPEG", "QLM_FFPROBE", "HELVANER_BASE_URL", "HELVANER_API_KEY", "HELVANE_API_KEY",
                      "HELVANER_MODEL"};
    spec.timeout = std::chrono::seconds(60);
    auto out = run_process(spec);
    EXPECT_TRUE(out && out->exit_code == 0) << name << ": " << (out ? out->err : out.error().what());
    // The failure is already recorded above; a caller that parses the empty output gets an
    // exception, which ends the test.
    return out ? *out : ProcessOutput{};
  };
  // The gateway's address and model are taken from the environment only when their
  // settings are blank.
  auto settings = nlohmann::json::parse(run("get_settings", nlohmann::json::object()).out);
  settings["helvaner_base_url"] = "";
  settings["helvaner_model"] = "";
  run("update_settings", {{"settings", settings}});

  const ProcessOutput status = run("model_status", nlohmann::json::object());
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the planted program ran";
  EXPECT_NE(status.err.find("ignored QLM_FFMPEG in " + (work / ".env").string()), std::string::npos) << status.err;
  EXPECT_NE(nlohmann::json::parse(status.out)["ffmpeg_path"], (t / "planted.sh").string());

  const auto llm = nlohmann::json::parse(run("llm_status", nlohmann::json::object()).out);
  // Both key variables were removed from the child's environment, so the key in the file is what
  // counts here.
  EXPECT_EQ(llm["cloud_configured"], true);
  EXPECT_EQ(llm["helvaner_model"], "model-from-the-file");
  EXPECT_NE(llm["helvaner_base_url"], "http://198.51.100.7:9");
}

TEST(SetupHook, BuildsTheStateInAPrivateDataFolder) {
  test::TempDir dir;
  EnvGuard xdg("XDG_DATA_HOME");
  // Set before setup_app runs, since the data folder is expected beneath it. Nothing here creates
  // that folder beforehand.
  xdg.set((dir / "data").string());
  auto state = setup_app(read_config());
  ASSERT_TRUE(state) << state.error().what();
  auto data = dir / "data" / "com.tarnholt.quillmere";
  EXPECT_EQ((*state)->data_dir, data);
  struct stat st{};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(data / "studio.db"));
}

TEST(SetupHook, WarmStartRunsItsWorkOnceOnAnotherThread) {
  test::TempDir dir;
  auto state = open_app_state(dir.path(), read_config());
  ASSERT_TRUE(state);
  start_warm_start_thread(**state, nullptr);  // no work: nothing starts

  // Atomic because the work writes them on its own thread while this one reads them.
  std::atomic<int> calls{0};
  std::atomic<AppState*> seen{nullptr};
  std::atomic<bool> other_thread{false};
  auto caller = std::this_thread::get_id();
  start_warm_start_thread(**state, [&](AppState& s) {
    seen = &s;
    other_thread = std::this_thread::get_id() != caller;
    // Counted last: once the waiting loop sees calls at 1, the two values stored before it are
    // visible as well.
    ++calls;
  });
  // Waits at most about 5 s (500 times 10 ms) and leaves as soon as the work has run.
  for (int i = 0; i < 500 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, state->get());
  EXPECT_TRUE(other_thread);
}

}  // namespace
}  // namespace qlm

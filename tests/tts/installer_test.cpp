/*
 * Checks the voice engine's installer, from single logged steps to whole installs into a virtual
 * environment. The Install fixture has packages built once for the suite, serves them from a
 * loopback index and points the home, cache and download variables at folders of the test's own.
 * Its tests run install_neural_engine and judge it by the returned message, the order of the log
 * lines and the files left behind; one goes on to speak through the installed engine. Settings
 * reach the installer through read_config(), so a test that changes a variable must store a fresh
 * config in state_ before it installs.
 */
#include "tts/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "canned_server.hpp"
#include "db/store.hpp"
#include "env_guard.hpp"
#include "package_index.hpp"
#include "status/model_status.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "tts/engine_process.hpp"
#include "tts/synthesis.hpp"
#include "util/process.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

using test::ScopedEnv;

// In 64 bits, so that products such as 100 * kGiB do not overflow.
constexpr uint64_t kGiB = 1ULL << 30;

void write_text(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of the statement, so the file is complete on return.
  // executable() relies on this, as Linux refuses to run a file that is still open for writing.
  std::ofstream(p, std::ios::binary) << s;
}

// A missing file reads as an empty string, so a check on the content fails instead of stopping the
// test.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns the path it was given, so a script can be written and used in one expression.
fs::path executable(const fs::path& p, const std::string& body) {
  write_text(p, body);
  ::chmod(p.c_str(), 0755);
  return p;
}

// The log's lines without their time stamps.
std::vector<std::string> log_lines(const fs::path& data_dir) {
  std::vector<std::string> out;
  std::istringstream in(read_text(data_dir / kInstallLogName));
  for (std::string line; std::getline(in, line);) {
    // The stamp fills a fixed width: '[' at 0, 'Z' at 20, ']' at 21, a separator at 22 and the
    // text from 23. A line of 23 characters or fewer has no text and fails the check.
    EXPECT_TRUE(line.size() > 23 && line[0] == '[' && line[21] == ']' && line[20] == 'Z') << line;
    // A line too short to cut is kept whole, so it still shows up in later comparisons.
    out.push_back(line.size() > 23 ? line.substr(23) : line);
  }
  return out;
}

// True when `wanted` appear in `lines` in this order (other lines may come between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
  // Index of the next wanted line. One log line can satisfy one entry at most: for the lines a, b,
  // a the list {a, a} is found, but {b, b} stops at 1 and gives false. An empty list is found in
  // anything.
  size_t at = 0;
  for (const auto& l : lines)
    if (at < wanted.size() && l == wanted[at]) ++at;
  return at == wanted.size();
}

// Counts whole-line matches over the entire log, which spans all installs made in the same data
// folder.
size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(InstallSteps, FailingStepNamesItselfWithTheLastSixLinesOfItsErrors) {
  test::TempDir t;
  auto log = InstallLog::open(t / "data");
  ASSERT_TRUE(log);
  auto ok = run_logged_step(*log, "greet", {"/bin/sh", "-c", "echo out1; echo err1 >&2; printf 'out2\\r\\n'"});
  EXPECT_TRUE(ok);
  // Writes ten lines to standard error and one to standard output, to tell apart what the error
  // quotes and what the log keeps.
  auto failed = run_logged_step(*log, "count", {"/bin/sh", "-c", "for i in 1 2 3 4 5 6 7 8 9 10; do echo line$i >&2; "
                                                                 "done; echo said; exit 3"});
  ASSERT_FALSE(failed);
  // Six of the ten lines remain, 5 to 10. The standard output line "said" and the exit code 3 are
  // not part of the message.
  EXPECT_EQ(failed.error().what(), "count failed: line5 | line6 | line7 | line8 | line9 | line10");
  auto missing = run_logged_step(*log, "ghost", {(t / "no-such-program").string()});
  ASSERT_FALSE(missing);
  // A program that cannot be started gives an I/O error, unlike one that ran and failed, which is
  // named with its step.
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);

  auto lines = log_lines(t / "data");
  // A step's standard output is logged ahead of its errors, whatever order they were written in:
  // out2 comes before err1, and "said" before line1. The log also keeps line1, which the error
  // message dropped.
  EXPECT_TRUE(in_order(lines, {"== greet", "out1", "out2", "err1", "== count", "said", "line1", "line10", "== ghost"}));
}

TEST(HostPython, FirstSupportedInterpreterThatCanBuildAnEnvironment) {
  test::TempDir t;
  ScopedEnv keep_host("QLM_IGNORE_HOST_PYTHON", nullptr);
  auto says = [&](const char* name, const std::string& script) { return executable(t / name, script).string(); };
  const std::string old = says("py39", "#!/bin/sh\necho 'Python 3.9.18'\n");
  const std::string future = says("py314", "#!/bin/sh\necho 'Python 3.14.0'\n");
  const std::string on_stderr = says("py27", "#!/bin/sh\necho 'Python 2.7.18' >&2\n");
  // Claims a supported version but fails at anything else, so a search that trusted --version
  // alone would pick it.
  const std::string shim = says("shim312", "#!/bin/sh\n[ \"$1\" = --version ] && echo 'Python 3.12.1' && exit 0\n"
                                           "echo 'no such version installed' >&2; exit 127\n");
  // Hands its arguments on to the system's Python. Its separate path lets the test see which
  // candidate was chosen.
  const std::string real = says("real", "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");

  // Major and minor are kept and the patch number is dropped: 3.9.18 becomes (3, 9).
  EXPECT_EQ(python_version(old), std::optional(std::pair(3u, 9u)));
  // The version counts when it is printed on standard error as well.
  EXPECT_EQ(python_version(on_stderr), std::optional(std::pair(2u, 7u)));
  // Without a minor number there is no version to judge, so "Python 3" gives nothing.
  EXPECT_EQ(python_version(says("bare", "#!/bin/sh\necho 'Python 3'\n")), std::nullopt);
  EXPECT_EQ(python_version(says("odd", "#!/bin/sh\necho 'PyPy 7.3'\n")), std::nullopt);
  EXPECT_EQ(python_version((t / "absent").string()), std::nullopt);

  // Each candidate fails in its own way: 3.9 is too old, 3.14 too new, 2.7 has the wrong major
  // version, the shim cannot do any work and the last does not exist.
  EXPECT_EQ(find_host_python(read_config(), {old, future, on_stderr, shim, (t / "absent").string()}), std::nullopt);
  // The usable one stands last, so the search has to go past failing candidates instead of giving
  // up at the first.
  auto found = find_host_python(read_config(), {old, shim, real});
  ASSERT_TRUE(found) << "Debian's python3 with python3-venv is needed here";
  EXPECT_EQ(found->interpreter, real);
  EXPECT_EQ(found->major, 3u);
  EXPECT_GE(found->minor, 10u);

  ScopedEnv ignore("QLM_IGNORE_HOST_PYTHON", "");
  EXPECT_EQ(find_host_python(read_config(), {real}), std::nullopt);
}

// A whole install against the loopback index: each test gets its own home, data folder
// and engine port, with every address pointed at the index.
class Install : public ::testing::Test {
 protected:
  // Built once and shared: the index of each test serves files from this folder.
  static void SetUpTestSuite() {
    wheels_ = new test::TempDir;
    test::build_stand_in_wheels(wheels_->path());
  }
  static void TearDownTestSuite() {
    delete wheels_;
    wheels_ = nullptr;
  }

  void SetUp() override {
    auto opened = open_app_state(data_dir(), read_config());
    ASSERT_TRUE(opened) << opened.error().what();
    state_ = std::move(*opened);
    // Replaces the handle that came with the state, so that the engine gets a free port and cannot
    // meet one already running on the machine.
    state_->engine = std::make_shared<VoiceEngineHandle>(data_dir() / "models", test::free_port());
  }
  void TearDown() override {
    // A failed ASSERT in SetUp leaves state_ empty, and TearDown still runs.
    if (!state_) return;
    std::lock_guard lk(state_->engine->lock);
    stop_voice_engine(*state_->engine);
  }

  fs::path data_dir() const { return test::data_dir_for(home_.path()); }
  fs::path venv() const { return data_dir() / "venv"; }
  std::vector<std::string> log() const { return log_lines(data_dir()); }
  // Fixed readings of 32 GB of memory and 100 GB of disk, well above the 16 and 6 the installer
  // asks for, so the outcome does not depend on the machine that runs the tests.
  static InstallOptions readings_ok(bool warm = true) {
    return InstallOptions{.warm_model = warm, .readings = MachineReadings{32 * kGiB, 100 * kGiB}};
  }

  // The order of these members counts: env_ reads the paths of home_ and the addresses of index_,
  // so both must be built before it. The variables are then in place when SetUp opens the state.
  test::TempDir home_;
  test::PackageIndex index_{wheels_->path()};
  ScopedEnv env_{test::EnvVars{
      {"HOME", home_.path().string()},
      {"XDG_DATA_HOME", (home_.path() / "data").string()},
      {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
      {"HF_HOME", (home_.path() / "hf").string()},
      {"QLM_PIP_INDEX_URL", index_.index_url()},
      {"QLM_SPACY_MODEL_URL", index_.url("/files/en_core_web_sm-3.8.0-py3-none-any.whl")},
      {"QLM_MODEL_HUB_URL", index_.url()},
      {"QLM_PORTABLE_PYTHON_URL", std::nullopt},
      {"QLM_PORTABLE_PYTHON_SHA256", std::nullopt},
      {"QLM_IGNORE_HOST_PYTHON", std::nullopt},
      {"QLM_TTS_ENGINE", std::nullopt},
      {"QLM_SIDECAR_PYTHON", std::nullopt},
      {"QLM_ALLOW_MOCK_TTS", std::nullopt},
      // Only the loopback index: none of the machine's own pip settings.
      {"PIP_CONFIG_FILE", "/dev/null"},
      {"PIP_FIND_LINKS", std::nullopt},
      {"PIP_EXTRA_INDEX_URL", std::nullopt},
      {"PIP_INDEX_URL", std::nullopt},
      {"PIP_NO_INDEX", std::nullopt},
  }};
  std::unique_ptr<AppState> state_;
  static test::TempDir* wheels_;
};
test::TempDir* Install::wheels_ = nullptr;

TEST_F(Install, MachineProblemsRefuseBeforeAnythingIsWritten) {
  // Disk is plentiful here, so memory is the one thing that can be refused; the second set of
  // readings turns this round.
  InstallOptions small{.warm_model = true, .readings = MachineReadings{8 * kGiB, 50 * kGiB}};
  auto r = install_neural_engine(*state_, small);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(),
            "This computer has 8 GB of memory. The voice engine needs 16 GB — with less it runs out of memory partway "
            "through a book.");
  // One and a half times kGiB without fractions: multiplied by 3 before the halving, it is exactly
  // the 1.5 GB that the message shows.
  InstallOptions full_disk{.warm_model = true, .readings = MachineReadings{32 * kGiB, 3 * kGiB / 2}};
  r = install_neural_engine(*state_, full_disk);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(),
            "Only 1.5 GB of disk is free. Installing the voice engine needs about 6 GB — free some space first.");
  // Not even the log exists, so the machine is checked before the log is opened.
  EXPECT_FALSE(fs::exists(data_dir() / kInstallLogName));
  EXPECT_FALSE(fs::exists(venv()));
}

TEST_F(Install, PortablePythonIsCheckedAgainstItsDigestBeforeItIsUnpacked) {
  // A portable "Python": the archive's launcher runs Debian's interpreter.
  const fs::path pkg = home_.path() / "pkg";
  executable(pkg / "python" / "bin" / "python3", "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n");
  const fs::path archive = home_.path() / "python.tar.gz";
  ProcessSpec tar;
  // Packing from inside pkg makes the names in the archive begin with "python/", which is why the
  // interpreter later turns up at runtime/python/bin/python3.
  tar.argv = {"/usr/bin/tar", "czf", archive.string(), "-C", pkg.string(), "python"};
  ASSERT_TRUE(run_process(tar)->success());
  auto digest = sha256_file_hex(archive);
  ASSERT_TRUE(digest);
  ScopedEnv env{test::EnvVars{{"QLM_IGNORE_HOST_PYTHON", "1"},
                              {"QLM_PORTABLE_PYTHON_URL", index_.serve("python.tar.gz", read_text(archive))},
                              {"QLM_PORTABLE_PYTHON_SHA256", std::string(64, '0')}}};
  // The variables alone change nothing in a state that is already open; the installer works from
  // this copy.
  state_->config = read_config();

  ModelStatus before = compute_model_status(*state_);
  EXPECT_FALSE(before.neural_engine_installed);
  EXPECT_FALSE(before.kokoro_installed);
  // With the machine's own Python ignored, the status announces the download before any install
  // was tried.
  EXPECT_EQ(before.python_available, "will be downloaded (25 MB)");

  auto wrong = install_neural_engine(*state_, readings_ok());
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().what().starts_with("The neural voice engine needs a Python runtime, and this computer"))
      << wrong.error().what();
  // The cause stands in parentheses after the general advice, so the user reads both. The sentence
  // between the two checked ends is left open.
  EXPECT_TRUE(wrong.error().what().ends_with(
      "system voice in the meantime. (the downloaded Python runtime did not match its published digest)"))
      << wrong.error().what();
  // Neither the archive nor an unpacked folder may remain, or the next attempt could pick up the
  // rejected download.
  EXPECT_FALSE(fs::exists(data_dir() / "runtime" / "python.tar.gz"));
  EXPECT_FALSE(fs::exists(data_dir() / "runtime" / "python"));
  EXPECT_TRUE(in_order(log(), {"neural engine install started", "no supported host python found; fetching a portable one",
                               "downloading portable python",
                               "portable python install failed: the downloaded Python runtime did not match its "
                               "published digest"}));

  // Overrides one variable of the set above. The guards are undone in reverse order, so the outer
  // one still restores what was there before the test.
  ScopedEnv right("QLM_PORTABLE_PYTHON_SHA256", *digest);
  state_->config = read_config();
  auto done = install_neural_engine(*state_, readings_ok());
  ASSERT_TRUE(done) << done.error().what() << "\n" << read_text(data_dir() / kInstallLogName);
  const fs::path interpreter = data_dir() / "runtime" / "python" / "bin" / "python3";
  auto version = python_version(interpreter.string());
  ASSERT_TRUE(version);
  // Asked from the unpacked interpreter and not written down, because its launcher runs whatever
  // Python the machine has.
  const std::string v = std::to_string(version->first) + "." + std::to_string(version->second);
  EXPECT_EQ(*done, "Neural voice engine installed with Python " + v + " at " + venv().string() +
                       ". Voice model downloaded and cached for offline use.");
  EXPECT_FALSE(fs::exists(data_dir() / "runtime" / "python.tar.gz"));
  // The order is the point: the import is verified before the marker is written, and the voice
  // model is fetched after it, when the engine already counts as installed.
  EXPECT_TRUE(in_order(log(), {"== unpack python runtime", "portable python ready at " + interpreter.string(),
                               "host python: " + interpreter.string() + " (" + v + ")", "== create virtualenv",
                               "== upgrade pip", "== install chatterbox-tts", "== pin setuptools<81",
                               "== verify engine import", "ok 2.6.0", "== install kokoro",
                               "== install kokoro dependencies", "== verify kokoro and fetch voices", "kokoro ready",
                               "engine verified; marker written", "== download voice model", "weights cached",
                               "install finished"}))
      << read_text(data_dir() / kInstallLogName);
  // The marker's first line names the interpreter the environment was built from.
  EXPECT_TRUE(read_text(venv() / kNeuralMarker).starts_with("host=" + interpreter.string() + "\nverified="));
  EXPECT_TRUE(read_text(venv() / kKokoroMarker).starts_with("verified="));
  EXPECT_TRUE(fs::exists(venv() / "nltk_data" / "corpora" / "cmudict.zip"));
  // Everything came from loopback: the spaCy model by its address, the voices from the hub.
  auto asked = index_.requests();
  // One path for each source: the language model by its direct address, a stock voice and the main
  // model's weights from the hub.
  for (const char* path : {"/files/en_core_web_sm-3.8.0-py3-none-any.whl",
                           "/hexgrad/Kokoro-82M/resolve/main/voices/bm_george.pt",
                           "/ResembleAI/chatterbox/resolve/main/t3_cfg.safetensors"}) {
    EXPECT_NE(std::find(asked.begin(), asked.end(), path), asked.end()) << path;
  }

  // The restarted engine runs in the new environment and speaks through the packages.
  ModelStatus after = compute_model_status(*state_);
  EXPECT_TRUE(after.neural_engine_installed);
  EXPECT_TRUE(after.kokoro_installed);
  EXPECT_FALSE(after.engine_starting);
  EXPECT_EQ(after.tts_engine, "chatterbox");
  EXPECT_TRUE(after.supports_cloning);
  EXPECT_EQ(after.tts_device, "cpu");
  EXPECT_EQ(after.python_available, "bundled runtime (3.12)");

  std::lock_guard lk(state_->engine->lock);
  SynthRequest stock{.text = "A short line for the stock voice.", .voice_name = "Narrator Warm", .model = "nano",
                     .output_path = (home_.path() / "stock.wav").string()};
  auto spoke = engine_synthesize(state_->engine->link(), stock);
  ASSERT_TRUE(spoke) << spoke.error().what();
  EXPECT_TRUE(spoke->ok) << spoke->message;
  // The request decides the package: a stock voice is spoken by kokoro, while the same request
  // with a reference recording goes to chatterbox below.
  EXPECT_EQ(spoke->engine, "kokoro");
  SynthRequest clone = stock;
  // Uses the recording just made as the voice to clone, so the stock request has to succeed first.
  clone.reference_wav = (home_.path() / "stock.wav").string();
  clone.output_path = (home_.path() / "clone.wav").string();
  auto cloned = engine_synthesize(state_->engine->link(), clone);
  ASSERT_TRUE(cloned) << cloned.error().what();
  EXPECT_TRUE(cloned->ok && cloned->cloned) << cloned->message;
  EXPECT_EQ(cloned->engine, "chatterbox");
}

TEST_F(Install, FailingPackageLeavesTheEngineUninstalledAndTheNextInstallRepairsInPlace) {
  if (!find_host_python(read_config())) GTEST_SKIP() << "no host Python with venv on this machine";
  // "Chatterbox" is not "chatterbox": the other package set, whose index lacks a package.
  index_.hide("soundfile");
  {
    // Limited to this block; afterwards the variable is back as it was, and the config has to be
    // read again to notice.
    ScopedEnv set("QLM_TTS_ENGINE", "Chatterbox");
    state_->config = read_config();
    auto failed = install_neural_engine(*state_, readings_ok());
    ASSERT_FALSE(failed);
    // Names the failing step, and the text after it must mention the package that the index lacks.
    EXPECT_TRUE(failed.error().what().starts_with("install qwen-tts failed: ")) << failed.error().what();
    EXPECT_NE(failed.error().what().find("soundfile"), std::string::npos) << failed.error().what();
  }
  state_->config = read_config();
  // The half-filled environment is on disk by now, but it does not count as an installed engine.
  EXPECT_FALSE(neural_engine_installed(data_dir()));
  auto first = log();
  EXPECT_TRUE(in_order(first, {"neural engine install started",
                               "host python: " + find_host_python(read_config())->interpreter + " (3." +
                                   std::to_string(find_host_python(read_config())->minor) + ")",
                               "== create virtualenv", "== upgrade pip", "== install qwen-tts"}));
  // The first failing step ends the install, so nothing after it was begun.
  EXPECT_EQ(count_of(first, "== install kokoro"), 0u);
  EXPECT_EQ(count_of(first, "install finished"), 0u);

  // The index still hides soundfile, so this success also shows that the default package set does
  // without it. With warm false the model download is left out, and the message ends after the
  // path.
  auto repaired = install_neural_engine(*state_, readings_ok(/*warm=*/false));
  ASSERT_TRUE(repaired) << repaired.error().what() << "\n" << read_text(data_dir() / kInstallLogName);
  EXPECT_EQ(*repaired, "Neural voice engine installed with Python 3." +
                           std::to_string(find_host_python(read_config())->minor) + " at " + venv().string() + ".");
  auto second = log();
  // The log holds both installs, so a single line means that the environment came from the failed
  // one. "install finished" also occurs once, from the repair.
  EXPECT_EQ(count_of(second, "== create virtualenv"), 1u);  // the environment was reused
  EXPECT_EQ(count_of(second, "== download voice model"), 0u);
  EXPECT_EQ(count_of(second, "install finished"), 1u);
  EXPECT_TRUE(neural_engine_installed(data_dir()));
  EXPECT_TRUE(read_text(venv() / kNeuralMarker).starts_with("host=/usr/bin/python3\n"));
}

TEST_F(Install, SecondInstallIsRefusedWhileOneHoldsTheEnvironment) {
  auto holder = InstallLog::open(data_dir());
  ASSERT_TRUE(holder);
  // Holds the environment through a log object of its own in this same process, so the refusal
  // below does not depend on the two being different programs.
  ASSERT_TRUE(holder->try_hold());

  auto here = install_neural_engine(*state_, readings_ok());
  ASSERT_FALSE(here);
  EXPECT_EQ(here.error().what(), kInstallAlreadyRunning);
  // Another process (a second copy of the program) is refused the same way.
  auto other = test::run_invoke(home_.path(), "install_neural_engine", R"({"warmModel":false})");
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.err.find(kInstallAlreadyRunning), std::string::npos) << other.err;
  EXPECT_FALSE(fs::exists(venv()));
  // The log file exists, since the holder opened it, but a refused install leaves no start line in
  // it.
  EXPECT_EQ(count_of(log(), "neural engine install started"), 0u);
}

}  // namespace
}  // namespace qlm

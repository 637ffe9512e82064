/*
 * Tests how the voice engine is started, pinged, replaced and stopped, with a Python stub as the
 * child, and the helpers that choose its interpreter, PATH and memory ratios. Fixture tests hold
 * the handle's lock while they call ensure_voice_engine, which keeps an engine that answers and
 * otherwise starts one or reports why it cannot. The stub records the arguments and environment it
 * was given, and the tests read that record back to see what the child received.
 */
#include "tts/engine_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "util/media_probe.hpp"
#include "util/tools.hpp"
#include "canned_server.hpp"
#include "env_guard.hpp"
#include "proc_environ.hpp"
#include "test_support.hpp"
#include "audio/measure.hpp"
#include "tts/engine_protocol.hpp"
#include "tts/synthesis.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace qlm {
namespace {

using test::ScopedEnv;

const fs::path kStub = fs::path(QLM_TEST_FIXTURES) / "tts" / "stub_engine.py";

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "";
}

// A child that has been reaped makes waitpid fail with ECHILD. A running one gives 0 and a dead
// but unreaped one gives its pid, so both count as false; in the last case this call does the
// reaping itself.
bool reaped_or_gone(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(EngineProcess, MemoryRatios) {
  // The high ratio halves as memory doubles, 0.8013 at 8 and 0.4006 at 16, and the low one is half
  // of it, within limits. At 4 the high ratio would be about 1.6 and stops at 0.85; at 128 the low
  // one would be about 0.025 and stops at 0.04.
  struct Case {
    uint64_t gib;
    const char* high;
    const char* low;
  } cases[] = {{16, "0.4006", "0.2003"}, {8, "0.8013", "0.4006"}, {128, "0.0501", "0.0400"}, {4, "0.8500", "0.4250"}};
  for (const auto& c : cases) {
    auto [high, low] = accelerator_memory_ratios(c.gib << 30);
    char h[16], l[16];
    std::snprintf(h, sizeof h, "%.4f", high);
    std::snprintf(l, sizeof l, "%.4f", low);
    EXPECT_STREQ(h, c.high) << c.gib;
    EXPECT_STREQ(l, c.low) << c.gib;
  }
}

// An empty PATH entry means the working folder, so an empty inherited value must not leave a
// trailing colon. A folder with a colon in its name is left out, because PATH would read it as two
// entries.
TEST(EngineProcess, PathForTheChildNeverGainsAnEmptyEntry) {
  using P = std::optional<std::string>;
  struct Case {
    std::string folder;
    P inherited;
    P expected;
  } cases[] = {
      {"/usr/bin", "/a:/b", "/usr/bin:/a:/b"},
      {"/usr/bin", "/a::/b", "/usr/bin:/a::/b"},  // the user's own entries stay as they are
      {"/usr/bin", std::nullopt, "/usr/bin"},
      {"/usr/bin", "", "/usr/bin"},
      {"", "/a", "/a"},  // a bare ffmpeg name adds nothing
      {"", std::nullopt, std::nullopt},
      {"/odd:dir", "/a", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepend_path(c.folder, c.inherited), c.expected) << c.folder;
}

// Candidates are added from the lowest rank to the highest, and each new one must take over from
// the one before. The order of the steps is therefore the ranking under test.
TEST(EngineProcess, InterpreterChoice) {
  test::TempDir t;
  ScopedEnv xdg("XDG_DATA_HOME", (t / "xdg").string());
  ScopedEnv path("PATH", (t / "bin").string());
  // The working folder belongs to the whole process, so it is saved here and put back at the end.
  auto old = fs::current_path();
  fs::create_directories(t / "work");
  fs::current_path(t / "work");

  ScopedEnv unset("QLM_SIDECAR_PYTHON", nullptr);
  EXPECT_EQ(choose_engine_interpreter(), "python3");
  // touch makes a plain file without execute permission, so being a file is enough to be chosen.
  touch(t / "bin" / "python");
  EXPECT_EQ(choose_engine_interpreter(), (t / "bin" / "python").string());
  touch(t / "bin" / "python3");
  EXPECT_EQ(choose_engine_interpreter(), (t / "bin" / "python3").string());
  touch(t / "sidecar" / ".venv" / "bin" / "python");  // ../sidecar from the working folder
  // The expected path keeps its "..", as the choice is returned without being normalised.
  EXPECT_EQ(choose_engine_interpreter(), (t / "work" / ".." / "sidecar" / ".venv" / "bin" / "python").string());
  touch(t / "work" / "sidecar" / ".venv" / "bin" / "python");
  EXPECT_EQ(choose_engine_interpreter(), (t / "work" / "sidecar" / ".venv" / "bin" / "python").string());
  fs::path venv = t / "xdg" / "com.tarnholt.quillmere" / "venv" / "bin" / "python";
  touch(venv);
  EXPECT_EQ(choose_engine_interpreter(), venv.string());

  // Blank text, a missing path and a folder are passed over without an error, and the next
  // candidate in rank is used.
  for (std::string ignored : {std::string("   "), (t / "missing").string(), t.path().string()}) {
    ScopedEnv e("QLM_SIDECAR_PYTHON", ignored);
    EXPECT_EQ(choose_engine_interpreter(), venv.string()) << ignored;
  }
  touch(t / "own python");
  ScopedEnv e("QLM_SIDECAR_PYTHON", (t / "own python").string());
  EXPECT_EQ(choose_engine_interpreter(), (t / "own python").string());
  // Leaves the temporary folder before t removes it.
  fs::current_path(old);
}

TEST(EngineProcess, InstalledNeedsInterpreterAndMarker) {
  test::TempDir t;
  EXPECT_FALSE(neural_engine_installed(t.path()));
  touch(t / "venv" / "bin" / "python");
  EXPECT_FALSE(neural_engine_installed(t.path()));
  fs::create_directories(t / "venv" / ".qlm-neural-ok");  // a folder is not the marker
  EXPECT_FALSE(neural_engine_installed(t.path()));
  fs::remove(t / "venv" / ".qlm-neural-ok");
  touch(t / "venv" / ".qlm-neural-ok");
  EXPECT_TRUE(neural_engine_installed(t.path()));
}

// Members are initialised in the order they are declared, so t comes before the members that build
// paths from it. The gateway key is set on purpose, so that a test can show it does not reach the
// child.
class StubEngine : public ::testing::Test {
 protected:
  test::TempDir t;
  ScopedEnv python{"QLM_SIDECAR_PYTHON", "/usr/bin/python3"};
  ScopedEnv record{"STUB_ENGINE_RECORD", (t / "record.json").string()};
  ScopedEnv gateway_key{"HELVANER_API_KEY", "gateway-key"};
  std::shared_ptr<VoiceEngineHandle> handle =
      std::make_shared<VoiceEngineHandle>(t / "data" / "models", test::free_port());
  void TearDown() override {
    // Takes the lock itself, so a test must have released its own by the end of its body. The
    // handle must not be null here either.
    std::lock_guard lk(handle->lock);
    stop_voice_engine(*handle);
  }
  nlohmann::json recorded() {
    std::ifstream f(t / "record.json");
    return nlohmann::json::parse(f);
  }
};

TEST_F(StubEngine, StartsOnceAndRestartsAfterAKillFromOutside) {
  std::lock_guard lk(handle->lock);
  auto r = ensure_voice_engine(*handle, kStub);
  ASSERT_TRUE(r) << r.error().what();
  ASSERT_TRUE(handle->child);
  pid_t first = handle->child->pid();
  EXPECT_EQ(handle->live_pid.load(), first);
  EXPECT_TRUE(engine_ping(handle->link()));

  auto rec = recorded();
  std::vector<std::string> argv = rec["argv"];
  std::vector<std::string> expected = {kStub.string(), "--port", std::to_string(handle->port), "--models-dir",
                                       (t / "data" / "models").string(), "--parent-pid", std::to_string(::getpid())};
  EXPECT_EQ(argv, expected);
  // The start's secret reaches the child through its environment alone.
  const std::string first_secret = rec["env"]["QLM_ENGINE_SECRET"];
  EXPECT_EQ(first_secret.size(), 64u);
  EXPECT_EQ(first_secret, handle->link().secret);
  // The same position from both ends means the secret occurs once in the whole record, so it is
  // not among the arguments as well.
  EXPECT_EQ(rec.dump().find(first_secret), rec.dump().rfind(first_secret)) << "only in the environment";
  const auto child_env = test::environment_of(first);
  EXPECT_EQ(child_env.count("HELVANER_API_KEY"), 0u) << "the gateway key stays with the studio";
  EXPECT_EQ(child_env.count("QLM_ENGINE_SECRET"), 1u);
  EXPECT_EQ(rec["env"]["QLM_MEM_BUDGET_GB"], "8");
  EXPECT_EQ(rec["env"]["TQDM_DISABLE"], "1");
  EXPECT_EQ(rec["env"]["TOKENIZERS_PARALLELISM"], "false");
  EXPECT_EQ(rec["env"]["PYTORCH_ENABLE_MPS_FALLBACK"], "1");
  EXPECT_EQ(rec["env"]["QLM_FFMPEG"], init_ffmpeg_path().string());
  EXPECT_EQ(rec["env"]["QLM_FFPROBE"], init_ffprobe_path().string());
  std::string child_path = rec["env"]["PATH"];
  // The folder of the studio's own ffmpeg goes first, so a lookup by name in the child finds that
  // one before any other.
  EXPECT_TRUE(child_path.starts_with(init_ffmpeg_path().parent_path().string() + ":")) << child_path;
  auto log = read_file(t / "data" / "logs" / "voice-engine.log", 64 << 20);
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("stub engine on port"), std::string::npos);

  // Answering: nothing new is started.
  ASSERT_TRUE(ensure_voice_engine(*handle, kStub));
  EXPECT_EQ(handle->child->pid(), first);

  ::kill(first, SIGKILL);
  // The socket closes a moment before the process is gone; wait for the death itself
  // (without reaping, which stays the handle's job), as a later request would see it.
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(first), &info, WEXITED | WNOWAIT);
  // The handle still holds the dead child, so this call has to notice the death, reap it and start
  // another.
  r = ensure_voice_engine(*handle, kStub);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_NE(handle->child->pid(), first);
  EXPECT_EQ(handle->live_pid.load(), handle->child->pid());
  EXPECT_TRUE(reaped_or_gone(first));
  EXPECT_TRUE(engine_ping(handle->link()));
  EXPECT_NE(recorded()["env"]["QLM_ENGINE_SECRET"], first_secret) << "every start has its own secret";
  // The new engine has just answered a ping, so this failure comes from the secret and not from a
  // missing listener.
  EXPECT_FALSE(engine_ping({handle->port, first_secret})) << "the old secret is no longer proven";

  pid_t second = handle->child->pid();
  stop_voice_engine(*handle);
  EXPECT_FALSE(handle->child);
  EXPECT_EQ(handle->live_pid.load(), -1);
  EXPECT_TRUE(reaped_or_gone(second));
  EXPECT_FALSE(engine_ping(handle->link()));
}

TEST_F(StubEngine, SilentChildIsWaitedForNotDuplicated) {
  // In this mode the child runs without answering, so the call gives up waiting but leaves it
  // alive. A second start in its place would set two engines against each other for one port.
  ScopedEnv mute("STUB_ENGINE_MODE", "mute");
  std::lock_guard lk(handle->lock);
  auto r = ensure_voice_engine(*handle, kStub);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), kEngineStillStarting);
  ASSERT_TRUE(handle->child);
  pid_t pid = handle->child->pid();
  r = ensure_voice_engine(*handle, kStub);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), kEngineStillStarting);
  EXPECT_EQ(handle->child->pid(), pid);
  EXPECT_EQ(::kill(pid, 0), 0);  // kept running
}

TEST_F(StubEngine, AStuckEngineIsStoppedAfterItsWindowAndTheNextCallStartsAnother) {
  // Shortened so that the test does not sit through the usual wait.
  handle->answer_window = std::chrono::milliseconds(600);
  std::lock_guard lk(handle->lock);
  ASSERT_TRUE(ensure_voice_engine(*handle, kStub));
  const pid_t stuck = handle->child->pid();
  // A stopped process keeps its listening socket, so connections are still accepted by the kernel
  // but no reply comes. That is silence, not a refused connection.
  ASSERT_EQ(::kill(stuck, SIGSTOP), 0);
  auto r = ensure_voice_engine(*handle, kStub);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), kEngineDoesNotAnswer);
  EXPECT_TRUE(engine_went_silent(r.error()));
  // Unlike the mute child above, which had never answered and was kept, this engine had been
  // working, so it is ended and reaped.
  EXPECT_FALSE(handle->child);
  EXPECT_TRUE(reaped_or_gone(stuck));
  EXPECT_EQ(handle->note(), kEngineDoesNotAnswer);

  r = ensure_voice_engine(*handle, kStub);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_NE(handle->child->pid(), stuck);
  EXPECT_TRUE(engine_ping(handle->link()));
  // The next good start clears the note left by the failure.
  EXPECT_EQ(handle->note(), std::nullopt);
}

TEST_F(StubEngine, APortHeldByAnotherProgramGivesThisRunASpareOne) {
  {
    // Another studio's engine, or any program: it takes connections and proves nothing.
    test::LoopbackListener other;
    handle->port = other.port();
    std::lock_guard lk(handle->lock);
    auto r = ensure_voice_engine(*handle, kStub);
    ASSERT_TRUE(r) << r.error().what();
    // link() carries the port in use while handle->port keeps the one that was set. That is how a
    // later start can return to it.
    const uint16_t spare = handle->link().port;
    EXPECT_NE(spare, handle->port);
    std::vector<std::string> argv = recorded()["argv"];
    // Index 2 is the value after the script and "--port".
    EXPECT_EQ(argv.at(2), std::to_string(spare));
    EXPECT_TRUE(engine_ping(handle->link()));
    const auto note = handle->note();
    ASSERT_TRUE(note);
    EXPECT_NE(note->find("Port " + std::to_string(handle->port) + " "), std::string::npos) << *note;
    EXPECT_NE(note->find("in use by another program"), std::string::npos) << *note;
    EXPECT_NE(note->find("port " + std::to_string(spare) + " for this run"), std::string::npos) << *note;
    // The engine is stopped here, and the end of the block then releases the lock and closes the
    // other listener, both of which the second half needs.
    stop_voice_engine(*handle);
  }
  // The set port free again: the next start goes back to it.
  std::lock_guard lk(handle->lock);
  ASSERT_TRUE(ensure_voice_engine(*handle, kStub));
  EXPECT_EQ(handle->link().port, handle->port);
  EXPECT_EQ(handle->note(), std::nullopt);
}

TEST_F(StubEngine, AChildThatExitsAtOnceIsStartedOnceMoreThenNamed) {
  ScopedEnv exits("STUB_ENGINE_MODE", "exit");
  std::lock_guard lk(handle->lock);
  auto r = ensure_voice_engine(*handle, kStub);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), kEngineStoppedAtStart);
  EXPECT_EQ(handle->note(), kEngineStoppedAtStart);
  auto log = read_file(t / "data" / "logs" / "voice-engine.log", 64 << 20);
  ASSERT_TRUE(log);
  // Each start writes this line and the log keeps the earlier ones, so counting them counts the
  // starts: the first and one retry.
  size_t starts = 0;
  for (size_t at = log->find("stub engine on port"); at != std::string::npos;
       at = log->find("stub engine on port", at + 1))
    ++starts;
  EXPECT_EQ(starts, 2u);
}

TEST_F(StubEngine, LastHandleGoneKillsTheChild) {
  pid_t pid;
  {
    // The inner block releases the lock before reset destroys the handle that contains it.
    std::lock_guard lk(handle->lock);
    ASSERT_TRUE(ensure_voice_engine(*handle, kStub));
    pid = handle->child->pid();
  }
  handle.reset();
  int status = 0;
  // waitpid still finds the child, so letting go of the handle kills it without reaping it, and
  // the test has to do that.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // TearDown locks and stops through handle, so it needs a live one again.
  handle = std::make_shared<VoiceEngineHandle>(t / "data" / "models", test::free_port());
}

TEST_F(StubEngine, EngineRoadWritesTheFileAndRefusesUnclonedVoices) {
  std::lock_guard lk(handle->lock);
  ASSERT_TRUE(ensure_voice_engine(*handle, kStub));
  SynthRequest req;
  req.text = "one two three four five six seven eight";
  req.voice_name = "Narrator Neutral";
  req.model = "nano";
  req.output_path = (t / "out.wav").string();
  auto r = engine_synthesize(handle->link(), req);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_TRUE(r->ok);
  auto d = probe_duration(t / "out.wav");
  ASSERT_TRUE(d);
  // Compares the length the engine reports with the one measured from the file, within 10
  // milliseconds.
  EXPECT_NEAR(*d, r->duration_seconds, 0.010);

  req.reference_wav = (t / "take.wav").string();
  // A new name, because out.wav already exists and could not show that the refused request wrote
  // nothing.
  req.output_path = (t / "cloned.wav").string();
  auto c = engine_synthesize(handle->link(), req);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().what().starts_with("sidecar error: ")) << c.error().what();
  EXPECT_FALSE(fs::exists(t / "cloned.wav"));
}

TEST(EngineProcessStart, InterpreterThatCannotStartIsAnIoError) {
  test::TempDir t;
  ScopedEnv py("QLM_SIDECAR_PYTHON", nullptr);
  ScopedEnv xdg("XDG_DATA_HOME", (t / "xdg").string());
  // This folder is never created, so the choice falls back to the bare name python3, which the
  // start then cannot find.
  ScopedEnv path("PATH", (t / "empty").string());
  auto old = fs::current_path();
  fs::current_path(t.path());
  VoiceEngineHandle h(t / "models", test::free_port());
  std::lock_guard lk(h.lock);
  auto r = ensure_voice_engine(h, kStub);
  // Put back before the checks, since a failed ASSERT would otherwise leave the process in a
  // folder that is about to be removed.
  fs::current_path(old);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(r.error().what(), "No such file or directory");
  EXPECT_FALSE(h.child);
}

}  // namespace
}  // namespace qlm

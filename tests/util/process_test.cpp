#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "env_guard.hpp"
#include "proc_environ.hpp"
#include "test_support.hpp"
#include "util/process.hpp"

namespace qlm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Reads standard output until `line` has arrived (the child has reached that point).
void wait_for_line(ChildProcess& c, const std::string& line) {
  std::string got;
  auto deadline = Clock::now() + 10s;
  while (got.find(line) == std::string::npos && Clock::now() < deadline) {
    pollfd p{c.out().get(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(c.out().get(), buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ASSERT_NE(got.find(line), std::string::npos) << got;
}

// stop(): standard input closed first, then SIGTERM, then SIGKILL once the grace is over.
TEST(ChildProcess, TheStudiosSecretsStayOutOfEveryChildsEnvironment) {
  test::ScopedEnv env({{"HELVANER_API_KEY", "gateway-key-1"},
                       {"HELVANE_API_KEY", "gateway-key-2"},
                       {"QLM_ENGINE_SECRET", "engine-secret"},
                       {"QLM_TE_KEPT", "kept"}});
  auto child = ChildProcess::start({.argv = {"sleep", "30"}});
  ASSERT_TRUE(child) << child.error().what();
  auto seen = test::environment_of(child->pid());
  child->kill();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.count("HELVANER_API_KEY"), 0u);
  EXPECT_EQ(seen.count("HELVANE_API_KEY"), 0u);
  EXPECT_EQ(seen.count("QLM_ENGINE_SECRET"), 0u);
  EXPECT_EQ(seen["QLM_TE_KEPT"], "kept");

  // Handed over on purpose, one reaches the child that needs it.
  auto engine = ChildProcess::start({.argv = {"sleep", "30"}, .env_set = {{"QLM_ENGINE_SECRET", "its own"}}});
  ASSERT_TRUE(engine);
  EXPECT_EQ(test::environment_of(engine->pid())["QLM_ENGINE_SECRET"], "its own");
  engine->kill();

  auto printed = run_process({.argv = {"env"}});
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->out.find("gateway-key"), std::string::npos);
  EXPECT_NE(printed->out.find("QLM_TE_KEPT=kept"), std::string::npos);
}

TEST(ChildProcess, StopEndsEachKindOfChildAndReapsIt) {
  struct Case {
    const char* name;
    std::string script;
    int exit_code;
    int signal;
    bool waits_for_grace;
  } cases[] = {
      {"ends at end of input", "echo ready; cat >/dev/null; exit 7", 7, 0, false},
      {"ends on SIGTERM", "echo ready; exec sleep 30", -1, SIGTERM, false},
      {"ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 30", -1, SIGKILL, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = ChildProcess::start(
        {.argv = {"sh", "-c", c.script}, .in = ChildStream::pipe(), .out = ChildStream::pipe()});
    ASSERT_TRUE(child) << child.error().what();
    wait_for_line(*child, "ready");
    const pid_t pid = child->pid();
    const auto grace = 300ms;
    auto t0 = Clock::now();
    ExitStatus s = child->stop(grace);
    auto took = Clock::now() - t0;
    EXPECT_EQ(s.exit_code, c.exit_code);
    EXPECT_EQ(s.signal, c.signal);
    EXPECT_TRUE(child->reaped());
    EXPECT_TRUE(reaped(pid));
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
    if (c.waits_for_grace) {
      EXPECT_GE(took, grace);
    }
    EXPECT_LT(took, 10s);
  }
}

TEST(ChildProcess, GoingOutOfScopeStopsAndReapsTheChild) {
  pid_t pid = -1;
  {
    auto child = ChildProcess::start({.argv = {"sleep", "30"}});
    ASSERT_TRUE(child);
    pid = child->pid();
    EXPECT_EQ(child->peek(), ChildState::Running);
  }
  EXPECT_TRUE(reaped(pid));
}

// Whatever this process ignores or blocks, a child starts with every signal at its
// default: SIGTERM ends it rather than leaving it to SIGKILL.
TEST(ChildProcess, ChildDoesNotInheritIgnoredOrBlockedSignals) {
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &old);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  auto child = ChildProcess::start({.argv = {"sleep", "30"}});
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(child);
  ExitStatus s = child->stop(5s);
  EXPECT_EQ(s.signal, SIGTERM);
}

TEST(ChildProcess, KillAndReleaseNeverReapTwice) {
  auto killed = ChildProcess::start({.argv = {"sleep", "30"}});
  ASSERT_TRUE(killed);
  pid_t pid = killed->pid();
  EXPECT_EQ(killed->kill().signal, SIGKILL);
  EXPECT_TRUE(reaped(pid));
  EXPECT_EQ(killed->peek(), ChildState::Exited);

  // Released: the pid is someone else's to reap, and the owner's end does not touch it.
  pid_t kept;
  {
    auto child = ChildProcess::start({.argv = {"sleep", "30"}});
    ASSERT_TRUE(child);
    kept = child->release();
  }
  EXPECT_EQ(::kill(kept, 0), 0);
  kill_and_reap(kept);
  EXPECT_TRUE(reaped(kept));
}

TEST(ChildProcess, NoDescriptorLeaksAcrossManyStarts) {
  const int before = open_descriptors();
  for (int i = 0; i < 200; ++i) {
    switch (i % 4) {
      case 0: {
        auto r = run_process({.argv = {"cat"}, .stdin_data = std::string("x")});
        ASSERT_TRUE(r);
        break;
      }
      case 1: {
        auto r = run_process({.argv = {"sleep", "5"}, .timeout = 1ms});
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->timed_out);
        break;
      }
      case 2:
        ASSERT_FALSE(run_process({.argv = {"/nonexistent/program"}}));
        break;
      case 3: {
        auto c = ChildProcess::start({.argv = {"sleep", "5"},
                                      .in = ChildStream::pipe(),
                                      .out = ChildStream::pipe(),
                                      .err = ChildStream::pipe()});
        ASSERT_TRUE(c);
        if (i % 8 == 3) c->kill();  // else the destructor stops it
        break;
      }
    }
  }
  EXPECT_EQ(open_descriptors(), before);
}

// A child that lives on (as the opener's launcher may): handed to the background reaper,
// it is not waited for and leaves no zombie when it ends.
TEST(ChildProcess, ReapedInTheBackgroundReturnsAtOnceAndLeavesNoZombie) {
  test::TempDir t;
  const auto pid_file = t / "pid";
  auto t0 = Clock::now();
  auto child = ChildProcess::start(
      {.argv = {"sh", "-c", "echo $$ > \"$1\"; sleep 0.3", "sh", pid_file.string()}, .stop_at_quit = false});
  ASSERT_TRUE(child);
  reap_in_background(std::move(*child));
  EXPECT_LT(Clock::now() - t0, 250ms);  // not waited for

  std::string pid_text;
  auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    std::ifstream in(pid_file);
    if (std::getline(in, pid_text) && !pid_text.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(pid_text.empty());
  const std::string proc = "/proc/" + pid_text;
  // A zombie keeps its /proc entry until it is reaped.
  while (std::filesystem::exists(proc) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(std::filesystem::exists(proc));
}

TEST(ChildProcess, StreamsGoWhereTheyAreSent) {
  auto run = [](ChildStream err) {
    auto c = ChildProcess::start({.argv = {"sh", "-c", "echo out; echo err >&2"}, .out = ChildStream::pipe(), .err = err});
    EXPECT_TRUE(c);
    std::string got;
    char buf[64];
    ssize_t n;
    while ((n = ::read(c->out().get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(c->wait().exit_code, 0);
    return got;
  };
  EXPECT_EQ(run(ChildStream::null()), "out\n");
  EXPECT_EQ(run(ChildStream::to_stdout()), "out\nerr\n");
}

TEST(RunProcess, TimeOutHoldsWhenOutputGoesToAFile) {
  test::TempDir t;
  auto t0 = Clock::now();
  auto r = run_process(
      {.argv = {"sleep", "30"}, .timeout = 200ms, .stdout_file = (t / "out").string(), .merge_stderr = true});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_LT(Clock::now() - t0, 10s);
}

// The quit path stops every child started to be stopped at quit, however it was started and
// whether or not anyone is waiting for it: one that ends at SIGTERM, one that ignores it
// (SIGKILL after the grace), one that run_process is waiting for on another thread. A child
// started to outlive us is left running, and nothing starts afterwards. The stop is for
// good in its process, so the scenario runs in a process of its own.
TEST(ChildProcessDeathTest, QuitStopsEveryChildItOwnsAndStartsNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto scenario = [] {
    auto fail = [](int code) { std::_Exit(code); };
    auto polite = ChildProcess::start({.argv = {"sleep", "30"}});
    auto stubborn = ChildProcess::start(
        {.argv = {"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}, .out = ChildStream::pipe()});
    auto survivor = ChildProcess::start({.argv = {"sleep", "30"}, .stop_at_quit = false});
    if (!polite || !stubborn || !survivor) fail(2);
    // The trap is set before the shell prints.
    char c;
    if (::read(stubborn->out().get(), &c, 1) != 1) fail(3);
    std::optional<Result<ProcessOutput>> waited;
    // The waited child marks a file once it runs, so the stop below meets it running.
    const std::string mark = "/tmp/qlm-quit-waiter-" + std::to_string(::getpid());
    std::thread waiter([&] { waited = run_process({.argv = {"sh", "-c", "touch \"$0\"; exec sleep 30", mark}}); });
    for (const auto until = Clock::now() + 10s; !std::filesystem::exists(mark) && Clock::now() < until;)
      std::this_thread::sleep_for(5ms);
    if (!std::filesystem::exists(mark)) fail(11);
    std::filesystem::remove(mark);

    const auto t0 = Clock::now();
    stop_running_children(300ms);
    if (Clock::now() - t0 > 5s) fail(4);
    waiter.join();
    if (!*waited || (*waited)->signal != SIGTERM) fail(5);
    if (polite->peek() != ChildState::Exited || polite->wait().signal != SIGTERM) fail(6);
    // SIGKILL is sent as the stop answers; its delivery is the kernel's.
    if (stubborn->wait().signal != SIGKILL) fail(7);
    if (survivor->peek() != ChildState::Running) fail(8);
    survivor->kill();
    auto late = ChildProcess::start({.argv = {"true"}});
    if (late || late.error().what() != std::string(kProgramStopping)) fail(9);
    auto late_run = run_process({.argv = {"true"}});
    if (late_run || late_run.error().what() != std::string(kProgramStopping)) fail(10);
    std::_Exit(0);
  };
  EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

TEST(Process, CapturesOutputFeedsInputAndReportsExit) {
  auto r = run_process({.argv = {"sh", "-c", "cat; echo err >&2; exit 3"}, .stdin_data = std::string("hello")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "hello");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
}

TEST(Process, LargeInputAndOutputDoNotDeadlock) {
  std::string big(4 * 1024 * 1024, 'x');
  auto r = run_process({.argv = {"cat"}, .stdin_data = big});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), big.size());
}

TEST(Process, TimeOutKillsTheChild) {
  auto r = run_process({.argv = {"sleep", "30"}, .timeout = milliseconds(200)});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->success());
}

TEST(Process, MissingProgramIsAnIoError) {
  auto r = run_process({.argv = {"/nonexistent/program"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  auto r2 = run_process({.argv = {"no-such-program-qlm"}});
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().what(), "No such file or directory");
}

TEST(Process, ArgumentsAreNeverShellInterpreted) {
  auto r = run_process({.argv = {"printf", "%s", "$(echo hi); rm -rf /"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "$(echo hi); rm -rf /");
}

}  // namespace
}  // namespace qlm

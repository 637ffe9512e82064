/*
 * Checks how the program starts and quits: reading the command line, running work on a thread with
 * a large stack, and stopping the voice engine at exit. The engine test uses a real child process
 * and a second thread holding the engine's lock, so it shows both that the process is gone and
 * that the exit did not wait.
 */
#include "shell/startup.hpp"
#include "tts/engine_handle.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace qlm::shell {
namespace {

TEST(StartOptions, ReadsTheWaysToStart) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    bool serve;
    bool automation;
    // An absent port differs from an explicit 0, so both appear in the table. 70000 is refused
    // because it does not fit in 16 bits.
    std::optional<uint16_t> port;
  } cases[] = {
      {{}, true, false, false, std::nullopt},
      {{"--serve"}, true, true, false, std::nullopt},
      {{"--serve", "--port", "0"}, true, true, false, 0},
      {{"--port=8080", "--serve"}, true, true, false, 8080},
      {{"--automation"}, true, false, true, std::nullopt},
      {{"--serve", "--port"}, false, false, false, std::nullopt},
      {{"--serve", "--port", "70000"}, false, false, false, std::nullopt},
      {{"--serve", "--port", "-1"}, false, false, false, std::nullopt},
      {{"--serve", "--automation"}, false, false, false, std::nullopt},
      {{"--window"}, false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto o = parse_start_options(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    ASSERT_EQ(o.has_value(), c.ok) << what;
    // For refused arguments there is no value to inspect; the other columns of those rows are
    // fillers.
    if (!o) continue;
    EXPECT_EQ(o->serve, c.serve) << what;
    EXPECT_EQ(o->automation, c.automation) << what;
    EXPECT_EQ(o->port, c.port) << what;
  }
}

TEST(StartUp, TheConfigurationThreadHasAnEightMebibyteStack) {
  size_t stack = 0;
  bool other_thread = false;
  auto main_id = std::this_thread::get_id();
  // The lambda writes to locals by reference, so the call must not return before the thread has
  // finished.
  ASSERT_TRUE(run_on_large_stack("app-config", [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = std::this_thread::get_id() != main_id;
  }));
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

// Quitting while a narration holds the engine's lock must not wait for it: the engine is
// killed and reaped at once.
TEST(StartUp, ExitKillsTheEngineWithoutWaitingForItsLock) {
  AppState state;
  state.engine = std::make_shared<VoiceEngineHandle>("/tmp", 18765);
  ChildSpec spec;
  // Sleeps far longer than the test runs, so the process can only be gone because it was killed.
  spec.argv = {"sleep", "300"};
  auto child = ChildProcess::start(spec);
  ASSERT_TRUE(child) << child.error().what();
  const pid_t pid = child->pid();
  {
    std::lock_guard lk(state.engine->lock);
    state.engine->child = std::move(*child);
    state.engine->live_pid = pid;
  }

  std::mutex held;
  std::condition_variable cv;
  bool locked = false, release = false;
  std::thread narration([&] {
    std::lock_guard engine(state.engine->lock);
    std::unique_lock lk(held);
    locked = true;
    cv.notify_all();
    // Waiting releases held but not the engine's lock, which stays taken until release is set.
    cv.wait(lk, [&] { return release; });
  });
  {
    std::unique_lock lk(held);
    cv.wait(lk, [&] { return locked; });
  }

  stop_engine_at_exit(state);  // returns although the lock is held
  // Signal 0 only asks whether the process exists. A zombie would still be found, so ESRCH proves
  // the reaping too.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);  // killed and reaped: no zombie left
  {
    std::lock_guard lk(held);
    release = true;
  }
  cv.notify_all();
  narration.join();

  stop_engine_at_exit(state);  // the lock is free now: the handle is tidied
  EXPECT_FALSE(state.engine->child.has_value());
  EXPECT_EQ(state.engine->live_pid.load(), -1);
}

}  // namespace
}  // namespace qlm::shell

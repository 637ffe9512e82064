/*
 * Downloads model files from a loopback server and checks both what ends up on disk and what the
 * progress events say. A complete body has to appear under the final name with the partial file
 * gone; a failed one must leave no final file and report the same error in its last event as in
 * the returned result. The event spacing and the choice of speech engine are tested on their own,
 * without the server.
 */
#include "llm/model_download.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "commands/registry.hpp"
#include "db/store.hpp"
#include "downloads_fixture.hpp"
#include "llm_test_support.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"

namespace qlm::llm {
namespace {

namespace fs = std::filesystem;

using fixtures::Downloads;
using fixtures::Event;
using fixtures::EventLog;
using fixtures::expect_event_shape;
using fixtures::kModel;
using fixtures::to_events;

TEST_F(Downloads, CompleteBodyWithAndWithoutLengthBecomesTheModel) {
  for (const std::string path : {"/model.bin", "/no-length"}) {
    EventLog log;
    const fs::path dest = dir_ / ("m" + path.substr(1) + ".gguf");
    auto got = download_with_progress("llm", "Label", server_.url(path), dest, to_events);
    ASSERT_TRUE(got) << path << ": " << got.error().what();
    EXPECT_EQ(*got, kModel.size());
    EXPECT_EQ(test::read_text(dest), kModel) << path;
    EXPECT_FALSE(fs::exists(partial_path(dest))) << path;
    auto ev = log.all();
    expect_event_shape(ev, "llm");
    EXPECT_EQ(ev.back().label, "Label");
    EXPECT_EQ(ev.back().received, kModel.size());
    EXPECT_EQ(ev.back().total, kModel.size());
    EXPECT_FALSE(ev.back().error);
    // The first and last events are left out. In between, the total is 0 when the server sent no
    // length; the last event has the real size in both cases.
    for (size_t i = 1; i + 1 < ev.size(); ++i) EXPECT_EQ(ev[i].total, path == "/model.bin" ? kModel.size() : 0u);
  }
}

TEST_F(Downloads, FailedDownloadsNeverBecomeTheModel) {
  struct Case {
    std::string path;
    std::string error;  // exact, or a prefix when `prefix` is set
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"/cut", "download ended early (400 of 1000 bytes)"},
      {"/cut-no-length", "transfer closed", true},
      {"/missing", server_.url("/missing") + ": status code 404"},
      {"/redirect", server_.url("/missing") + ": status code 404 (redirected from " + server_.url("/redirect") + ")"},
  };
  for (const auto& c : cases) {
    EventLog log;
    // All cases share this name, which works because none of them may create the file.
    const fs::path dest = dir_ / "model.gguf";
    auto got = download_with_progress("whisper", "W", server_.url(c.path), dest, to_events);
    ASSERT_FALSE(got) << c.path;
    if (c.prefix) {
      EXPECT_TRUE(got.error().what().starts_with(c.error)) << c.path << ": " << got.error().what();
    } else {
      EXPECT_EQ(got.error().what(), c.error) << c.path;
    }
    EXPECT_FALSE(fs::exists(dest)) << c.path;
    auto ev = log.all();
    expect_event_shape(ev, "whisper");
    EXPECT_EQ(ev.back().error, got.error().what()) << c.path;
    if (c.path == "/cut") {
      EXPECT_FALSE(fs::exists(partial_path(dest)));  // a short body's partial file is deleted
    }
  }
}

TEST_F(Downloads, SlowBodyReportsProgressOnTheWay) {
  auto got = download_with_progress("llm", "L", server_.url("/slow"), dir_ / "slow.gguf", to_events);
  ASSERT_TRUE(got) << got.error().what();
  auto ev = events_.all();
  expect_event_shape(ev, "llm");
  // At least one event must lie between the first and the last, or the loop below would check
  // nothing.
  ASSERT_GE(ev.size(), 3u);  // pieces arrive 300 ms apart, more than the 250 ms spacing
  for (size_t i = 1; i + 1 < ev.size(); ++i) {
    EXPECT_GT(ev[i].received, 0u);
    EXPECT_LT(ev[i].received, 4u * 65536);
  }
}

TEST(ProgressThrottle, AtMostOneEventPer250Milliseconds) {
  using namespace std::chrono_literals;
  const auto t0 = ProgressThrottle::Clock::time_point{};
  ProgressThrottle throttle(t0);
  std::vector<bool> due;
  // Times are passed in, so nothing sleeps. The wait runs from the last accepted time: 250 passes,
  // 400 and 499 are 150 and 249 after it, and 500 passes. Refused calls do not restart the wait,
  // or 250 would fail right after 249.
  for (auto at : {100ms, 249ms, 250ms, 400ms, 499ms, 500ms, 1000ms}) due.push_back(throttle.due(t0 + at));
  EXPECT_EQ(due, (std::vector<bool>{false, false, true, false, false, true, true}));
}

TEST(DetectSpeechEngine, MockWhenAllowedAndNoSystemVoice) {
  // Emptying PATH cannot hide a file at a fixed path, so the test is skipped where it exists.
  if (fs::exists("/usr/bin/espeak-ng")) GTEST_SKIP() << "the system voice is installed here";
  test::TempDir empty;
  test::ScopedEnv env({{"PATH", empty.path().string()}, {"QLM_ALLOW_MOCK_TTS", "YES"}});
  EXPECT_EQ(detect_speech_engine(read_config().test_tone), "mock");
  // Set on top of env and undone before it; read_config is called again to see the new value.
  test::ScopedEnv off(test::EnvVars{{"QLM_ALLOW_MOCK_TTS", "no"}});
  EXPECT_EQ(detect_speech_engine(read_config().test_tone), "none");
}

}  // namespace
}  // namespace qlm::llm

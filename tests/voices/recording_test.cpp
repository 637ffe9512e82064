#include "voices/recording.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/measure.hpp"
#include "env_guard.hpp"
#include "test_support.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "voice_fixtures.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using platform::CaptureOutcome;
using platform::CaptureSource;

TEST(Recording, RequestedLengthAndRecorderArguments) {
  struct Case {
    std::optional<uint32_t> asked;
    uint32_t length;
  } cases[] = {{std::nullopt, 20}, {0, 5}, {3, 5}, {5, 5}, {30, 30}, {61, 60}, {1000, 60}};
  for (const auto& c : cases) EXPECT_EQ(requested_seconds(c.asked), c.length);
  auto argv = platform::capture_argv("/usr/bin/ffmpeg", "pulse", "src.monitor", 23, "/t/take.wav");
  EXPECT_EQ(argv, (std::vector<std::string>{"/usr/bin/ffmpeg", "-hide_banner", "-y", "-f", "pulse", "-i", "src.monitor",
                                            "-t", "23", "-ac", "1", "-ar", "44100", "-c:a", "pcm_s16le",
                                            "/t/take.wav"}));
}

TEST(Recording, HowARecorderEndingIsJudged) {
  struct Case {
    int exit;
    bool file;
    const char* err;
    const char* answer;  // nullptr: success
  } cases[] = {
      {0, true, "", nullptr},
      {0, false, "a\nb\n", "Recording failed: b | a"},
      {1, true, "x\nInput/output error\n", "Recording failed: input/output error — Input/output error | x"},
      {1, true, "Operation not permitted", kMicrophoneRefused},
      {1, true, "one\ntwo\nthree\nfour\n", "Recording failed: four | three | two"},
      // Only a refusal by the system is a permission problem.
      {1, false, "[alsa @ 0x1] cannot open audio device hw:1 (Permission denied)\nhw:1: Permission denied\n",
       kMicrophoneRefused},
      {1, false, "[pulse @ 0x1] pa_simple_new failed: Access denied\n", kMicrophoneRefused},
      // An ALSA plugin that leads nowhere, an unplugged device, one another app holds.
      {1, false, "[alsa @ 0x1] cannot open audio device lavrate (No such device)\nlavrate: Input/output error\n",
       "Recording failed: no such device — lavrate: Input/output error | [alsa @ 0x1] cannot open audio device "
       "lavrate (No such device)"},
      {1, false, "[pulse @ 0x1] pa_simple_new failed: No such entity\n",
       "Recording failed: no such device — [pulse @ 0x1] pa_simple_new failed: No such entity"},
      {1, false, "hw:0: No such file or directory\n",
       "Recording failed: no such device — hw:0: No such file or directory"},
      {1, false, "[alsa @ 0x1] cannot open audio device hw:0 (Device or resource busy)\n",
       "Recording failed: device busy — [alsa @ 0x1] cannot open audio device hw:0 (Device or resource busy)"},
      {1, false, "[alsa @ 0x1] cannot set sample format 0x10002 2 (Invalid argument)\n",
       "Recording failed: the device refused the recording format — [alsa @ 0x1] cannot set sample format "
       "0x10002 2 (Invalid argument)"},
  };
  for (const auto& c : cases) {
    CaptureOutcome o;
    o.exit_code = c.exit;
    o.error_output = c.err;
    auto r = judge_capture_outcome(o, c.file);
    if (!c.answer) {
      EXPECT_TRUE(r) << c.err;
    } else {
      ASSERT_FALSE(r) << c.err;
      EXPECT_EQ(r.error().what(), c.answer);
    }
  }
}

// A PulseAudio daemon of the test's own, with a null sink whose monitor is the source the
// recorder hears; speech is played into the sink while the take is recorded.
class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto daemon = search_path("pulseaudio");
    if (!daemon) GTEST_SKIP() << "PulseAudio is not installed (scripts/install-deps brings it)";
    runtime_ = tmp_ / "runtime";
    fs::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    env_.emplace(test::EnvVars{{"XDG_RUNTIME_DIR", runtime_.string()},
                               {"PULSE_RUNTIME_PATH", runtime_.string()},
                               {"PULSE_STATE_PATH", (tmp_ / "state").string()},
                               {"PULSE_SERVER", "unix:" + (runtime_ / "native").string()}});
    ChildSpec spec;
    spec.argv = {daemon->string(), "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                 "--load=module-native-protocol-unix socket=" + (runtime_ / "native").string() + " auth-anonymous=1",
                 "--load=module-null-sink sink_name=qlm_sink"};
    spec.in = ChildStream::null();
    spec.out = ChildStream::null();
    spec.err = ChildStream::null();
    // Off the session bus: a second daemon that finds the first one's name there takes it as
    // the daemon already running and leaves.
    spec.env_unset = {"DBUS_SESSION_BUS_ADDRESS"};
    // A daemon started while another test's is starting can give up at once (they meet on
    // the session's shared state): a few tries, a moment apart.
    for (int attempt = 0; attempt < 5 && !fs::exists(runtime_ / "native"); ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
      auto child = ChildProcess::start(spec);
      if (!child) GTEST_SKIP() << "the PulseAudio daemon could not start: " << child.error().what();
      daemon_ = std::move(*child);
      for (int i = 0; i < 400 && !fs::exists(runtime_ / "native") && daemon_.peek() == ChildState::Running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!fs::exists(runtime_ / "native") || daemon_.peek() != ChildState::Running)
      GTEST_SKIP() << "the PulseAudio daemon did not start (no socket after 5 tries)";
    auto sources = platform::list_capture_sources(init_ffmpeg_path());
    ASSERT_TRUE(sources) << sources.error().what();
    for (const auto& s : *sources)
      if (s.source_id == "qlm_sink.monitor") monitor_ = s;
    if (!monitor_) GTEST_SKIP() << "ffmpeg cannot list the daemon's sources (built without pulse input?)";
  }
  void TearDown() override {
    if (!daemon_.reaped()) daemon_.stop();
  }

  // Plays `file` into the null sink in real time, from a little before the recorder opens.
  ChildProcess play_into_sink(const fs::path& file) {
    ChildSpec spec;
    spec.argv = {init_ffmpeg_path().string(), "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "3",
                 "-i", file.string(), "-f", "pulse", "-device", "qlm_sink", "speech"};
    spec.in = ChildStream::null();
    spec.out = ChildStream::null();
    spec.err = ChildStream::null();
    auto c = ChildProcess::start(spec);
    EXPECT_TRUE(c) << c.error().what();
    return c ? std::move(*c) : ChildProcess();
  }

  test::TempDir tmp_;
  fs::path runtime_;
  std::optional<test::ScopedEnv> env_;
  ChildProcess daemon_;
  std::optional<CaptureSource> monitor_;
};

TEST_F(PulseCapture, TakeOfTheAskedLengthIsJudged) {
  auto speech = test::flite_speech(tmp_.path(), "speech.wav");
  auto player = play_into_sink(speech);
  auto r = record_voice_sample(tmp_ / "data", monitor_->device.index, 6);
  player.stop();
  ASSERT_TRUE(r) << r.error().what();
  // The capture is the asked length plus the 3 s the page spends getting ready. A sound
  // server starved on a loaded machine delivers somewhat less than its clock says (8.38 s
  // seen), never more.
  EXPECT_GT(r->duration_seconds, 9.0 - 1.5);
  EXPECT_LT(r->duration_seconds, 9.0 + 0.6);
  EXPECT_EQ(r->input_device, monitor_->device.name);
  EXPECT_FALSE(r->verdict.empty());
  EXPECT_TRUE(fs::path(r->path).filename().string().starts_with("take-"));
  EXPECT_GT(r->speech_seconds, 3.0);
}

TEST_F(PulseCapture, QuietTakeIsBoosted) {
  auto speech = test::flite_speech(tmp_.path(), "speech.wav");
  auto quiet = test::filtered(speech, "volume=-25dB", tmp_.path(), "quiet.wav");
  auto player = play_into_sink(quiet);
  auto r = record_voice_sample(tmp_ / "data", monitor_->device.index, 5);
  player.stop();
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_GT(r->gain_db, 10.0);
  EXPECT_LT(r->raw_rms_db, -34.0);
  ASSERT_EQ(r->advice.size(), 1u);
  EXPECT_TRUE(r->advice[0].find("The app boosted this take by") != std::string::npos) << r->advice[0];
  auto levels = measure_levels(r->path);
  ASSERT_TRUE(levels);
  EXPECT_GT(levels->mean_volume, r->raw_rms_db + 10.0);
}

// Without PulseAudio the recorder falls back to ALSA. Its null device is no microphone
// (it hands out a constant level at a rate of its own, so its verdict means nothing), but
// it takes the whole road: a take is written, judged and named after the device.
TEST(Recording, AlsaNullDeviceTakesTheWholeRoad) {
  auto sources = platform::list_capture_sources(init_ffmpeg_path());
  ASSERT_TRUE(sources) << sources.error().what();
  std::optional<CaptureSource> null_device;
  for (const auto& s : *sources)
    if (s.backend == "alsa" && s.source_id == "null") null_device = s;
  if (!null_device) GTEST_SKIP() << "no ALSA null device listed (PulseAudio answers first here)";
  test::TempDir tmp;
  auto r = record_voice_sample(tmp / "data", null_device->device.index, 5);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(fs::path(r->path).parent_path(), tmp / "data" / "voices" / "takes");
  EXPECT_GT(r->duration_seconds, 0.5);
  EXPECT_FALSE(r->verdict.empty());
  EXPECT_EQ(r->input_device, null_device->device.name);
}

}  // namespace
}  // namespace qlm

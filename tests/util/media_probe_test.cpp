#include "util/media_probe.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "env_guard.hpp"
#include "test_support.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A run over audio is given a minute and two seconds a second: by the length ffprobe reads,
// else by the file's size (at 16 kB a second), else as for two hours.
TEST(AudioToolTimeout, ByLengthElseBySizeElseTheLongestChapter) {
  test::TempDir t;
  ProcessSpec gen;
  gen.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=16000:duration=3.5", "-ac", "1", (t / "sine.wav").string()};
  ASSERT_TRUE(run_process(gen)->success());
  // Bytes that no tool reads as audio: ffprobe cannot tell a length.
  std::ofstream(t / "noise.bin") << std::string(160000, 'x');

  EXPECT_EQ(audio_tool_timeout_for(t / "sine.wav"), milliseconds(60000 + 7000));
  EXPECT_EQ(audio_tool_timeout_for(t / "noise.bin"), milliseconds(60000 + 20000));
  EXPECT_EQ(audio_tool_timeout_for(t / "missing.wav"), milliseconds(60000 + 14400000));
  EXPECT_EQ(audio_tool_timeout(std::nullopt), milliseconds(60000 + 14400000));
  EXPECT_EQ(probe_timeout(), kProbeTimeout);
}

// The configured limit cuts every time-out (a test's stand-in tools hang only that long).
TEST(AudioToolTimeout, TheConfiguredLimitCutsEveryOne) {
  Config limited;
  limited.tool_timeout_seconds = "2";
  set_audio_tool_timeout_limit(limited);
  EXPECT_EQ(audio_tool_timeout(3600.0), milliseconds(2000));
  EXPECT_EQ(audio_tool_timeout(std::nullopt), milliseconds(2000));
  EXPECT_EQ(probe_timeout(), milliseconds(2000));
  for (const char* ignored : {"0", "-5", "soon", ""}) {
    limited.tool_timeout_seconds = ignored;
    set_audio_tool_timeout_limit(limited);
    EXPECT_EQ(probe_timeout(), kProbeTimeout) << ignored;
  }
  test::hand_out_environment();
  EXPECT_EQ(audio_tool_timeout(1.0), milliseconds(62000));
}

TEST(AudioToolTimeout, TheSentenceNamesTheToolTheFileAndTheTime) {
  EXPECT_EQ(tool_did_not_finish("ffmpeg", "shaping the loudness of", "/data/projects/p/audio/01.wav", milliseconds(90500)),
            "ffmpeg did not finish shaping the loudness of 01.wav within 90 seconds and was stopped. The file may be on "
            "a folder that stopped answering, or the program may be stuck: check that the file opens in another "
            "program, then try again.");
  EXPECT_NE(tool_did_not_finish("ffprobe", "reading", "a.mp3", milliseconds(14460000)).find("within 241 minutes"),
            std::string::npos);
}

}  // namespace
}  // namespace qlm

// Capture devices: the recorder's listings, virtual devices and their order, and the
// watchdog run of a recorder.
#include "platform/audio_inputs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qlm {
namespace {

using platform::CaptureOutcome;
using platform::CaptureSource;

// Reads one listing of each kind. Source lines become entries in listing order, and everything
// else in the text has to be passed over without shifting that order.
TEST(AudioInputs, ReadsPulseAndAlsaListings) {
  const char* pulse =
      "Auto-detected sources for pulse:\n"
      "* alsa_input.usb-Blue_Yeti-00.analog-stereo [Yeti Stereo Microphone Analog Stereo]\n"
      "  qlm_sink.monitor [Monitor of Null Output]\n"
      "  \n"
      "  alsa_input.pci-0000_00_1f.3.analog-stereo [Built-in Audio Analog Stereo]\r\n";
  auto sources = platform::parse_source_listing(pulse, "pulse");
  // The text has five lines after its heading, one for each source and one holding only spaces,
  // which must not count as a source. The last source line ends in a carriage return and a line
  // feed, and still has to be read.
  ASSERT_EQ(sources.size(), 3u);
  // The "* " mark in front of this source is not part of its id. The id is handed back to the
  // recorder, so a stray mark would name a device that does not exist.
  EXPECT_EQ(sources[0].source_id, "alsa_input.usb-Blue_Yeti-00.analog-stereo");
  EXPECT_EQ(sources[0].device.name, "Yeti Stereo Microphone Analog Stereo");
  // The index is the position among the sources, counted from 0, so the second source has 1.
  EXPECT_EQ(sources[1].device.index, 1u);
  EXPECT_TRUE(sources[1].device.likely_virtual);  // a monitor records what is played
  EXPECT_FALSE(sources[2].device.likely_virtual);

  auto alsa = platform::parse_source_listing(
      "Cannot list sources\nAuto-detected sources for alsa:\n  null [Discard all samples] (none)\n"
      "  hw:CARD=PCH,DEV=0 [HDA Intel PCH, ALC892 Analog]\n",
      "alsa");
  // An error line ahead of the heading does not spoil the entries after it, and the "(none)"
  // behind a closing bracket does not hide an entry.
  ASSERT_EQ(alsa.size(), 2u);
  EXPECT_TRUE(alsa[0].device.likely_virtual);
  EXPECT_EQ(alsa[1].source_id, "hw:CARD=PCH,DEV=0");
  // An error message must not turn into a device, whether it stands alone or, as in the next
  // check, follows a proper heading.
  EXPECT_TRUE(platform::parse_source_listing("Cannot list sources: Generic error\n", "pulse").empty());
  EXPECT_TRUE(platform::parse_source_listing(
                  "Auto-detected sources for pulse:\nCannot list sources: Generic error in an external library\n",
                  "pulse")
                  .empty());
}

// The id decides together with the card it names: "hw:CARD=PCH" is a microphone, but
// "usbstream:CARD=PCH" is not, and neither is "hw:CARD=Loopback".
TEST(AudioInputs, AlsaPluginsAreNoMicrophones) {
  struct Case {
    const char* line;
    bool microphone;
  } cases[] = {
      {"hw:CARD=PCH,DEV=0 [HDA Intel PCH, ALC892 Analog]", true},
      {"plughw:CARD=PCH,DEV=0 [HDA Intel PCH, ALC892 Analog]", true},
      {"sysdefault:CARD=PCH [HDA Intel PCH, ALC892 Analog]", true},
      {"dsnoop:CARD=Yeti,DEV=0 [Yeti Stereo Microphone, USB Audio]", true},
      {"hw:1,0 [USB Audio]", true},
      {"default [Default ALSA Output (currently PulseAudio Sound Server)]", true},
      {"pulse [PulseAudio Sound Server]", true},
      {"pipewire [PipeWire Sound Server]", true},
      {"lavrate [Rate Converter Plugin Using Libav/FFmpeg Library]", false},
      {"samplerate [Rate Converter Plugin Using Samplerate Library]", false},
      {"speexrate [Rate Converter Plugin Using Speex Resampler]", false},
      {"jack [JACK Audio Connection Kit]", false},
      {"oss [Open Sound System]", false},
      {"upmix [Plugin for channel upmix (4,6,8)]", false},
      {"vdownmix [Plugin for channel downmix (stereo) with a simple spacialization]", false},
      {"null [Discard all samples (playback) or generate zero samples (capture)] (none)", false},
      {"usbstream:CARD=PCH [HDA Intel PCH]", false},
      {"hw:CARD=Loopback,DEV=0 [Loopback, Loopback PCM]", false},
  };
  // Each listed beside a card's capture device, as on a machine with a microphone.
  for (const auto& c : cases) {
    // The case goes first, so it is sources[0]. The Yeti line after it is the card that lets
    // "default", "pulse" and "pipewire" count as microphones.
    auto sources = platform::parse_source_listing(
        std::string("Auto-detected sources for alsa:\n  ") + c.line + "\n  hw:CARD=Yeti,DEV=0 [Yeti]\n", "alsa");
    // Plugins stay in the list and are only flagged, so both entries are expected even when the
    // case is no microphone.
    ASSERT_EQ(sources.size(), 2u) << c.line;
    EXPECT_EQ(!sources[0].device.likely_virtual, c.microphone) << c.line;
  }
  // Without a card, the sound server's and the default entries lead to no microphone: the
  // listing of a machine with no microphone and no sound server running.
  auto none = platform::parse_source_listing(
      "Auto-detected sources for alsa:\n"
      "  null [Discard all samples (playback) or generate zero samples (capture)] (none)\n"
      "  default [Default ALSA Output (currently PulseAudio Sound Server)]\n"
      "  pulse [PulseAudio Sound Server] (none)\n"
      "  pipewire [PipeWire Sound Server] (none)\n",
      "alsa");
  ASSERT_EQ(none.size(), 4u);
  for (const auto& s : none) EXPECT_TRUE(s.device.likely_virtual) << s.source_id;
  // A loopback card is no card with a microphone either.
  auto loopback = platform::parse_source_listing(
      "Auto-detected sources for alsa:\n  hw:CARD=Loopback,DEV=0 [Loopback, Loopback PCM]\n"
      "  default [Default ALSA Output]\n",
      "alsa");
  ASSERT_EQ(loopback.size(), 2u);
  EXPECT_TRUE(loopback[1].device.likely_virtual);
  // A PulseAudio source is judged by its name alone: "lavrate" means nothing there.
  auto pulse = platform::parse_source_listing("Auto-detected sources for pulse:\n  lavrate [Desk mic]\n", "pulse");
  ASSERT_EQ(pulse.size(), 1u);
  EXPECT_FALSE(pulse[0].device.likely_virtual);
}

// First the name test, which ignores case and takes an empty name as not virtual, then the sorting
// that relies on the virtual flag.
TEST(AudioInputs, VirtualNamesAndOrder) {
  struct Case {
    const char* name;
    bool virtual_;
  } cases[] = {{"BlackHole 2ch", true},     {"BLACKHOLE", true},    {"Microsoft Teams Audio", true},
               {"Jobs Room Mic", true},     {"MacBook Speakers", true}, {"USB Audio Interface", false},
               {"Built-in Microphone", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(platform::name_likely_virtual(c.name), c.virtual_) << c.name;

  // The flag is set by hand here, so the sorting is tested apart from the name test.
  auto source = [](uint32_t i, const char* name, bool v) {
    CaptureSource s;
    s.device = {i, name, v};
    return s;
  };
  // Each index equals the starting position, so the indexes after sorting show where every entry
  // went.
  std::vector<CaptureSource> list = {source(0, "BlackHole", true), source(1, "USB Interface", false),
                                     source(2, "Built-in Microphone", false), source(3, "Second Interface", false),
                                     source(4, "Loopback mic", true)};
  platform::sort_input_devices(list);
  std::vector<uint32_t> order;
  for (const auto& s : list) order.push_back(s.device.index);
  // Entries that are not virtual come first, and within each group the microphone leads: 2 before
  // 1 and 3, then 4 before 0. Entries 1 and 3 rank the same and keep their listed order.
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 1, 3, 4, 0}));
}

TEST(Recording, WatchdogKillsARecorderThatNeverEnds) {
  const auto start = std::chrono::steady_clock::now();
  // The command would run for 30 seconds and the limit is 400 milliseconds, so it can only end in
  // time by being stopped.
  auto r = platform::run_capture({"/bin/sleep", "30"}, std::chrono::milliseconds(400));
  ASSERT_TRUE(r) << r.error().what();
  // Running out of time is an outcome, not an error: the result holds a value and its kind tells
  // what happened.
  EXPECT_EQ(r->kind, CaptureOutcome::Kind::TimedOut);
  // The bound is loose enough for a slow machine yet far below the 30 seconds of a run that was
  // merely waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // A recorder that fails says why on standard error; a large output never stalls it.
  auto failed = platform::run_capture(
      {"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x >&2; echo; echo 'Input/output error' >&2; exit 1"},
      std::chrono::seconds(20));
  // The 300000 bytes are more than a Linux pipe holds by default (64 KiB). Unless standard error
  // is drained while the child runs, the child blocks on writing and the run ends as TimedOut
  // after 20 seconds.
  ASSERT_TRUE(failed) << failed.error().what();
  EXPECT_EQ(failed->kind, CaptureOutcome::Kind::Ended);
  EXPECT_EQ(failed->exit_code, 1);
  // Only the end is compared, since the reason for a failure comes last, after the filler.
  EXPECT_TRUE(failed->error_output.ends_with("Input/output error\n"));
}

}  // namespace
}  // namespace qlm

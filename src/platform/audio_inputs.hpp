#pragma once
// Audio capture devices as ffmpeg sees them on Linux: PulseAudio sources through ffmpeg's
// `pulse` input, else ALSA devices through its `alsa` input. A device is known to the page
// by its place in the listing (`index`); the recorder maps that index back to the source
// name by listing again, since ffmpeg's Linux inputs take names, not numbers.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace qlm::platform {

struct AudioInputDevice {
  uint32_t index = 0;
  std::string name;  // what the user sees: the source's description, else its name
  bool likely_virtual = false;
};

// One listed capture source with what ffmpeg needs to open it.
struct CaptureSource {
  std::string backend;    // "pulse" or "alsa": the ffmpeg input format
  std::string source_id;  // the name given to ffmpeg's -i
  AudioInputDevice device;
};

// True when the name suggests a routing, virtual, screen-capture, conferencing or output
// device (ASCII letters lowered, plain substring tests, so "obs" also matches inside words).
bool name_likely_virtual(std::string_view name);

// Whether an ALSA source name leads to a microphone: a card's capture device ("hw:",
// "plughw:", "sysdefault:", "dsnoop:") or the sound server's default source ("default",
// "sysdefault", "pulse", "pipewire"). Every other ALSA source is a plugin or a router.
bool alsa_source_is_microphone(std::string_view id);
// Whether an ALSA source name is a card's capture device ("hw:", "plughw:", "sysdefault:",
// "dsnoop:").
bool alsa_source_is_card(std::string_view id);

// Stable sort: real devices before likely virtual ones; within each, names holding
// "microphone", "mic" or "airpods" (ASCII letters lowered) first; otherwise listing order.
void sort_input_devices(std::vector<CaptureSource>& sources);

// Reads the lines of `ffmpeg -sources BACKEND` ("* name [description]" or "  name
// [description] (none)", after the "Auto-detected sources" header). Entries without a
// name are skipped. Indexes follow the listing order, before sorting; a PulseAudio monitor
// source (it records what is played, never a voice) and an ALSA source that is no
// microphone (alsa_source_is_microphone) count as virtual; so does every ALSA source of a
// listing without a card's capture device (the server's and the default entries then lead
// to no microphone: ALSA is listed only when the sound server lists no source).
std::vector<CaptureSource> parse_source_listing(std::string_view text, const std::string& backend);

// The capture sources, sorted: PulseAudio's when it lists any, else ALSA's; an empty list
// when neither has one. Io with the system's text when ffmpeg cannot be started.
Result<std::vector<CaptureSource>> list_capture_sources(const std::filesystem::path& ffmpeg);

// The devices of list_capture_sources, in its order.
std::vector<AudioInputDevice> devices_of(const std::vector<CaptureSource>& sources);

// How a capture run ended.
struct CaptureOutcome {
  enum class Kind { Ended, TimedOut, WaitFailed };
  Kind kind = Kind::Ended;
  int exit_code = -1;         // Ended: -1 when a signal ended it
  std::string error_output;   // Ended: the recorder's standard error (empty when not UTF-8)
  std::string wait_error;     // WaitFailed: the system's text
};

// Runs the recorder `argv` (standard input and output to the null device, standard error
// drained by a reader thread so it never stalls) and watches it every 100 ms. Past
// `limit` it is killed with SIGKILL and reaped (TimedOut); the reader is then left
// detached, as after a failed wait. Io when it cannot be started.
Result<CaptureOutcome> run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The recorder's argument list: one channel, 44.1 kHz, 16-bit PCM WAV of `seconds`.
std::vector<std::string> capture_argv(const std::filesystem::path& ffmpeg, const std::string& backend,
                                      const std::string& source_id, uint32_t seconds,
                                      const std::filesystem::path& take);

}  // namespace qlm::platform

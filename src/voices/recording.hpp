#pragma once
// Recording a voice sample from a capture device (platform/audio_inputs) into
// voices/takes/take-<uuid>.wav and judging it (voices/sample_check). Nothing here touches
// the store; no lock of AppState is taken.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/audio_inputs.hpp"
#include "voices/sample_check.hpp"

namespace qlm {

inline constexpr const char* kMicrophoneNeverStarted =
    "The microphone never started. It may be in use by another app, or unplugged — check the input in your "
    "Sound settings, then record again.";
inline constexpr const char* kMicrophoneRefused =
    "The system would not let the app use the microphone. Open your Sound settings, make sure the input is "
    "not muted and that no other app holds it, then try again.";

// The requested length: 20 s when absent, else held within 5..60 s.
uint32_t requested_seconds(std::optional<uint32_t> seconds);

// The capture devices, sorted (platform::list_capture_sources). Fails with kFfmpegMessage
// when ffmpeg cannot run, the system's text when the listing cannot start.
Result<std::vector<platform::AudioInputDevice>> list_audio_inputs();

// Records requested_seconds + 3 s from the device at `device_index` of the listing (the
// backend's default source when that index is no longer listed), with a watchdog of
// requested + 18 s (`watchdog_extra` overrides the 18 s for tests), then judges the take
// with the microphone source. Fails with kFfmpegMessage, the system's text, "non-utf8
// path", kMicrophoneNeverStarted (recorder killed, take removed), judge_capture_outcome's
// answer (the take stays), or the check's error.
Result<VoiceSampleCheck> record_voice_sample(const std::filesystem::path& data_dir, uint32_t device_index,
                                             std::optional<uint32_t> seconds,
                                             std::chrono::milliseconds watchdog_extra = std::chrono::seconds(18));

// What a finished recorder's outcome means: success; kMicrophoneRefused only for a
// permission refusal ("Permission denied", "Operation not permitted", "Access denied");
// "Recording failed: CAUSE — " + error_tail for a cause the recorder names ("no such
// device", "device busy", "input/output error", "the device refused the recording
// format"); else "Recording failed: " + error_tail. Success needs exit status 0 and the
// take on disk.
Status judge_capture_outcome(const platform::CaptureOutcome& outcome, bool take_exists);

}  // namespace qlm

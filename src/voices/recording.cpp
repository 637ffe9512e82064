/*
 * Records a short take from a capture device with ffmpeg and passes it on to be judged as a voice
 * sample. Control runs straight through: probe ffmpeg, make the takes folder, turn the page's
 * device index into a named source, run the recorder under a watchdog, interpret how it ended,
 * then measure and boost the file. Each take gets a fresh uuid in its name, so two recordings do
 * not write to the same file.
 */
#include "voices/recording.hpp"

#include <algorithm>
#include <vector>

#include "audio/chapter_master.hpp"
#include "util/paths.hpp"
#include "util/tools.hpp"
#include "util/utf8_text.hpp"
#include "util/uuid.hpp"

namespace qlm {

namespace fs = std::filesystem;

uint32_t requested_seconds(std::optional<uint32_t> seconds) {
  if (!seconds) return 20;
  // A request of 3 becomes 5 and one of 90 becomes 60.
  return std::clamp<uint32_t>(*seconds, 5, 60);
}

Result<std::vector<platform::AudioInputDevice>> list_audio_inputs() {
  if (!ffmpeg_version_probe()) return fail(kFfmpegMessage);
  auto sources = QLM_TRY(platform::list_capture_sources(init_ffmpeg_path()));
  return platform::devices_of(sources);
}

Status judge_capture_outcome(const platform::CaptureOutcome& outcome, bool take_exists) {
  // Exit status 0 without a file still counts as a failure and falls through to the texts below.
  if (outcome.exit_code == 0 && take_exists) return {};
  const std::string& err = outcome.error_output;
  auto says = [&](const std::vector<const char*>& texts) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const char* t) { return err.find(t) != std::string::npos; });
  };
  // Only a refusal by the system is a permission problem; anything else is named as the
  // recorder reported it, with its own last lines.
  if (says({"Permission denied", "Operation not permitted", "Access denied"})) return fail(kMicrophoneRefused);
  struct Cause {
    std::vector<const char*> texts;
    const char* words;
  };
  const Cause causes[] = {
      {{"No such device", "No such file or directory", "No such entity"}, "no such device"},
      {{"Device or resource busy"}, "device busy"},
      {{"Input/output error"}, "input/output error"},
      {{"Invalid argument"}, "the device refused the recording format"},
  };
  // The first matching row wins, so an output that holds both "No such device" and "Input/output
  // error" is reported as "no such device".
  for (const auto& c : causes)
    if (says(c.texts)) return fail(std::string("Recording failed: ") + c.words + " — " + error_tail(err));
  return fail("Recording failed: " + error_tail(err));
}

Result<VoiceSampleCheck> record_voice_sample(const fs::path& data_dir, uint32_t device_index,
                                             std::optional<uint32_t> seconds,
                                             std::chrono::milliseconds watchdog_extra) {
  if (!ffmpeg_version_probe()) return fail(kFfmpegMessage);
  const fs::path folder = data_dir / "voices" / "takes";
  const fs::path take = folder / ("take-" + new_uuid() + ".wav");
  const uint32_t length = requested_seconds(seconds);
  QLM_TRY(create_dir_all(folder));
  if (!is_valid_utf8(take.native())) return fail("non-utf8 path");

  // ffmpeg's Linux inputs open sources by name: the listing maps the page's index to one.
  std::optional<platform::CaptureSource> chosen;
  // A failed or empty listing is not fatal: the recording then goes to the "default" source of
  // "pulse".
  std::string backend = "pulse";
  if (auto sources = platform::list_capture_sources(init_ffmpeg_path())) {
    if (!sources->empty()) backend = sources->front().backend;
    for (const auto& s : *sources)
      if (s.device.index == device_index) {
        chosen = s;
        break;
      }
  }
  const std::string source_id = chosen ? chosen->source_id : "default";
  // The watchdog must outlast the recording itself: a 20 s request records 23 s and, with the
  // usual extra of 18 s, is stopped only after 38 s.
  auto outcome = QLM_TRY(platform::run_capture(
      platform::capture_argv(init_ffmpeg_path(), chosen ? chosen->backend : backend, source_id, length + 3, take),
      std::chrono::seconds(length) + watchdog_extra));
  if (outcome.kind == platform::CaptureOutcome::Kind::WaitFailed) return fail(AppError::io(outcome.wait_error));
  if (outcome.kind == platform::CaptureOutcome::Kind::TimedOut) {
    // The error code overload keeps a failed removal from throwing, so the microphone message is
    // still the answer.
    std::error_code ec;
    fs::remove(take, ec);
    return fail(kMicrophoneNeverStarted);
  }
  std::error_code ec;
  QLM_TRY(judge_capture_outcome(outcome, fs::exists(take, ec)));

  std::optional<std::string> device_name;
  // Without a match the name stays empty, and the advice then speaks of "your microphone" in
  // general.
  if (chosen) device_name = chosen->device.name;
  return check_and_boost_take(take, SampleSource::microphone(device_name));
}

}  // namespace qlm

#include "voices/recording.hpp"

#include <algorithm>

#include "audio/chapter_master.hpp"
#include "util/paths.hpp"
#include "util/tools.hpp"
#include "util/utf8_text.hpp"
#include "util/uuid.hpp"

namespace qlm {

namespace fs = std::filesystem;

uint32_t requested_seconds(std::optional<uint32_t> seconds) {
  if (!seconds) return 20;
  return std::clamp<uint32_t>(*seconds, 5, 60);
}

Result<std::vector<platform::AudioInputDevice>> list_audio_inputs() {
  if (!ffmpeg_version_probe()) return fail(kFfmpegMessage);
  auto sources = QLM_TRY(platform::list_capture_sources(init_ffmpeg_path()));
  return platform::devices_of(sources);
}

Status judge_capture_outcome(const platform::CaptureOutcome& outcome, bool take_exists) {
  if (outcome.exit_code == 0 && take_exists) return {};
  const std::string& err = outcome.error_output;
  for (const char* symptom : {"Operation not permitted", "abort()", "Input/output error"})
    if (err.find(symptom) != std::string::npos) return fail(kMicrophoneRefused);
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
  auto outcome = QLM_TRY(platform::run_capture(
      platform::capture_argv(init_ffmpeg_path(), chosen ? chosen->backend : backend, source_id, length + 3, take),
      std::chrono::seconds(length) + watchdog_extra));
  if (outcome.kind == platform::CaptureOutcome::Kind::WaitFailed) return fail(AppError::io(outcome.wait_error));
  if (outcome.kind == platform::CaptureOutcome::Kind::TimedOut) {
    std::error_code ec;
    fs::remove(take, ec);
    return fail(kMicrophoneNeverStarted);
  }
  std::error_code ec;
  QLM_TRY(judge_capture_outcome(outcome, fs::exists(take, ec)));

  std::optional<std::string> device_name;
  if (chosen) device_name = chosen->device.name;
  return check_and_boost_take(take, SampleSource::microphone(device_name));
}

}  // namespace qlm

#include "delivery/retail_sample.hpp"

#include <algorithm>
#include <cmath>

#include "audio/acx_check.hpp"
#include "audio/measure.hpp"
#include "db/chapter.hpp"
#include "db/project.hpp"
#include "faithfulness/chapter_qc.hpp"
#include "tts/speech.hpp"
#include "tts/text_prep.hpp"
#include "tts/voice_lookup.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm::delivery {

namespace fs = std::filesystem;

std::optional<fs::path> retail_sample_path(const AppState& state, const std::string& project_id) {
  auto dir = project_dir(state, project_id);
  if (!dir) return std::nullopt;
  return *dir / "masters" / kRetailSampleName;
}

namespace {

// How much of a master is searched for the pause after its spoken header.
constexpr double kHeaderSearchSeconds = 120.0;
constexpr double kHeaderPauseSeconds = 0.3;
// A header's end as heard or measured may lie this much past where its pause ends.
constexpr double kHeaderEndSlack = 0.3;
// The silences that open and close a header spoken on its own.
constexpr double kSpokenEdgeSeconds = 0.05;
// Where the sample starts when there is no header to skip: just before the voice.
constexpr double kNoHeaderStart = 0.8;
// The longest stretch of the chapter a sample holds.
constexpr double kSampleSeconds = 180.0;

}  // namespace

std::optional<OpeningSilences> opening_silences(const fs::path& audio, double seconds, double min_pause) {
  auto duration = probe_duration(audio);
  if (!duration) return std::nullopt;
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-hide_banner", "-nostats", "-t", plain_decimal(seconds),
               "-i", audio.string(), "-af", "silencedetect=noise=-50dB:d=" + plain_decimal(min_pause),
               "-f", "null", "-"};
  spec.merge_stderr = true;
  spec.timeout = audio_tool_timeout(seconds);
  auto run = run_process(spec);
  if (!run || !run->success()) return std::nullopt;
  const double searched = std::min(*duration, seconds);
  return OpeningSilences{parse_silence_segments(run->out, searched), searched};
}

std::optional<double> pause_after_header(const OpeningSilences& opening, double header_seconds) {
  const std::vector<SilenceSegment>& segs = opening.silences;
  const double searched = opening.searched;
  // The voice begins where the room tone at the head ends.
  double voice_start = 0.0;
  size_t first = 0;
  if (!segs.empty() && segs.front().start <= 0.05) {
    voice_start = segs.front().end;
    first = 1;
  }
  const double header_end = voice_start + header_seconds;
  for (size_t i = first; i < segs.size(); ++i) {
    if (segs[i].end >= searched - 0.05) break;  // the tail's room tone (or the search's end): no voice after it
    if (segs[i].end - segs[i].start < kHeaderPauseSeconds) continue;
    if (segs[i].end > header_end - kHeaderEndSlack) return segs[i].start;
  }
  return std::nullopt;
}

std::optional<double> spoken_header_seconds(AppState& state, const Chapter& chapter) {
  auto voice = narrator_voice_for_chapter(state, chapter);
  if (!voice) return std::nullopt;
  auto folder = TempFolder::make("qlm-header-");
  if (!folder) return std::nullopt;
  const fs::path wav = folder->path() / "header.wav";
  const std::string text = normalize_text(state, chapter.project_id, chapter.spoken_header);
  // Spoken as the chapter's narration would be now; a test tone says nothing of its length.
  auto spoken = tts(state, SpeechOrder{text, *voice, wav, {.model = state.settings_copy().tts_model}},
                    {.system_voice = true, .test_tone = TestTone::Never});
  if (!spoken) return std::nullopt;
  auto length = probe_duration(wav);
  if (!length) return std::nullopt;
  auto opening = opening_silences(wav, *length, kSpokenEdgeSeconds);
  if (!opening) return std::nullopt;
  const std::vector<SilenceSegment>& segs = opening->silences;
  double begin = 0.0, end = opening->searched;
  if (!segs.empty() && segs.front().start <= 0.05) begin = segs.front().end;
  if (!segs.empty() && segs.back().end >= end - 0.05 && segs.back().start > begin) end = segs.back().start;
  if (end <= begin) return std::nullopt;
  return end - begin;
}

Result<std::string> make_retail_sample(AppState& state, const std::string& project_id) {
  QLM_TRY(ensure_publishable(state, project_id));
  auto chapters = QLM_TRY(load_chapters(state, project_id));
  const Chapter* first = nullptr;
  for (const auto& c : chapters)
    if (c.audio_master_path) {
      first = &c;
      break;
    }
  if (!first) return fail(kMasterFirst);

  // The project loaded, so its id is a plain folder name.
  auto out = retail_sample_path(state, project_id);
  if (!out) return fail(AppError::io("The project folder of " + project_id + " is not a folder name"));
  if (auto made = create_dir_all(out->parent_path()); !made) return fail(std::move(made.error()));

  // A FIFO or a device in the master's place would hold every tool below forever.
  QLM_TRY(require_regular_file(*first->audio_master_path));
  // A spoken header is skipped: the sample opens on the pause after it, never inside a word.
  // Its length is what the chapter's check heard, else the header spoken on its own.
  // Without a pause to find, the sample keeps the header rather than cutting into it.
  double start = kNoHeaderStart;
  if (!is_blank(first->spoken_header)) {
    std::optional<double> header_seconds = QLM_TRY([&] {
      DbLock lock(state);
      return faithfulness::heard_header_seconds(state.db, first->id);
    }());
    if (!header_seconds) header_seconds = spoken_header_seconds(state, *first);
    auto opening = opening_silences(*first->audio_master_path, kHeaderSearchSeconds, kHeaderPauseSeconds);
    if (header_seconds && opening) start = pause_after_header(*opening, *header_seconds).value_or(kNoHeaderStart);
  }
  // Hidden and not ending in ".mp3", so neither the lab nor a pack ever sees a half-made
  // sample; "-f mp3" because the name no longer tells ffmpeg the format.
  const WorkingFile work(working_file_path(*out, "sample"));
  ProcessSpec spec;
  spec.timeout = audio_tool_timeout(kSampleSeconds + 3.0);
  spec.argv = {init_ffmpeg_path().string(), "-y", "-ss", plain_decimal(start), "-t", "180", "-i",
               *first->audio_master_path, "-af", "adelay=1000|1000,apad=pad_dur=1.5", "-c:a", "libmp3lame",
               "-b:a", "192k", "-ar", "44100", "-ac", "1", "-f", "mp3", work.path().string()};
  spec.merge_stderr = true;
  auto run = QLM_TRY(run_process(spec));
  if (!run.success()) return fail(kSampleEncodeFailed);
  QLM_TRY(rename_into_place(work.path(), *out));
  return utf8_lossy(out->native());
}

}  // namespace qlm::delivery

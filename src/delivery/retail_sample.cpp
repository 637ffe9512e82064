#include "delivery/retail_sample.hpp"

#include <algorithm>
#include <cmath>

#include "audio/acx_check.hpp"
#include "audio/measure.hpp"
#include "db/chapter.hpp"
#include "db/project.hpp"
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
// Where the sample starts when there is no header to skip: just before the voice.
constexpr double kNoHeaderStart = 0.8;
// The longest stretch of the chapter a sample holds.
constexpr double kSampleSeconds = 180.0;

size_t word_count(std::string_view text) {
  size_t n = 0;
  bool in_word = false;
  for (unsigned char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

}  // namespace

std::optional<double> header_pause_start(const fs::path& master, const std::string& header, const std::string& body) {
  auto duration = probe_duration(master);
  if (!duration) return std::nullopt;
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-hide_banner", "-nostats", "-t", plain_decimal(kHeaderSearchSeconds),
               "-i", master.string(), "-af", "silencedetect=noise=-50dB:d=" + plain_decimal(kHeaderPauseSeconds),
               "-f", "null", "-"};
  spec.merge_stderr = true;
  spec.timeout = audio_tool_timeout(kHeaderSearchSeconds);
  auto run = run_process(spec);
  if (!run || !run->success()) return std::nullopt;
  const double searched = std::min(*duration, kHeaderSearchSeconds);
  const auto segs = parse_silence_segments(run->out, searched);
  // The voice begins where the room tone at the head ends.
  double voice_start = 0.0;
  size_t first = 0;
  if (!segs.empty() && segs.front().start <= 0.05) {
    voice_start = segs.front().end;
    first = 1;
  }
  // Where the header should end if every word took as long: the pause nearest that point is
  // the one after the header (a short header's own pauses lie well before it).
  const size_t header_words = word_count(header), all_words = header_words + word_count(body);
  if (header_words == 0 || all_words == 0) return std::nullopt;
  const double voice_seconds = std::max(*duration - voice_start - 2.0, 0.1);
  const double expected_end =
      voice_start + voice_seconds * static_cast<double>(header_words) / static_cast<double>(all_words);
  std::optional<double> best;
  for (size_t i = first; i < segs.size(); ++i) {
    if (segs[i].end - segs[i].start < kHeaderPauseSeconds) continue;
    if (segs[i].end >= searched - 0.05) break;  // the tail's room tone (or the search's end): no voice after it
    if (!best || std::fabs(segs[i].start - expected_end) < std::fabs(*best - expected_end)) best = segs[i].start;
  }
  return best;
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

  // A spoken header is skipped: the sample opens on the pause after it, never inside a word.
  // Without a pause to find, the sample keeps the header rather than cutting into it.
  double start = kNoHeaderStart;
  if (!is_blank(first->spoken_header))
    start = header_pause_start(*first->audio_master_path, first->spoken_header, first->text_content)
                .value_or(kNoHeaderStart);
  // Hidden and not ending in ".mp3", so neither the lab nor a pack ever sees a half-made
  // sample; "-f mp3" because the name no longer tells ffmpeg the format.
  const WorkingFile work(working_file_path(*out, "sample"));
  // A FIFO or a device in the master's place would hold ffmpeg forever.
  QLM_TRY(require_regular_file(*first->audio_master_path));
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

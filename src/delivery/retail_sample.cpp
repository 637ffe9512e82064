#include "delivery/retail_sample.hpp"

#include "audio/measure.hpp"
#include "db/chapter.hpp"
#include "db/project.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/utf8_text.hpp"

namespace qlm::delivery {

namespace fs = std::filesystem;

std::optional<fs::path> retail_sample_path(const AppState& state, const std::string& project_id) {
  auto dir = project_dir(state, project_id);
  if (!dir) return std::nullopt;
  return *dir / "masters" / kRetailSampleName;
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

  // A spoken header takes about the first two seconds; the sample starts after it.
  const double start = first->spoken_header.empty() ? 0.8 : 2.0;
  // Hidden and not ending in ".mp3", so neither the lab nor a pack ever sees a half-made
  // sample; "-f mp3" because the name no longer tells ffmpeg the format.
  const WorkingFile work(working_file_path(*out, "sample"));
  ProcessSpec spec;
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

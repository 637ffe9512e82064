/*
 * Runs the export of one project as a line of gates followed by the work. The small list functions
 * split the chapters by state and by whether they have a master, and export_packs uses them both
 * to word its refusals and to choose the files to ship. The chapters are loaded once, so the
 * gates, the provenance and the packs all go by the same list. The retail sample, the packs and
 * the record on the project come after the last gate.
 */
#include "delivery/export_packs.hpp"

#include <ctime>
#include <system_error>

#include "audio/chapter_master.hpp"
#include "db/chapter_state.hpp"
#include "db/project.hpp"
#include "db/project_status.hpp"
#include "diagnostics/redaction.hpp"
#include "delivery/export_provenance.hpp"
#include "delivery/retail_sample.hpp"
#include "util/paths.hpp"

namespace qlm::delivery {

namespace fs = std::filesystem;

namespace {

std::string entry(const Chapter& c) { return std::to_string(c.chapter_number) + ". " + c.title; }

std::string joined(const std::vector<std::string>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "; " : "") + entries[i];
  return out;
}

}  // namespace

// Goes by the state alone. A chapter named here may still have a master path, and then
// mastered_chapter_files includes it, so it ships once the failure is acknowledged.
std::vector<std::string> list_master_check_failures(const std::vector<Chapter>& chapters) {
  std::vector<std::string> out;
  for (const auto& c : chapters)
    if (parse_chapter_state(c.state) == ChapterState::MasterCheckFailed) out.push_back(entry(c));
  return out;
}

std::vector<std::string> list_unmastered_chapters(const std::vector<Chapter>& chapters) {
  std::vector<std::string> out;
  for (const auto& c : chapters)
    if (!c.audio_master_path) out.push_back(entry(c));
  return out;
}

std::vector<MasteredChapterFile> mastered_chapter_files(const std::vector<Chapter>& chapters) {
  std::vector<MasteredChapterFile> out;
  for (const auto& c : chapters)
    if (c.audio_master_path) out.push_back({c.title, *c.audio_master_path});
  return out;
}

// gmtime_r fills a local tm rather than shared storage, so concurrent calls do not disturb each
// other. The fields have fixed width, so names sort in time order: 07:08:09 ends in "_070809". For
// a four-digit year the text is 15 characters, well within the buffer.
std::string utc_stamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

Result<ExportResult> export_packs(AppState& state, const std::string& project_id, const ExportAcknowledgements& acks) {
  if (!ffmpeg_version_probe()) return fail(kFfmpegMessage);
  if (!acks.acx_policy) return fail(kAcknowledgeAcxPolicy);
  QLM_TRY(ensure_publishable(state, project_id));
  const Project project = QLM_TRY(load_project(state, project_id));
  const std::vector<Chapter> chapters = QLM_TRY(load_chapters(state, project_id));

  const auto failed = list_master_check_failures(chapters);
  if (!failed.empty() && !acks.master_check_failures)
    return fail(std::to_string(failed.size()) + " chapter(s) failed Audio Lab QC: " + joined(failed) +
                ". Re-master them, or tick \"Export with QC failures\" to proceed anyway.");

  auto dir = project_dir(state, project_id);
  if (!dir) return fail(AppError::io("The project folder of " + project_id + " is not a folder name"));
  const fs::path masters = *dir / "masters";
  auto mastered = mastered_chapter_files(chapters);
  // Stands before the partial-book gate, so ticking "partial book" cannot lead to an export with
  // no chapters.
  if (mastered.empty()) return fail(kNoMasteredChapters);

  const auto missing = list_unmastered_chapters(chapters);
  // Two unmastered chapters out of twelve read "2 of 12", both in the refusal and in the
  // provenance flag below.
  const std::string of_all = std::to_string(missing.size()) + " of " + std::to_string(chapters.size());
  if (!missing.empty() && !acks.partial_book)
    return fail(of_all + " chapter(s) are not mastered yet and would be left out: " + joined(missing) +
                ". Master them, or tick \"Export a partial book\" to proceed anyway.");

  const fs::path sample = masters / kRetailSampleName;
  std::error_code ec;
  // A sample that cannot be made leaves the packs without one; the book still ships.
  if (!fs::exists(sample, ec)) (void)make_retail_sample(state, project_id);

  // One copy serves both the output folder and the redaction, so a settings change during the
  // export cannot split them.
  const AppSettings settings = state.settings_copy();
  // Two exports started within one second are kept apart by the pack writer ("_2", ...).
  const fs::path root = fs::path(settings.output_dir) / file_slug(project.title) /
                        utc_stamp(std::chrono::system_clock::now());

  Provenance provenance = build_export_provenance(state, project, chapters);
  // Reached with missing chapters only when partial_book was acknowledged; the flag keeps that
  // fact in the record.
  if (!missing.empty())
    provenance.flags.push_back("PARTIAL BOOK: " + of_all + " chapter(s) not included: " + joined(missing));

  PackInput input;
  input.provenance = std::move(provenance);
  input.title = project.title;
  input.author = project.author;
  input.chapter_files = std::move(mastered);
  // The credit paths are filled in whether or not the files exist, unlike the sample below.
  input.opening_credits = (masters / "00_Opening_Credits.mp3").string();
  input.closing_credits = (masters / "99_Closing_Credits.mp3").string();
  // Looked up again, because making the sample may have failed.
  if (fs::exists(sample, ec)) input.retail_sample = sample.string();
  input.human_narration = false;

  auto result = QLM_TRY(write_store_packs(root, input, diagnostics::redaction_for(settings, state.config)));
  {
    // Locked only for this update, not while the packs are written. A failed write has returned
    // already, so the project is not marked exported. The folder comes from the result, since the
    // writer may have added a suffix to root.
    DbLock lk(state);
    QLM_TRY(record_project_exported(state.db, project_id, result.export_dir));
  }
  return result;
}

}  // namespace qlm::delivery

#pragma once
// Exporting a book: the gates an export must pass (a working ffmpeg, refused with
// kFfmpegMessage of audio/chapter_master as every other audio command is; the ACX AI-policy
// acknowledgement, a publishable project, chapters that passed the audio check or a knowing
// acknowledgement, a complete or knowingly partial book), the retail sample when missing,
// a fresh export folder, the provenance, the pack writer, and the export recorded on the
// project.
#include <chrono>
#include <string>
#include <vector>

#include "db/chapter.hpp"
#include "db/state.hpp"
#include "delivery/store_packs.hpp"

namespace qlm::delivery {

inline constexpr const char* kAcknowledgeAcxPolicy =
    "You must acknowledge the ACX AI policy gate before exporting the acx-spec pack.";
inline constexpr const char* kNoMasteredChapters = "No mastered chapters to export";

struct ExportAcknowledgements {
  bool acx_policy = false;
  bool master_check_failures = false;  // chapters the audio lab's check failed
  bool partial_book = false;
};

// "<number>. <title>" for each chapter whose master the audio lab's check failed
// (ChapterState::MasterCheckFailed), in the given (chapter) order.
std::vector<std::string> list_master_check_failures(const std::vector<Chapter>& chapters);
// "<number>. <title>" for each chapter without a master, in the given order.
std::vector<std::string> list_unmastered_chapters(const std::vector<Chapter>& chapters);
// {title, master path} of each chapter that has a master, whatever its state, in order.
std::vector<MasteredChapterFile> mastered_chapter_files(const std::vector<Chapter>& chapters);

// "%Y%m%d_%H%M%S" of the instant in UTC.
std::string utc_stamp(std::chrono::system_clock::time_point t);

// The whole export of one project, gate by gate; the first refusal or failure is answered
// and nothing after it runs. On success the project is 'exported' with `output_dir` at the
// new folder (output_dir setting / file_slug(title) / utc_stamp(now); when that folder
// exists already, "_2", "_3", ... is added so two exports never share one). Takes the
// locks it needs itself; the caller holds none.
Result<ExportResult> export_packs(AppState& state, const std::string& project_id, const ExportAcknowledgements& acks);

}  // namespace qlm::delivery

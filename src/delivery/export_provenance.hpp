#pragma once
// Gathering one export's provenance from what the studio stored about the book: the
// mastered MP3s, the manuscript-check records, the studio check history with its keep-best
// results and flags, the engine and voice columns of the check records, the pronunciations
// and the consented voices. Never fails: a source that cannot be read adds nothing, and the
// record's booleans and notes then say what was not verified.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/chapter.hpp"
#include "db/project.hpp"
#include "db/sqlite.hpp"
#include "db/state.hpp"
#include "delivery/provenance.hpp"

namespace qlm::delivery {

// A checked chapter's row of the manuscript-check report, as far as an export needs it.
struct ChapterCheckRow {
  std::string chapter_id;
  int32_t chapter_number = 0;
  std::string title;
  std::optional<double> mean_wer;
  int64_t failing_span_count = 0;
  int64_t names_wrong = 0;
  std::string summary;
  std::optional<std::string> asr_engine;
  std::optional<std::string> asr_error;
};

// The project's chapters that have a check record (a chapter whose summary, ASR error and
// mean WER are all empty has none), in chapter-number order. Counts and summary read 0 and
// "" when empty. Fails with the db error.
Result<std::vector<ChapterCheckRow>> load_chapter_check_rows(db::Connection& c, const std::string& project_id)
    REQUIRES(c);

// The WER summary of those rows: their count, the mean of the present mean WERs, the sums,
// the first ASR engine and error, and the summaries that are not empty.
WerSummary wer_summary_of(const std::vector<ChapterCheckRow>& rows);

// The provenance of exporting `project` with `chapters` (every chapter, in chapter order;
// only their ids are used). The masters are analysed before any lock is taken; the db lock
// is then taken twice, briefly. The caller must not hold it.
Provenance build_export_provenance(AppState& state, const Project& project, const std::vector<Chapter>& chapters);

}  // namespace qlm::delivery

#pragma once
// Sections the voice engine flagged while it narrated a chapter, read from the file it
// leaves beside the recording and folded into the chapter's check records after each
// check: the passages they fall on fail with the engine's reasons, and the chapter's
// summary and studio row note how many sections were flagged.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "db/span.hpp"
#include "db/sqlite.hpp"

namespace qlm::faithfulness {

// The section file of a recording: "<stem>.section-qc.json" in its folder; the stem is
// the name without its last extension (a leading dot is no extension), "chapter" when the
// path has no file name or the stem is not UTF-8.
std::filesystem::path section_qc_json_path(const std::filesystem::path& recording);

// Folds the file's flagged sections into the chapter's rows and answers how many passage
// rows were written; 0 without the file or without a "sections" array. Io error when the
// file cannot be read, Json error when it is not JSON, Db error from writing a passage row
// (rows written before stay).
Result<size_t> merge_generate_time_flags(db::Connection& c, const std::string& project_id,
                                         const std::string& chapter_id, const std::vector<Span>& spans,
                                         const std::filesystem::path& file) REQUIRES(c);

}  // namespace qlm::faithfulness

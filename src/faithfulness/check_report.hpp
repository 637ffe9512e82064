#pragma once
// The faithfulness report of a project: every chapter that has a stored check, with its
// passages, one summary line for the book, and the availability of speech recognition.
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "db/state.hpp"
#include "faithfulness/check.hpp"
#include "util/json.hpp"

namespace qlm::faithfulness {

inline constexpr const char* kAllChaptersMatch = "All checked chapters match the manuscript.";
inline constexpr const char* kNoCheckYet =
    "No faithfulness check yet. Generate a chapter, then this panel scores it against the manuscript.";

struct FaithfulnessReport {
  std::string project_id;
  std::string summary;
  std::vector<FaithfulnessOutcome> chapters;  // by chapter number; unchecked chapters left out
  std::optional<std::string> asr_error;       // the first listed chapter's
  bool asr_available = false;                 // some chapter listed, none with an error
};

// The project's report from its rows; a chapter's `passed` needs a mean, no recognition
// error and no failing passage. Db error on any failed read.
Result<FaithfulnessReport> load_faithfulness_report(db::Connection& c, const std::string& project_id) REQUIRES(c);

// The report as the check panel gets it: read under one hold of the database lock, then
// recognition's availability asked with the lock released (a recogniser not installed
// replaces the error, and the summary too when nothing is listed). Takes the lock itself.
Result<FaithfulnessReport> faithfulness_report_for_project(AppState& state, const std::string& project_id)
    EXCLUDES(state.db_lock);

// project_id, summary, asr_available, asr_error (left out when absent), chapters.
Json serialize_faithfulness_report(const FaithfulnessReport& r);

}  // namespace qlm::faithfulness

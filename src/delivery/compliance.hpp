#pragma once
// The compliance checklist of one project: what stands between the book and its stores
// (the ACX policy on AI narration, the digital-voice disclosure, the Audio Lab verdict over
// the masters, and one line per mastered file). It changes nothing.
#include <string>
#include <vector>

#include "audio/audio_lab.hpp"
#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm::delivery {

struct ComplianceItem {
  std::string id;
  std::string category;
  std::string label;
  std::string status;  // "blocked", "required", "pass", "fail", "pending"
  std::string detail;
};

// The disclosure instruction of the "policy-disclosure" item (one line).
std::string disclosure_instruction();
// The same for a show, whose listeners meet it through the feed's disclosure line.
std::string show_disclosure_instruction();

// The items for a project of `project_type` whose masters were checked as `checks` (in
// path order). A file that could not be checked is a failing item whose detail is why, and
// it fails the lab item: an unreadable master must not look like a book still waiting for
// its check.
std::vector<ComplianceItem> compliance_items(const std::string& project_type, const std::vector<MasterCheck>& checks);

// The checklist of the project: its masters are checked first (a folder that cannot be
// listed reads as no files), then the project is loaded, whose error is answered.
// Takes the db lock only to load the project.
Result<std::vector<ComplianceItem>> get_compliance_checklist(AppState& state, const std::string& project_id);

// The compact JSON array, each object with id, category, label, status, detail.
Json serialize_compliance_items(const std::vector<ComplianceItem>& items);

}  // namespace qlm::delivery

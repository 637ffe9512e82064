/*
 * Turns a project's type and the check results of its masters into an ordered checklist, and that
 * list into JSON. get_compliance_checklist gathers the two inputs and hands them to
 * compliance_items, which reads no files or tables and decides each status and text.
 * serialize_compliance_items only copies the strings out. The order is fixed: policy items, the
 * lab item, then the files.
 */
#include "delivery/compliance.hpp"

#include <fmt/format.h>

#include "db/project.hpp"
#include "util/utf8_text.hpp"

namespace qlm::delivery {

namespace fs = std::filesystem;

namespace {

// "a/b.mp3" is labelled "b.mp3". A path with no usable last part, such as "a/" or "a/..", is shown
// as given. File names may hold bytes that are not UTF-8, hence the lossy conversion.
std::string file_label(const std::string& path) {
  fs::path p(path);
  auto name = p.filename();
  if (name.empty() || name == "." || name == "..") return path;
  return utf8_lossy(name.native());
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  // The separator goes before each text but the first, so "x" and "y" give "x; y" and an empty
  // list gives an empty string.
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "; " : "") + texts[i];
  return out;
}

}  // namespace

std::string disclosure_instruction() {
  return "Set the narrator to \"Synthesized voice\" on Google Play and Kobo, and tell listeners: This audiobook is "
         "narrated by a digital voice.";
}

std::string show_disclosure_instruction() {
  return "Say in the first line of the show description (the podcast disclosure line in Settings) that the "
         "narration is synthetic, and tell listeners: This podcast is narrated by a digital voice.";
}

std::vector<ComplianceItem> compliance_items(const std::string& project_type, const std::vector<MasterCheck>& checks) {
  std::vector<ComplianceItem> items;
  if (project_type != "show")
    items.push_back({"policy-acx", "Policy", "Standard ACX rejects third-party AI (2026)", "blocked",
                     "Do not upload to standard ACX. INaudio, Draft2Digital and Apple Books do not take this audio "
                     "either. Use Google Play Books, Kobo or sell it yourself, with disclosure."});
  // A show is published through its feed, not through stores: its disclosure is the feed's line.
  items.push_back({"policy-disclosure", "Policy", "Digital-voice disclosure", "required",
                   project_type == "show" ? show_disclosure_instruction() : disclosure_instruction()});

  size_t passed = 0;
  for (const auto& c : checks)
    if (c.report && c.report->passed) ++passed;
  // With no checks the item is pending. Otherwise all must pass: three files with two passed is
  // "fail", and a file without a report counts in the total but not in passed.
  std::string lab_status = checks.empty() ? "pending" : passed == checks.size() ? "pass" : "fail";
  items.push_back({"tech-lab", "Technical", "Local Audio Lab", std::move(lab_status),
                   fmt::format("{} files analyzed; {} passed", checks.size(), passed)});

  for (size_t i = 0; i < checks.size(); ++i) {
    const auto& c = checks[i];
    // The position makes the id, so two files with the same label still differ, but an id moves
    // when the list changes. The status starts as "fail" and stays so when there is no report.
    ComplianceItem item{"file-" + std::to_string(i), "File", file_label(c.path), "fail", ""};
    if (!c.report) {
      item.detail = "Could not be analyzed: " + c.error;
    } else {
      const auto& r = *c.report;
      item.status = r.passed ? "pass" : "fail";
      // Issues take the place of the measurements, even for a file that passed; the figures appear
      // only when there is nothing to report.
      item.detail = !r.issues.empty()
                        ? joined(r.issues)
                        : fmt::format("RMS {:.1f} dB, peak {:.1f} dB, {} Hz, {} kbps", r.rms_db, r.peak_db,
                                      r.sample_rate, r.bitrate);
    }
    items.push_back(std::move(item));
  }
  return items;
}

Result<std::vector<ComplianceItem>> get_compliance_checklist(AppState& state, const std::string& project_id) {
  // A listing error becomes an empty list here, so the lab item then reads "pending".
  auto checks = check_each_master(state.data_dir, project_id).value_or(std::vector<MasterCheck>{});
  const Project project = QLM_TRY(load_project(state, project_id));
  return compliance_items(project.project_type, checks);
}

Json serialize_compliance_items(const std::vector<ComplianceItem>& items) {
  Json out = Json::array();
  for (const auto& i : items) {
    Json j = Json::object();
    j["id"] = i.id;
    j["category"] = i.category;
    j["label"] = i.label;
    j["status"] = i.status;
    j["detail"] = i.detail;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace qlm::delivery

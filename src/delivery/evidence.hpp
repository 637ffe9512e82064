#pragma once
// The evidence written beside every PROVENANCE.json: EVIDENCE.txt, the account a person
// reads first, and the two machine-readable extracts LEXICON.json and CHECKS.json.
#include <filesystem>
#include <string>

#include "delivery/provenance.hpp"
#include "util/error.hpp"

namespace qlm::delivery {

// The text of EVIDENCE.txt for the record: identity, consent per voice, the lexicon, the
// QC / WER / keep-best / flags findings and the box list of what was checked. A control
// character inside a text of the record is written as a space, so each stays on its line.
// Cannot fail.
std::string wide_pack_evidence_text(const Provenance& p);

// Writes EVIDENCE.txt, LEXICON.json and CHECKS.json into `folder`, in that order, each
// replaced whole; stops at the first failure (Io naming the file), keeping what was written.
Status write_wide_pack_files(const std::filesystem::path& folder, const Provenance& p);

// The fixed four-line EVIDENCE.txt of an export made without a provenance record.
inline constexpr const char* kNoProvenanceEvidence =
    "WIDE-DISTRIBUTION EVIDENCE\n"
    "No studio provenance was attached to this export.\n"
    "Checks were not recorded. WER was not invented.\n"
    "This is not an ACX or Audible listing.\n";

// Writes kNoProvenanceEvidence at `path`; Io naming the file on failure.
Status write_no_provenance_evidence(const std::filesystem::path& path);

// Writes `data` as the file `path` (created or truncated), not flushed: every export file
// is written inside the export's staging folder, which is made durable as a whole before it
// is published. On failure Io "Could not write PATH: <system text>".
Status write_export_file(const std::filesystem::path& path, std::string_view data);

}  // namespace qlm::delivery

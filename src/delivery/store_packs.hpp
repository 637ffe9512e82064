#pragma once
// The writer of one export folder: a pack per store whose rule takes this narration (audio
// copies under delivery names, disclosure or policy text, MANIFEST.json, evidence), the root
// notes (STORE_RULES.txt, NOT_INCLUDED.txt, README_DISTRIBUTION.txt), PROVENANCE.json with
// its evidence, and wide-distribution.zip; and the answer of an export (ExportResult).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/redaction.hpp"
#include "delivery/provenance.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace qlm::delivery {

struct MasteredChapterFile {
  std::string title;
  std::string path;  // the chapter's mastered MP3
};

struct PackInput {
  std::optional<Provenance> provenance;
  std::string title;
  std::string author;
  std::vector<MasteredChapterFile> chapter_files;  // in chapter order
  std::optional<std::string> opening_credits;
  std::optional<std::string> closing_credits;
  std::optional<std::string> retail_sample;
  std::optional<std::string> cover;  // direct pack only
  std::optional<std::string> m4b;    // direct pack only
  bool human_narration = false;
};

struct ExportResult {
  std::string export_dir;
  std::vector<std::string> packs;
  bool acx_policy_warned = true;
  std::optional<std::string> wide_zip;
  std::optional<std::string> evidence_path;
  std::optional<std::string> names_miss;
  std::vector<std::string> not_included;
};

// The sentence every AI-narrated pack and the README give listeners.
inline constexpr const char* kDisclosureLine = "This audiobook is narrated by a digital voice.";

// The fixed ACX AI-narration policy text (24 lines, each ended by a line feed).
std::string_view acx_ai_policy_text();

// ASCII letters and digits kept, every other character "_", "_" trimmed from both ends,
// the first 40 characters kept. The result never names a folder step.
std::string file_slug_full(std::string_view text);

// Writes DISCLOSURE.txt (title, author, the store's instruction, the disclosure line) into
// `pack_dir`; Io naming the file on failure.
Status write_disclosure_txt(const std::filesystem::path& pack_dir, const PackInput& input,
                            std::string_view store_instruction);

// Writes the whole export and answers what it made. The export is built in a hidden
// staging folder beside `root` (its parents are created), made durable at once and renamed
// to `root` only when everything, the archive included, is written; when `root` exists
// already it becomes "root_2", "root_3", ... (never shared with another export), and the
// answer's export_dir names the folder it became. Stale staging folders that a stopped
// export left beside it are removed first. Any failure ends the export with an error naming
// the path (a source chapter that is missing or cannot be copied, a pack file or root file
// that cannot be written, the evidence, the archive, the publishing rename) and leaves
// nothing: the staging folder goes. Every text of the provenance passes through
// `redaction` before it is written anywhere.
Result<ExportResult> write_store_packs(const std::filesystem::path& root, const PackInput& input,
                                       const diagnostics::Redaction& redaction);

// Packs the chosen wide-distribution pack ("google-play", else the first made pack that is
// not "acx") into root/wide-distribution.zip: its regular files, sorted by name, no
// sub-folders. No suitable pack: nothing written, no error. The archive is written under a
// working name and renamed into place only once it is finished and flushed, so the name
// never holds a partial archive.
Status write_wide_distribution_zip(const std::filesystem::path& root, const std::vector<std::string>& packs);

// The compact JSON answer: members in declaration order; wide_zip, evidence_path and
// names_miss only when present; not_included only when not empty.
Json serialize_export_result(const ExportResult& r);

// The last export rebuilt from disk: nothing when `output_dir` is absent, blank, not a
// folder, lacks wide-distribution.zip or EVIDENCE.txt as regular files, or cannot be
// listed. `packs` lists every sub-folder (links followed) in byte order; not_included is
// read back from the export's NOT_INCLUDED.txt (empty without one); names_miss comes from
// read_pack_provenance.
std::optional<ExportResult> last_export_in(const std::optional<std::string>& output_dir);

}  // namespace qlm::delivery

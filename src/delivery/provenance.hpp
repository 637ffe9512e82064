#pragma once
// The evidence record of how one export's audio was made and what was verified before it
// left the studio, its one JSON form (PROVENANCE.json, LEXICON.json, CHECKS.json), the
// readers that take those files back, and the names-miss note derived from it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/redaction.hpp"
#include "util/error.hpp"

namespace qlm::delivery {

struct VoiceProvenance {
  std::string voice_id;
  std::string voice_name;
  std::string engine;
  std::optional<std::string> consent_confirmed_at;
};

// Who spoke one delivered file: the master's file name, the engine that answered ("flite",
// "chatterbox", "system voice", or "unknown" when nothing was recorded) and the voice.
struct SpokenFile {
  std::string file;
  std::string engine;
  std::string voice;
};

struct LexiconUsed {
  std::string word;
  std::string spoken_as;
  std::optional<std::string> source;
};

struct QcSummary {
  uint64_t files_analyzed = 0;
  uint64_t files_passed = 0;
  std::vector<std::string> issues;
};

struct WerSummary {
  uint64_t chapters_scored = 0;
  std::optional<double> mean_wer;
  uint64_t failing_spans = 0;
  uint64_t names_wrong = 0;
  std::optional<std::string> asr_engine;
  std::optional<std::string> asr_error;
  std::vector<std::string> chapter_summaries;
};

struct KeepBestRecord {
  int32_t chapter_number = 0;
  std::string chapter_title;
  std::optional<double> keep_best_wer;
  std::optional<int32_t> keep_best_take;
  std::vector<std::string> flags;
  std::vector<std::string> failed_names;
};

struct ChecksPerformed {
  bool audio_lab = false;
  bool manuscript_wer = false;
  bool lexicon_used = false;
  bool keep_best = false;
  bool consent = false;
  bool acx_listing_claimed = false;
  bool audible_listing_claimed = false;
  bool names_bar_claimed_passed = false;
  std::vector<std::string> notes;
};

struct Provenance {
  std::string generated_by = "Quillmere";
  std::string generated_at;
  std::string title;
  std::string author;
  std::string engine = "unknown";
  std::optional<std::string> device;
  std::optional<std::string> model_hash;
  std::vector<VoiceProvenance> voices;
  std::vector<SpokenFile> spoken_by;  // each chapter master, then the credits, in book order
  std::vector<LexiconUsed> lexicon;
  QcSummary qc_summary;
  WerSummary wer_summary;
  std::vector<KeepBestRecord> keep_best;
  std::vector<std::string> flags;
  ChecksPerformed checks;
};

// Pretty JSON (two-space indent, members in declaration order, no line feed after the
// closing brace; a record without spoken files, as older exports wrote, leaves "spoken_by" out). Absent device, model_hash, consent time, source, keep-best WER and take
// leave their member out; the WER summary's absent values are written as null; a real that
// is not finite is written as null. Never fails for any content.
std::string serialize_provenance(const Provenance& p);
std::string serialize_lexicon_used(const std::vector<LexiconUsed>& lexicon);
std::string serialize_checks_performed(const ChecksPerformed& checks);

// The record with every text passed through the redactor, so that home folders, keys and
// error texts naming the user's folders never reach a file sent to a store.
Provenance redact_provenance(Provenance p, const diagnostics::Redaction& rules);

// Readers of the documents above, lenient in member order and unknown members but strict in
// types: a key given twice, a missing required member, a wrong type, a count that is not a
// non-negative integer or an i32 out of range rejects the document (Json error).
Result<Provenance> deserialize_provenance(std::string_view text);
Result<ChecksPerformed> deserialize_checks_document(std::string_view text);
Result<VoiceProvenance> deserialize_voice_provenance(const nlohmann::json& v);
Result<SpokenFile> deserialize_spoken_file(const nlohmann::json& v);
Result<LexiconUsed> deserialize_lexicon_used(const nlohmann::json& v);
Result<QcSummary> deserialize_qc_summary(const nlohmann::json& v);
Result<WerSummary> deserialize_wer_summary(const nlohmann::json& v);
Result<KeepBestRecord> deserialize_keep_best_record(const nlohmann::json& v);
Result<ChecksPerformed> deserialize_checks_performed(const nlohmann::json& v);

// True when `text`, ASCII lower-cased, mentions "name" and one of "not heard",
// "not claimed", "wrong" or "miss".
bool is_names_miss_text(std::string_view text);

// The next text of `texts` from `*pos` on that passes is_names_miss_text, with `*pos`
// moved past it; nothing at the end.
std::optional<std::string> find_names_miss_note(const std::vector<std::string>& texts, size_t* pos);

// Why the names bar is not claimed passed, from the keep-best records with a name flag or
// failed names, else from the names-wrong count; nothing when neither points to a problem.
std::optional<std::string> evidence_lines(const Provenance& p);

// The names-miss note of an export folder: from its PROVENANCE.json, else the qualifying
// notes of its CHECKS.json joined by a space. Never fails: every problem reads as no note.
std::optional<std::string> read_pack_provenance(const std::filesystem::path& export_dir);

}  // namespace qlm::delivery

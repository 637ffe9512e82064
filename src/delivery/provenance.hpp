#pragma once
// The evidence record of how one export's audio was made and what was verified before it
// left the studio, its one JSON form (PROVENANCE.json, LEXICON.json, CHECKS.json), the
// readers that take those files back, and the names-miss note derived from it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/record_fields.hpp"
#include "diagnostics/redaction.hpp"
#include "util/error.hpp"

namespace qlm::delivery {

struct VoiceProvenance {
  std::string voice_id;
  std::string voice_name;
  std::string engine;
  std::optional<std::string> consent_confirmed_at;
};

// Each flat record's one field list, in the order its JSON object is written
// (db/record_fields.hpp); the readers below take the same keys.
inline constexpr auto kVoiceProvenanceFields = std::tuple{
    fields::field("voice_id", &VoiceProvenance::voice_id),
    fields::field("voice_name", &VoiceProvenance::voice_name),
    fields::field("engine", &VoiceProvenance::engine),
    fields::field("consent_confirmed_at", &VoiceProvenance::consent_confirmed_at, fields::Rule::OmittedWhenAbsent),
};

// Who spoke one delivered file: the master's file name, the engine that answered ("flite",
// "chatterbox", "system voice", or "unknown" when nothing was recorded) and the voice.
struct SpokenFile {
  std::string file;
  std::string engine;
  std::string voice;
};

inline constexpr auto kSpokenFileFields = std::tuple{
    fields::field("file", &SpokenFile::file),
    fields::field("engine", &SpokenFile::engine),
    fields::field("voice", &SpokenFile::voice),
};

struct LexiconUsed {
  std::string word;
  std::string spoken_as;
  std::optional<std::string> source;
};

inline constexpr auto kLexiconUsedFields = std::tuple{
    fields::field("word", &LexiconUsed::word),
    fields::field("spoken_as", &LexiconUsed::spoken_as),
    fields::field("source", &LexiconUsed::source, fields::Rule::OmittedWhenAbsent),
};

struct QcSummary {
  uint64_t files_analyzed = 0;
  uint64_t files_passed = 0;
  std::vector<std::string> issues;
};

inline constexpr auto kQcSummaryFields = std::tuple{
    fields::field("files_analyzed", &QcSummary::files_analyzed),
    fields::field("files_passed", &QcSummary::files_passed),
    fields::field("issues", &QcSummary::issues),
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

inline constexpr auto kWerSummaryFields = std::tuple{
    fields::field("chapters_scored", &WerSummary::chapters_scored),
    fields::field("mean_wer", &WerSummary::mean_wer),
    fields::field("failing_spans", &WerSummary::failing_spans),
    fields::field("names_wrong", &WerSummary::names_wrong),
    fields::field("asr_engine", &WerSummary::asr_engine),
    fields::field("asr_error", &WerSummary::asr_error),
    fields::field("chapter_summaries", &WerSummary::chapter_summaries),
};

struct KeepBestRecord {
  int32_t chapter_number = 0;
  std::string chapter_title;
  std::optional<double> keep_best_wer;
  std::optional<int32_t> keep_best_take;
  std::vector<std::string> flags;
  std::vector<std::string> failed_names;
};

inline constexpr auto kKeepBestRecordFields = std::tuple{
    fields::field("chapter_number", &KeepBestRecord::chapter_number),
    fields::field("chapter_title", &KeepBestRecord::chapter_title),
    fields::field("keep_best_wer", &KeepBestRecord::keep_best_wer, fields::Rule::OmittedWhenAbsent),
    fields::field("keep_best_take", &KeepBestRecord::keep_best_take, fields::Rule::OmittedWhenAbsent),
    fields::field("flags", &KeepBestRecord::flags),
    fields::field("failed_names", &KeepBestRecord::failed_names),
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

inline constexpr auto kChecksPerformedFields = std::tuple{
    fields::field("audio_lab", &ChecksPerformed::audio_lab),
    fields::field("manuscript_wer", &ChecksPerformed::manuscript_wer),
    fields::field("lexicon_used", &ChecksPerformed::lexicon_used),
    fields::field("keep_best", &ChecksPerformed::keep_best),
    fields::field("consent", &ChecksPerformed::consent),
    fields::field("acx_listing_claimed", &ChecksPerformed::acx_listing_claimed),
    fields::field("audible_listing_claimed", &ChecksPerformed::audible_listing_claimed),
    fields::field("names_bar_claimed_passed", &ChecksPerformed::names_bar_claimed_passed),
    fields::field("notes", &ChecksPerformed::notes),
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

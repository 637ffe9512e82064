/*
 * Turns the provenance record into JSON, strips private text from it, reads it back under strict
 * type checks, and reduces it to a short note about names that went wrong. Writing goes through
 * the field tables in the header. Reading goes from the strict parser through small converters,
 * where QLM_TRY returns the first error and drops the half-filled record. read_pack_provenance
 * joins the halves: it loads an export folder's files, runs the readers and passes the result to
 * evidence_lines or find_names_miss_note. Nothing is kept between calls, so redact_provenance has
 * to run before serialising if the written text is to be redacted.
 */
#include "delivery/provenance.hpp"

#include <fmt/format.h>
#include <limits>

#include "util/files.hpp"
#include "util/json.hpp"
#include "util/unicode_text.hpp"

namespace qlm::delivery {

namespace {

// ---- reading ----

std::unexpected<AppError> bad(std::string text) { return fail(AppError::json(std::move(text))); }

// The pointer reaches into `obj` and is valid only while that document lives. A member holding
// JSON null still gives a pointer; only an absent key gives nullptr.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

Result<const nlohmann::json*> required(const nlohmann::json& obj, const char* key) {
  const auto* v = member(obj, key);
  if (!v) return bad(std::string("missing field `") + key + "`");
  return v;
}

// The type is tested before get, here and in the converters below, because get throws on a
// mismatch and these readers report errors as Results.
Result<std::string> as_text(const nlohmann::json& v) {
  if (!v.is_string()) return bad(json_type_error(v, "a string"));
  return v.get<std::string>();
}

Result<bool> as_bool(const nlohmann::json& v) {
  if (!v.is_boolean()) return bad(json_type_error(v, "a boolean"));
  return v.get<bool>();
}

Result<uint64_t> as_count(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // The parser stores a plain 5 as unsigned, so this branch serves signed values built in code. -1
  // and 3.0 both fall through to the error.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return bad(json_type_error(v, "u64"));
}

Result<int32_t> as_i32(const nlohmann::json& v) {
  if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int32_t>::max()))
    return static_cast<int32_t>(v.get<uint64_t>());
  // is_number_integer is also true for unsigned values, so they are excluded here. Otherwise
  // 18446744073709551615 would convert to int64 as -1 and pass the range test.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    int64_t n = v.get<int64_t>();
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
      return static_cast<int32_t>(n);
  }
  return bad(json_type_error(v, "i32"));
}

Result<double> as_real(const nlohmann::json& v) {
  // Integers count as numbers here, so a WER written as 0 reads as 0.0.
  if (!v.is_number()) return bad(json_type_error(v, "f64"));
  return v.get<double>();
}

Result<std::vector<std::string>> as_texts(const nlohmann::json& v) {
  if (!v.is_array()) return bad(json_type_error(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(QLM_TRY(as_text(e)));
  return out;
}

// `read` turns one element into a Result of T. The first element that fails rejects the whole
// list, so a caller does not get a shortened one.
template <typename T, typename F>
Result<std::vector<T>> as_records(const nlohmann::json& v, F&& read) {
  if (!v.is_array()) return bad(json_type_error(v, "a sequence"));
  std::vector<T> out;
  for (const auto& e : v) out.push_back(QLM_TRY(read(e)));
  return out;
}

// Absent or null reads as none.
template <typename T, typename F>
Result<std::optional<T>> optional_member(const nlohmann::json& obj, const char* key, F&& read) {
  const auto* v = member(obj, key);
  if (!v || v->is_null()) return std::optional<T>();
  return std::optional<T>(QLM_TRY(read(*v)));
}

// Readers call this before looking up members. find on an array or a number just reports nothing
// found, so without this check the error would blame a missing field instead of the wrong type.
Status require_object(const nlohmann::json& v) {
  if (!v.is_object()) return bad(json_type_error(v, "a map"));
  return {};
}

std::string ascii_lower_copy(std::string_view s) { return ascii_lower(s); }

}  // namespace

// The record holds lists and objects of the records above, each written by its table.
std::string serialize_provenance(const Provenance& p) {
  // These keys are spelled out again in deserialize_provenance, unlike those of the nested
  // records, which come from the tables. Renaming one here means renaming it there, or written
  // files no longer read back.
  Json j = Json::object();
  j["generated_by"] = p.generated_by;
  j["generated_at"] = p.generated_at;
  j["title"] = p.title;
  j["author"] = p.author;
  j["engine"] = p.engine;
  if (p.device) j["device"] = *p.device;
  if (p.model_hash) j["model_hash"] = *p.model_hash;
  j["voices"] = fields::to_json_array(p.voices, kVoiceProvenanceFields);
  // Leaving the key out loses nothing, since the reader turns an absent "spoken_by" into the same
  // empty list.
  if (!p.spoken_by.empty()) j["spoken_by"] = fields::to_json_array(p.spoken_by, kSpokenFileFields);
  j["lexicon"] = fields::to_json_array(p.lexicon, kLexiconUsedFields);
  j["qc_summary"] = fields::to_json(p.qc_summary, kQcSummaryFields);
  j["wer_summary"] = fields::to_json(p.wer_summary, kWerSummaryFields);
  j["keep_best"] = fields::to_json_array(p.keep_best, kKeepBestRecordFields);
  j["flags"] = p.flags;
  j["checks"] = fields::to_json(p.checks, kChecksPerformedFields);
  return json_pretty(j);
}

// Uses the same table as the "lexicon" member of the full record, so the two forms cannot drift
// apart. The top level here is an array, not an object.
std::string serialize_lexicon_used(const std::vector<LexiconUsed>& lexicon) {
  return json_pretty(fields::to_json_array(lexicon, kLexiconUsedFields));
}

std::string serialize_checks_performed(const ChecksPerformed& checks) {
  return json_pretty(fields::to_json(checks, kChecksPerformedFields));
}

// Works on its own copy, so the caller's record keeps the full text unless it was moved in. The
// fields are listed by hand and not taken from the tables: a new text field must be added here
// too, or it is written unredacted. Numbers and booleans pass through unchanged.
Provenance redact_provenance(Provenance p, const diagnostics::Redaction& rules) {
  auto r = [&](std::string& s) { s = diagnostics::redact_text(s, rules); };
  auto ro = [&](std::optional<std::string>& s) {
    if (s) r(*s);
  };
  auto rl = [&](std::vector<std::string>& v) {
    for (auto& s : v) r(s);
  };
  r(p.generated_by);
  r(p.generated_at);
  r(p.title);
  r(p.author);
  r(p.engine);
  ro(p.device);
  ro(p.model_hash);
  for (auto& v : p.voices) {
    r(v.voice_id);
    r(v.voice_name);
    r(v.engine);
    ro(v.consent_confirmed_at);
  }
  for (auto& f : p.spoken_by) {
    r(f.file);
    r(f.engine);
    r(f.voice);
  }
  for (auto& e : p.lexicon) {
    r(e.word);
    r(e.spoken_as);
    ro(e.source);
  }
  rl(p.qc_summary.issues);
  ro(p.wer_summary.asr_engine);
  ro(p.wer_summary.asr_error);
  rl(p.wer_summary.chapter_summaries);
  for (auto& k : p.keep_best) {
    r(k.chapter_title);
    rl(k.flags);
    rl(k.failed_names);
  }
  rl(p.flags);
  rl(p.checks.notes);
  return p;
}

Result<VoiceProvenance> deserialize_voice_provenance(const nlohmann::json& v) {
  QLM_TRY(require_object(v));
  VoiceProvenance out;
  out.voice_id = QLM_TRY(as_text(*QLM_TRY(required(v, "voice_id"))));
  out.voice_name = QLM_TRY(as_text(*QLM_TRY(required(v, "voice_name"))));
  out.engine = QLM_TRY(as_text(*QLM_TRY(required(v, "engine"))));
  out.consent_confirmed_at = QLM_TRY(optional_member<std::string>(v, "consent_confirmed_at", as_text));
  return out;
}

Result<SpokenFile> deserialize_spoken_file(const nlohmann::json& v) {
  QLM_TRY(require_object(v));
  SpokenFile out;
  out.file = QLM_TRY(as_text(*QLM_TRY(required(v, "file"))));
  out.engine = QLM_TRY(as_text(*QLM_TRY(required(v, "engine"))));
  out.voice = QLM_TRY(as_text(*QLM_TRY(required(v, "voice"))));
  return out;
}

Result<LexiconUsed> deserialize_lexicon_used(const nlohmann::json& v) {
  QLM_TRY(require_object(v));
  LexiconUsed out;
  out.word = QLM_TRY(as_text(*QLM_TRY(required(v, "word"))));
  out.spoken_as = QLM_TRY(as_text(*QLM_TRY(required(v, "spoken_as"))));
  out.source = QLM_TRY(optional_member<std::string>(v, "source", as_text));
  return out;
}

Result<QcSummary> deserialize_qc_summary(const nlohmann::json& v) {
  QLM_TRY(require_object(v));
  QcSummary out;
  out.files_analyzed = QLM_TRY(as_count(*QLM_TRY(required(v, "files_analyzed"))));
  out.files_passed = QLM_TRY(as_count(*QLM_TRY(required(v, "files_passed"))));
  out.issues = QLM_TRY(as_texts(*QLM_TRY(required(v, "issues"))));
  return out;
}

Result<WerSummary> deserialize_wer_summary(const nlohmann::json& v) {
  QLM_TRY(require_object(v));
  WerSummary out;
  out.chapters_scored = QLM_TRY(as_count(*QLM_TRY(required(v, "chapters_scored"))));
  // The writer puts null here both for an absent mean and for one that is not finite, so either
  // comes back as none.
  out.mean_wer = QLM_TRY(optional_member<double>(v, "mean_wer", as_real));
  out.failing_spans = QLM_TRY(as_count(*QLM_TRY(required(v, "failing_spans"))));
  out.names_wrong = QLM_TRY(as_count(*QLM_TRY(required(v, "names_wrong"))));
  out.asr_engine = QLM_TRY(optional_member<std::string>(v, "asr_engine", as_text));
  out.asr_error = QLM_TRY(optional_member<std::string>(v, "asr_error", as_text));
  out.chapter_summaries = QLM_TRY(as_texts(*QLM_TRY(required(v, "chapter_summaries"))));
  return out;
}

Result<KeepBestRecord> deserialize_keep_best_record(const nlohmann::json& v) {
  QLM_TRY(require_object(v));
  KeepBestRecord out;
  out.chapter_number = QLM_TRY(as_i32(*QLM_TRY(required(v, "chapter_number"))));
  out.chapter_title = QLM_TRY(as_text(*QLM_TRY(required(v, "chapter_title"))));
  out.keep_best_wer = QLM_TRY(optional_member<double>(v, "keep_best_wer", as_real));
  out.keep_best_take = QLM_TRY(optional_member<int32_t>(v, "keep_best_take", as_i32));
  // An absent list stays empty, but an explicit null is passed to as_texts and rejected, unlike in
  // optional_member.
  if (const auto* f = member(v, "flags")) out.flags = QLM_TRY(as_texts(*f));
  if (const auto* f = member(v, "failed_names")) out.failed_names = QLM_TRY(as_texts(*f));
  return out;
}

Result<ChecksPerformed> deserialize_checks_performed(const nlohmann::json& v) {
  QLM_TRY(require_object(v));
  ChecksPerformed out;
  // Every member is required, so a checks object lacking one boolean is rejected instead of
  // reading as false. Inside a full record that rejects the whole provenance.
  out.audio_lab = QLM_TRY(as_bool(*QLM_TRY(required(v, "audio_lab"))));
  out.manuscript_wer = QLM_TRY(as_bool(*QLM_TRY(required(v, "manuscript_wer"))));
  out.lexicon_used = QLM_TRY(as_bool(*QLM_TRY(required(v, "lexicon_used"))));
  out.keep_best = QLM_TRY(as_bool(*QLM_TRY(required(v, "keep_best"))));
  out.consent = QLM_TRY(as_bool(*QLM_TRY(required(v, "consent"))));
  out.acx_listing_claimed = QLM_TRY(as_bool(*QLM_TRY(required(v, "acx_listing_claimed"))));
  out.audible_listing_claimed = QLM_TRY(as_bool(*QLM_TRY(required(v, "audible_listing_claimed"))));
  out.names_bar_claimed_passed = QLM_TRY(as_bool(*QLM_TRY(required(v, "names_bar_claimed_passed"))));
  out.notes = QLM_TRY(as_texts(*QLM_TRY(required(v, "notes"))));
  return out;
}

Result<Provenance> deserialize_provenance(std::string_view text) {
  // `doc` must stay a named local: the pointers from required and member below point into it.
  auto doc = QLM_TRY(parse_json_strict(text));
  QLM_TRY(require_object(doc));
  Provenance out;
  out.generated_by = QLM_TRY(as_text(*QLM_TRY(required(doc, "generated_by"))));
  out.generated_at = QLM_TRY(as_text(*QLM_TRY(required(doc, "generated_at"))));
  out.title = QLM_TRY(as_text(*QLM_TRY(required(doc, "title"))));
  out.author = QLM_TRY(as_text(*QLM_TRY(required(doc, "author"))));
  out.engine = QLM_TRY(as_text(*QLM_TRY(required(doc, "engine"))));
  out.device = QLM_TRY(optional_member<std::string>(doc, "device", as_text));
  out.model_hash = QLM_TRY(optional_member<std::string>(doc, "model_hash", as_text));
  out.voices = QLM_TRY(as_records<VoiceProvenance>(*QLM_TRY(required(doc, "voices")), deserialize_voice_provenance));
  // From here on, the members tested with member may be absent and then keep their defaults, which
  // for the checks means all false with no notes. When present they must have the right type; null
  // is an error.
  if (const auto* v = member(doc, "spoken_by"))
    out.spoken_by = QLM_TRY(as_records<SpokenFile>(*v, deserialize_spoken_file));
  if (const auto* v = member(doc, "lexicon")) out.lexicon = QLM_TRY(as_records<LexiconUsed>(*v, deserialize_lexicon_used));
  out.qc_summary = QLM_TRY(deserialize_qc_summary(*QLM_TRY(required(doc, "qc_summary"))));
  out.wer_summary = QLM_TRY(deserialize_wer_summary(*QLM_TRY(required(doc, "wer_summary"))));
  if (const auto* v = member(doc, "keep_best"))
    out.keep_best = QLM_TRY(as_records<KeepBestRecord>(*v, deserialize_keep_best_record));
  if (const auto* v = member(doc, "flags")) out.flags = QLM_TRY(as_texts(*v));
  if (const auto* v = member(doc, "checks")) out.checks = QLM_TRY(deserialize_checks_performed(*v));
  return out;
}

Result<ChecksPerformed> deserialize_checks_document(std::string_view text) {
  auto doc = QLM_TRY(parse_json_strict(text));
  return deserialize_checks_performed(doc);
}

bool is_names_miss_text(std::string_view text) {
  if (text.empty()) return false;
  std::string lower = ascii_lower_copy(text);
  if (lower.find("name") == std::string::npos) return false;
  // Plain substring matching, so "miss" also covers "missed" and "missing". "Names bar is not
  // claimed passed." qualifies through "name" and "not claimed"; "2 chapters missing" does not, as
  // it lacks "name".
  for (const char* marker : {"not heard", "not claimed", "wrong", "miss"})
    if (lower.find(marker) != std::string::npos) return true;
  return false;
}

std::optional<std::string> find_names_miss_note(const std::vector<std::string>& texts, size_t* pos) {
  while (*pos < texts.size()) {
    // The position moves on before the test, so a hit at index 2 leaves `*pos` at 3 and the next
    // call resumes there. Without that, the loop in read_pack_provenance would find the same note
    // forever.
    const std::string& t = texts[(*pos)++];
    if (is_names_miss_text(t)) return t;
  }
  return std::nullopt;
}

std::optional<std::string> evidence_lines(const Provenance& p) {
  std::vector<std::string> lines;
  for (const auto& k : p.keep_best) {
    bool name_flag = false;
    for (const auto& f : k.flags) {
      if (!f.empty() && ascii_lower_copy(f).find("name") != std::string::npos) {
        name_flag = true;
        break;
      }
    }
    // Either sign is enough: a name flag without failed names still gives a line, just without the
    // list of names.
    if (!name_flag && k.failed_names.empty()) continue;
    // The WER is stored as a fraction. For 0.0312 in chapter 4, "Harbor", with failed names Ana
    // and Bo, the line reads "Ch. 4 Harbor: keep-best WER 3.12%; failed names: Ana, Bo".
    std::string wer = k.keep_best_wer ? fmt::format("{:.2f}%", *k.keep_best_wer * 100.0) : std::string("n/a");
    std::string line = fmt::format("Ch. {} {}: keep-best WER {}", k.chapter_number, k.chapter_title, wer);
    if (!k.failed_names.empty()) {
      line += "; failed names: ";
      for (size_t i = 0; i < k.failed_names.size(); ++i) line += (i ? ", " : "") + k.failed_names[i];
    }
    lines.push_back(std::move(line));
  }
  // The book-wide count is used only when no chapter gave a line, so it does not repeat names
  // already listed.
  if (lines.empty()) {
    if (p.wer_summary.names_wrong == 0) return std::nullopt;
    lines.push_back(fmt::format("{} lexicon name(s) were not heard", p.wer_summary.names_wrong));
  }
  std::string joined;
  // The lines carry no full stop of their own; the separator and the closing sentence supply them,
  // giving "A. B. Names bar is not claimed passed."
  for (size_t i = 0; i < lines.size(); ++i) joined += (i ? ". " : "") + lines[i];
  return joined + ". Names bar is not claimed passed.";
}

std::optional<std::string> read_pack_provenance(const std::filesystem::path& export_dir) {
  // Both files are one small record each; a cap keeps a planted huge file from being read.
  constexpr uint64_t kMaxEvidenceBytes = 64ull << 20;
  if (auto text = read_file(export_dir / "PROVENANCE.json", kMaxEvidenceBytes)) {
    if (auto prov = deserialize_provenance(*text)) {
      // A record that reads well but holds no evidence does not end the search: CHECKS.json is
      // still consulted, just as when this file is absent or rejected.
      if (auto note = evidence_lines(*prov)) return note;
    }
  }
  auto text = read_file(export_dir / "CHECKS.json", kMaxEvidenceBytes);
  if (!text) return std::nullopt;
  auto checks = deserialize_checks_document(*text);
  if (!checks) return std::nullopt;
  std::string joined;
  size_t pos = 0;
  bool any = false;
  // `pos` carries over between calls, so each qualifying note is taken once, in file order.
  while (auto note = find_names_miss_note(checks->notes, &pos)) {
    joined += (any ? " " : "") + *note;
    any = true;
  }
  if (!any) return std::nullopt;
  return joined;
}

}  // namespace qlm::delivery

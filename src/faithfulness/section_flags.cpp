/*
 * Carries the sections marked as flagged in a JSON file over to the chapter's database rows. Each
 * flagged section that has reasons is matched to spans by its text, or by its id when no text
 * matches, and the span_qc row of each chosen span is failed with the reasons added. Only then are
 * the chapter and studio rows updated, because the failing count is taken from the span_qc rows
 * just written. Reasons and notes are compared before they are added, so merging the same file
 * again does not repeat them.
 */
#include "faithfulness/section_flags.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/row.hpp"
#include "faithfulness/chapter_qc.hpp"
#include "util/files.hpp"
#include "util/time.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm::faithfulness {
namespace {

namespace fs = std::filesystem;

// The engine writes one small object per section; anything near this size is not its file.
constexpr uint64_t kMaxSectionFileBytes = 64ull << 20;

// Any run of whitespace becomes one blank, so a line break inside a span does not stop it from
// matching a section that has a blank there.
std::string join_words(std::string_view text) {
  std::string out;
  for (std::string_view w : split_whitespace(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// An empty needle is found in any text, so callers must rule that out where it would match every
// span.
bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The spans a section's text covers, in span order.
std::vector<size_t> matching_spans(const std::string& section_key, const std::vector<Span>& spans) {
  // Only a section of 8 words or more may match by lying inside a span, since a short phrase could
  // occur in many of them.
  const bool long_section = split_whitespace(section_key).size() > 7;
  std::vector<size_t> out;
  for (size_t i = 0; i < spans.size(); ++i) {
    const std::string_view trimmed = unicode_trim(spans[i].text_content);
    if (trimmed.empty()) continue;
    const std::string key = to_lower(trimmed);
    const std::string words = join_words(key);
    // Both sides are lower case here, the section through the caller. A span matches as written,
    // with its whitespace collapsed, or by holding a long section: "He ran.\nFar." matches a
    // section "he ran. far." by the second test.
    if ((!section_key.empty() && contains(section_key, key)) || contains(section_key, words) ||
        (!section_key.empty() && long_section && contains(key, section_key)))
      out.push_back(i);
  }
  return out;
}

// The section's "id" as a span position: a plain integer, else 0; truncated to 32 bits
// and read unsigned, so a negative or too large one lands on the last span.
size_t position_from_id(const nlohmann::json& item, size_t span_count) {
  int64_t id = 0;
  if (auto it = item.find("id"); it != item.end() && it->is_number_integer())
    id = it->is_number_unsigned() ? static_cast<int64_t>(it->get<uint64_t>()) : it->get<int64_t>();
  // Sign extension before the unsigned cast turns -1 into a huge number, which the next line caps.
  // With 5 spans, id 2 gives 2, while 9 and -1 both give 4.
  const auto pos = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(id)));
  // Needs at least one span, or span_count - 1 would wrap; the merge skips sections when spans is
  // empty.
  return static_cast<size_t>(std::min<uint64_t>(pos, span_count - 1));
}

}  // namespace

fs::path section_qc_json_path(const fs::path& recording) {
  std::string stem = "chapter";
  if (recording.has_filename()) {
    const std::string name = recording.filename().native();
    const size_t dot = name.rfind('.');
    // "ch01.final.wav" gives the stem "ch01.final", and ".wav" keeps its whole name.
    std::string s = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    if (is_valid_utf8(s) && name != "." && name != "..") stem = std::move(s);
  }
  return recording.parent_path() / fmt::format("{}.section-qc.json", stem);
}

Result<size_t> merge_generate_time_flags(db::Connection& c, const std::string& project_id,
                                         const std::string& chapter_id, const std::vector<Span>& spans,
                                         const fs::path& file) REQUIRES(c) {
  // A recording without a section file is an ordinary case and counts as nothing to merge, not as
  // an error.
  if (!is_regular_file_followed(file)) return size_t{0};
  const std::string text = QLM_TRY(read_file(file, kMaxSectionFileBytes));
  // With exceptions switched off, a syntax error comes back as a discarded value, which the next
  // line turns into an error result.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail(AppError::json("the section flags file is not JSON: " + file.string()));
  if (!doc.is_object()) return size_t{0};
  auto sections = doc.find("sections");
  if (sections == doc.end() || !sections->is_array()) return size_t{0};

  size_t flagged = 0, written = 0;
  for (const auto& item : *sections) {
    if (!item.is_object()) continue;
    auto f = item.find("flagged");
    // The type is checked before get<bool>, which would throw on another JSON type.
    if (f == item.end() || !f->is_boolean() || !f->get<bool>()) continue;
    // Counted before the reasons are looked at, so a section flagged without reasons still shows
    // in the note although it fails no passage.
    ++flagged;
    std::vector<std::string> reasons;
    if (auto r = item.find("reasons"); r != item.end() && r->is_array())
      for (const auto& e : *r)
        if (e.is_string()) reasons.push_back(e.get<std::string>());
    if (reasons.empty() || spans.empty()) continue;
    std::string section_text;
    if (auto t = item.find("text"); t != item.end() && t->is_string()) section_text = t->get<std::string>();
    std::vector<size_t> chosen = matching_spans(to_lower(section_text), spans);
    if (chosen.empty()) chosen.push_back(position_from_id(item, spans.size()));

    for (size_t i : chosen) {
      const Span& span = spans[i];
      const std::string now = now_rfc3339();
      auto row = c.query_row("SELECT passed, fail_reasons_json FROM span_qc WHERE span_id=?1", {span.id},
                             [](db::Row r) { return r.converted_opt_text("fail_reasons_json"); });
      if (row) {
        // Earlier reasons stay in front and only new ones are appended: ["a"] with "a" and "b"
        // becomes ["a","b"]. The transcript and error rate of the row are left alone.
        std::vector<std::string> list = read_json_string_array(*row);
        for (const auto& reason : reasons)
          if (std::find(list.begin(), list.end(), reason) == list.end()) list.push_back(reason);
        QLM_TRY(c.execute("UPDATE span_qc SET passed=0, fail_reasons_json=?1, created_at=?2 WHERE span_id=?3",
                          {write_json_string_array(list), now, span.id}));
      } else if (row.error().is_not_found()) {
        // The list starts empty but is still checked, because one section may give the same reason
        // twice.
        std::vector<std::string> list;
        for (const auto& reason : reasons)
          if (std::find(list.begin(), list.end(), reason) == list.end()) list.push_back(reason);
        QLM_TRY(c.execute(
            "INSERT INTO span_qc (span_id, chapter_id, project_id, span_index, transcript, wer, "
            "missing_sentences_json, lexicon_hits_json, passed, fail_reasons_json, created_at) "
            "VALUES (?1, ?2, ?3, ?4, '', NULL, '[]', '[]', 0, ?5, ?6)",
            {span.id, chapter_id, project_id, int64_t{span.span_index}, write_json_string_array(list), now}));
      } else {
        return fail(std::move(row.error()));
      }
      // Counts writes, so a span hit by two flagged sections adds 2.
      ++written;
    }
  }

  // The failing count is counted afresh, not added to, so passages that had already failed are not
  // counted twice. A summary "Ch. 3 matches the manuscript" with two flagged sections gains " · 2
  // sections flagged at generate"; one that already holds such a note is left as it is.
  if (flagged > 0) {
    const std::string note = fmt::format("{} section{} flagged at generate", flagged, flagged == 1 ? "" : "s");
    // Only the passage rows are the merge's own work; the two notes are best effort.
    (void)c.execute(
        "UPDATE chapter_qc SET failing_span_count=(SELECT COUNT(*) FROM span_qc WHERE chapter_id=?1 AND passed=0), "
        "summary=CASE WHEN summary LIKE '%flagged at generate%' THEN summary "
        "WHEN summary IS NULL OR summary='' THEN ?2 ELSE summary || ' · ' || ?2 END WHERE chapter_id=?1",
        {chapter_id, note});
    auto flags = c.query_row("SELECT flags_json FROM studio_qc WHERE chapter_id=?1", {chapter_id},
                             [](db::Row r) { return r.converted_opt_text("flags_json"); });
    if (flags) {
      std::vector<std::string> list = read_json_string_array(*flags);
      // Compared as whole text, so a note with another section count is added as a further entry.
      if (std::find(list.begin(), list.end(), note) == list.end()) list.push_back(note);
      (void)c.execute("UPDATE studio_qc SET flags_json=?1 WHERE chapter_id=?2",
                      {write_json_string_array(list), chapter_id});
    }
  }
  return written;
}

}  // namespace qlm::faithfulness

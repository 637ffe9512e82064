#pragma once
// Spans: the scoring passages of a chapter, cut at blank lines. A chapter is narrated as a
// whole; its spans let the manuscript check score the recording passage by passage.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

struct Span {
  std::string id;
  std::string chapter_id;
  int32_t span_index = 0;
  std::string text_content;
  std::optional<std::string> speaker;
  std::optional<std::string> voice_id;
  std::optional<std::string> audio_path;
  std::string state = "pending";
};

inline constexpr const char* kRegenerateSpanRefusal =
    "Repair is keep-best of the whole chapter. Independent cloned passages are not spliced into the chapter. "
    "The chapter file was left unchanged.";

// The chapter text cut at every "\n\n" (a "\r" between the two line feeds prevents the
// cut), each piece trimmed of Unicode white space and empty pieces dropped. Only a text of
// white space alone is cut into 500-code-point pieces instead. One "pending" Narrator span
// per passage, indexed from 0, each with a fresh id. Pure.
std::vector<Span> split_text_into_spans(const std::string& chapter_id, std::string_view text);

// The spans of a chapter's new text (split_text_into_spans), each passage keeping the
// speaker and voice of an earlier span with the same text; each earlier span lends them
// once, in order. Pure.
std::vector<Span> spans_keeping_speakers(const std::string& chapter_id, std::string_view text,
                                         const std::vector<Span>& earlier);

// Makes the chapter's spans again from its new text, speakers kept by spans_keeping_speakers
// from `earlier`. Spans whose texts already are the new passages, in order, stay as they
// are with their check records; otherwise the old spans go (their check records with
// them) and the new ones are "pending". Run it inside the caller's transaction.
Status respan_chapter(db::Connection& db, const std::string& chapter_id, std::string_view text,
                      const std::vector<Span>& earlier) REQUIRES(db);

// Inserts the spans in order (audio_path is never written); stops at the first failure.
// The chapter split runs it inside its own transaction.
Status insert_spans(db::Connection& db, const std::vector<Span>& spans) REQUIRES(db);

// Inserts every span under one hold of the database lock; spans stored before a failure stay.
Status insert_span(AppState& state, const std::vector<Span>& spans);

// The chapter's spans by span_index; an unknown chapter gives an empty list. A NULL or
// mistyped required column fails the whole read. Takes the database lock itself.
Result<std::vector<Span>> load_spans(AppState& state, const std::string& chapter_id);
// The same read under the caller's hold of the lock.
Result<std::vector<Span>> load_spans(db::Connection& db, const std::string& chapter_id) REQUIRES(db);
// The name keep-best repair and the manuscript check call it by: the same read.
inline Result<std::vector<Span>> list_chapter_spans(AppState& state, const std::string& chapter_id) {
  return load_spans(state, chapter_id);
}

// Marks the span narrated into the chapter recording at `audio_path`; an unknown id
// changes nothing and succeeds. Takes the database lock itself.
Status mark_span_generated(AppState& state, const std::string& audio_path, const Span& span);
// The same for every span, for a caller that writes them inside its own transaction.
Status mark_spans_generated(db::Connection& db, const std::string& audio_path, const std::vector<Span>& spans)
    REQUIRES(db);

// The JSON array of the spans, each object with its eight keys in field order (absent
// optionals null).
Json spans_to_json(const std::vector<Span>& spans);

}  // namespace qlm

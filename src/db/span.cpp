/*
 * Cuts chapter text into spans and moves them between memory, the spans table and JSON. When a
 * chapter's text changes, respan_chapter loads the stored spans, builds new ones with speakers
 * carried over, and replaces the rows only if the passages differ. The functions taking AppState
 * hold the database lock for their whole call; those taking a Connection rely on the caller's hold
 * and can join its transaction.
 */
#include "db/span.hpp"

#include <algorithm>

#include "db/row.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"
#include "util/uuid.hpp"

namespace qlm {

std::vector<Span> split_text_into_spans(const std::string& chapter_id, std::string_view text) {
  std::vector<std::string> passages;
  size_t start = 0;
  while (true) {
    // The search goes on just after each pair of line feeds. In "One\n\n\nTwo" the cut is at 3 and
    // the next piece starts at 5 as "\nTwo", which the trim turns into "Two".
    size_t cut = text.find("\n\n", start);
    std::string_view piece = text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    std::string_view trimmed = unicode_trim(piece);
    if (!trimmed.empty()) passages.emplace_back(trimmed);
    if (cut == std::string_view::npos) break;
    start = cut + 2;
  }
  // White space alone still gives passages, so a chapter of it is not left without spans.
  if (passages.empty()) {
    // An empty text skips this loop and gives no spans. A text of 1200 spaces gives pieces of 500,
    // 500 and 200; `pos` advances by bytes, as a white space character may take several.
    size_t pos = 0;
    while (pos < text.size()) {
      std::string_view rest = text.substr(pos);
      std::string_view piece = take_chars(rest, 500);
      passages.emplace_back(piece);
      pos += piece.size();
    }
  }
  std::vector<Span> out;
  out.reserve(passages.size());
  for (size_t i = 0; i < passages.size(); ++i) {
    Span s;
    s.id = new_uuid();
    s.chapter_id = chapter_id;
    // Numbered after empty pieces were dropped, so the indexes have no gaps.
    s.span_index = static_cast<int32_t>(i);
    s.text_content = std::move(passages[i]);
    s.speaker = "Narrator";
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Span> spans_keeping_speakers(const std::string& chapter_id, std::string_view text,
                                         const std::vector<Span>& earlier) {
  std::vector<Span> spans = split_text_into_spans(chapter_id, text);
  // Marks the earlier spans already used. If two earlier spans read "Yes.", spoken by A and then
  // B, the first new "Yes." gets A, the second B, and a third stays with the Narrator.
  std::vector<bool> lent(earlier.size(), false);
  for (auto& s : spans) {
    for (size_t i = 0; i < earlier.size(); ++i) {
      if (lent[i] || earlier[i].text_content != s.text_content) continue;
      lent[i] = true;
      // Only speaker and voice are carried over. The new span keeps its own id, has no audio path
      // and stays pending, as its text has yet to be narrated in this form.
      s.speaker = earlier[i].speaker;
      s.voice_id = earlier[i].voice_id;
      break;
    }
  }
  return spans;
}

Status respan_chapter(db::Connection& db, const std::string& chapter_id, std::string_view text,
                      const std::vector<Span>& earlier) REQUIRES(db) {
  const std::vector<Span> current = QLM_TRY(load_spans(db, chapter_id));
  std::vector<Span> spans = spans_keeping_speakers(chapter_id, text, earlier);
  // Only the texts in order are compared, since the new ids differ from the stored ones every
  // time. On a match nothing is written, so speakers taken from `earlier` are not stored either.
  const bool same = spans.size() == current.size() &&
                    std::equal(spans.begin(), spans.end(), current.begin(), [](const Span& a, const Span& b) {
                      return a.text_content == b.text_content;
                    });
  if (same) return {};
  // Should the insert below fail, only the caller's transaction can bring these deleted rows back.
  QLM_TRY(db.execute("DELETE FROM spans WHERE chapter_id=?1", {chapter_id}));
  return insert_spans(db, spans);
}

Status insert_spans(db::Connection& db, const std::vector<Span>& spans) REQUIRES(db) {
  if (spans.empty()) return {};
  // Prepared once and used again for each span, which saves compiling the same SQL per row.
  db::Statement st = QLM_TRY(db.prepare(
      "INSERT INTO spans (id, chapter_id, span_index, text_content, speaker, voice_id, state) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7)"));
  for (const auto& s : spans) {
    QLM_TRY(st.bind_all({s.id, s.chapter_id, int64_t{s.span_index}, s.text_content, db::opt_text(s.speaker),
                         db::opt_text(s.voice_id), s.state}));
    QLM_TRY(st.step());
    // SQLite refuses new bindings on a statement that has been stepped but not reset, so the next
    // span depends on this.
    QLM_TRY(st.reset());
  }
  return {};
}

Status insert_span(AppState& state, const std::vector<Span>& spans) {
  DbLock lk(state);
  return insert_spans(state.db, spans);
}

Result<std::vector<Span>> load_spans(AppState& state, const std::string& chapter_id) {
  DbLock lk(state);
  return load_spans(state.db, chapter_id);
}

Result<std::vector<Span>> load_spans(db::Connection& db, const std::string& chapter_id) REQUIRES(db) {
  std::vector<Span> out;
  QLM_TRY(db.query(
      "SELECT id, chapter_id, span_index, text_content, speaker, voice_id, audio_path, state "
      "FROM spans WHERE chapter_id=?1 ORDER BY span_index",
      {chapter_id}, [&](db::Row row) -> Status {
        // A column that cannot be read returns its error from this callback, which stops the
        // query; the spans gathered so far are then dropped.
        Span s;
        s.id = QLM_TRY(row.text("id"));
        s.chapter_id = QLM_TRY(row.text("chapter_id"));
        s.span_index = QLM_TRY(row.i32("span_index"));
        s.text_content = QLM_TRY(row.text("text_content"));
        s.speaker = QLM_TRY(row.opt_text("speaker"));
        s.voice_id = QLM_TRY(row.opt_text("voice_id"));
        s.audio_path = QLM_TRY(row.opt_text("audio_path"));
        s.state = QLM_TRY(row.text("state"));
        out.push_back(std::move(s));
        return {};
      }));
  return out;
}

Status mark_span_generated(AppState& state, const std::string& audio_path, const Span& span) {
  DbLock lk(state);
  // The count of changed rows is not looked at, which is why an unknown id still succeeds.
  QLM_TRY(state.db.execute("UPDATE spans SET state='generated', audio_path=?1 WHERE id=?2", {audio_path, span.id}));
  return {};
}

Status mark_spans_generated(db::Connection& db, const std::string& audio_path, const std::vector<Span>& spans)
    REQUIRES(db) {
  // Stops at the first failure; the spans already marked are undone only if the caller rolls back.
  for (const auto& span : spans)
    QLM_TRY(db.execute("UPDATE spans SET state='generated', audio_path=?1 WHERE id=?2", {audio_path, span.id}));
  return {};
}

Json spans_to_json(const std::vector<Span>& spans) {
  Json out = Json::array();
  for (const auto& s : spans) {
    Json o = Json::object();
    o["id"] = s.id;
    o["chapter_id"] = s.chapter_id;
    o["span_index"] = s.span_index;
    o["text_content"] = s.text_content;
    o["speaker"] = s.speaker ? Json(*s.speaker) : Json(nullptr);
    o["voice_id"] = s.voice_id ? Json(*s.voice_id) : Json(nullptr);
    o["audio_path"] = s.audio_path ? Json(*s.audio_path) : Json(nullptr);
    o["state"] = s.state;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace qlm

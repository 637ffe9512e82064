#pragma once
// A stored check's records in a fresh studio: the passages as the check found them, saved
// through save_chapter_qc, for the tests of the check records and of the engine's flags.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "check_fixture.hpp"
#include "faithfulness/chapter_qc.hpp"

namespace qlm::faithfulness::fixtures {

inline SpanCheck failing(int32_t index, std::vector<std::string> reasons, std::vector<LexiconHit> hits = {}) {
  SpanCheck s;
  s.span_index = index;
  s.wer = 0.5;
  s.fail_reasons = std::move(reasons);
  s.lexicon_hits = std::move(hits);
  s.passed = s.fail_reasons.empty();
  return s;
}

class Records : public qlm::test::CheckStudio {
 protected:
  Status save(const std::string& chapter, const ChapterCheckReport& r, const CheckMetadata& meta,
              std::optional<std::string> asr_error = std::nullopt) {
    std::lock_guard lk(state->db_lock);
    return save_chapter_qc(state->db, project_id, chapter, spans_of_locked(chapter), r, "heard words",
                           asr_error ? std::nullopt : std::optional<std::string>("pocketsphinx"), asr_error, meta);
  }
  std::vector<Span> spans_of_locked(const std::string& chapter) {
    std::vector<Span> out;
    (void)state->db.query("SELECT id, span_index, text_content FROM spans WHERE chapter_id=?1 ORDER BY span_index",
                          {chapter}, [&](const db::Statement& st) {
                            Span s;
                            s.id = st.text(0);
                            s.span_index = static_cast<int32_t>(st.int64(1));
                            s.text_content = st.text(2);
                            out.push_back(s);
                          });
    return out;
  }
};

}  // namespace qlm::faithfulness::fixtures

/*
 * Writes a project's status together with the columns of the step that led to it: import, split,
 * narration or export. One table gives the stored text of a status and parses it back. Each write
 * also sets updated_at, by which list_projects sorts. The split opens a transaction and must not
 * be called inside one; mark_project_generated opens none, so it can run within
 * record_narration's.
 */
#include "db/project_status.hpp"

#include <array>
#include <utility>

#include "db/span.hpp"
#include "util/time.hpp"

namespace qlm {
namespace {

// A status without a row here would be stored as empty text and could not be parsed back, so a new
// one needs an entry.
constexpr std::array<std::pair<ProjectStatus, std::string_view>, 5> kStatusTexts = {{
    {ProjectStatus::Draft, "draft"},
    {ProjectStatus::Imported, "imported"},
    {ProjectStatus::Split, "split"},
    {ProjectStatus::Generated, "generated"},
    {ProjectStatus::Exported, "exported"},
}};

std::string text_of(ProjectStatus status) { return std::string(project_status_text(status)); }

}  // namespace

std::string_view project_status_text(ProjectStatus status) {
  for (const auto& [s, text] : kStatusTexts)
    if (s == status) return text;
  return {};
}

std::optional<ProjectStatus> parse_project_status(std::string_view text) {
  for (const auto& [s, t] : kStatusTexts)
    if (t == text) return s;
  return std::nullopt;
}

// A lone statement is a transaction of its own.
Status record_project_source(db::Connection& db, const std::string& project_id, const ManuscriptSource& source) REQUIRES(db) {
  // The CASEs see the row as it was: the title 'Untitled' gives way to the manuscript's, while 'My
  // Book' stays.
  QLM_TRY(
      db.execute("UPDATE projects SET source_path=?1, source_format=?2, "
                 "title=CASE WHEN title='' OR title='Untitled' THEN ?3 ELSE title END, "
                 "author=CASE WHEN author='' THEN ?4 ELSE author END, status=?5, updated_at=?6 WHERE id=?7",
                 {source.path, source.format, source.title, source.author, text_of(ProjectStatus::Imported),
                  now_rfc3339(), project_id}));
  return {};
}

Status record_project_split(db::Connection& c, const std::string& project_id, const std::vector<Chapter>& chapters,
                            const std::string& opening_credits, const std::string& closing_credits,
                            const std::optional<std::string>& source_format) REQUIRES(c) {
  const std::string split(chapter_state_text(ChapterState::Split));
  return db::transaction(c, [&](db::Connection& db) REQUIRES(db) -> Status {
    // Inside the transaction, so a failure further down brings the old chapters back. Their spans
    // go with them by cascade.
    QLM_TRY(db.execute("DELETE FROM chapters WHERE project_id = ?1", {project_id}));
    db::Statement insert = QLM_TRY(
        db.prepare("INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    for (const auto& ch : chapters) {
      QLM_TRY(insert.bind_all(
          {ch.id, ch.project_id, int64_t{ch.chapter_number}, ch.title, ch.spoken_header, ch.text_content, split}));
      QLM_TRY(insert.step());
      // SQLite refuses new bindings on a stepped statement until it is reset.
      QLM_TRY(insert.reset());
      // Comes after the chapter's row, which the spans belong to.
      QLM_TRY(insert_spans(db, split_text_into_spans(ch.id, ch.text_content)));
    }
    // chapters_source_format is kept apart from source_format: importing a text file after a web
    // split changes the latter, yet ensure_publishable still refuses until another split replaces
    // these chapters.
    QLM_TRY(
        db.execute("UPDATE projects SET opening_credits=?1, closing_credits=?2, status=?3, updated_at=?4, "
                   "chapters_source_format=?5 WHERE id=?6",
                   {opening_credits, closing_credits, text_of(ProjectStatus::Split), now_rfc3339(),
                    db::opt_text(source_format), project_id}));
    return {};
  });
}

Status record_project_exported(db::Connection& db, const std::string& project_id, const std::string& export_dir) REQUIRES(db) {
  QLM_TRY(db.execute("UPDATE projects SET status=?1, output_dir=?2, updated_at=?3 WHERE id=?4",
                     {text_of(ProjectStatus::Exported), export_dir, now_rfc3339(), project_id}));
  return {};
}

Status mark_project_generated(db::Connection& db, const std::string& project_id) REQUIRES(db) {
  QLM_TRY(db.execute("UPDATE projects SET status=?1, updated_at=?2 WHERE id=?3",
                     {text_of(ProjectStatus::Generated), now_rfc3339(), project_id}));
  return {};
}

}  // namespace qlm

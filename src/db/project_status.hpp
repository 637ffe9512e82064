#pragma once
// The one owner of a project's status (projects.status) and of the row fields that change
// with it. Every change of status is one function here, each in one transaction (but
// mark_project_generated, which runs inside a chapter's narration record). A new project
// starts as Draft (db/project's insert_project). The stored texts are what the page reads;
// code names the statuses with ProjectStatus.
//
// Every function takes the connection: REQUIRES the db lock held, no transaction open
// (mark_project_generated: inside the caller's).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/chapter.hpp"
#include "db/sqlite.hpp"

namespace qlm {

enum class ProjectStatus {
  Draft,      // "draft": made, nothing imported
  Imported,   // "imported": a manuscript or web article is its source
  Split,      // "split": its chapters come from a split
  Generated,  // "generated": a chapter was narrated
  Exported,   // "exported": the store packs were written
};

// The stored text of a status.
std::string_view project_status_text(ProjectStatus status);
// The status a stored text names; nullopt for a text none of them is.
std::optional<ProjectStatus> parse_project_status(std::string_view text);

// Where the project's manuscript came from.
struct ManuscriptSource {
  std::string path;    // the copy in the project folder, or the page's address
  std::string format;  // "epub", "docx", "txt", "md", "pdf", or "web"
  std::string title;   // taken while the project's title is empty or "Untitled"
  std::string author;  // taken while the project's author is empty
};

// The import of a manuscript file or a web article: source path and format, title and
// author where the project has none, Imported, updated_at now. An unknown id changes nothing.
Status record_project_source(db::Connection& db, const std::string& project_id, const ManuscriptSource& source) REQUIRES(db);

// A split of the manuscript: the project's chapters are replaced by `chapters` (each
// Split, with its spans cut from its text), the credits are stored and the project is
// Split, updated_at now. `source_format` is the format of the manuscript they were split
// from ("web" for a web page keeps the project unpublishable, ensure_publishable).
Status record_project_split(db::Connection& db, const std::string& project_id, const std::vector<Chapter>& chapters,
                            const std::string& opening_credits, const std::string& closing_credits,
                            const std::optional<std::string>& source_format) REQUIRES(db);

// A finished export: Exported, `output_dir` the export folder, updated_at now.
Status record_project_exported(db::Connection& db, const std::string& project_id, const std::string& export_dir) REQUIRES(db);

// Generated and updated_at now, inside the caller's transaction: the narration record of
// db/chapter_state is its one caller.
Status mark_project_generated(db::Connection& db, const std::string& project_id) REQUIRES(db);

}  // namespace qlm

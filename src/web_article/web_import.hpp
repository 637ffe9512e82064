#pragma once
// Keeping a fetched web article as a project's manuscript: `manuscript.txt` and the note
// `source-link.txt` in the project's folder, and the page recorded as the project's source
// with the format "web" (which keeps the project from every publishing road).
#include <string>

#include "db/project.hpp"
#include "db/state.hpp"
#include "web_article/extract.hpp"

namespace qlm::web_article {

// The note kept beside the manuscript: the page address, a blank line, and why the project
// cannot be published.
std::string source_link_note(const std::string& address);

// Writes `manuscript.txt` (the article's text) and `source-link.txt` into projects/<id>/,
// replacing earlier ones (other files stay), then records the source (db/project_status record_project_source:
// the author is the article's, else the site name, else empty) and answers the project as
// get_project does. A project that does not exist answers load_project's error and nothing
// is written; a failed write keeps what was written before it and touches no row.
Result<Project> store_web_article(AppState& state, const std::string& project_id, const ExtractedArticle& article);

}  // namespace qlm::web_article

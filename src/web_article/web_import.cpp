/*
 * Puts an extracted article into an existing project: the text and a note of its origin are
 * written to the project's folder, then the source is recorded in the database and the project is
 * read back for the caller.
 */
#include "web_article/web_import.hpp"

#include "db/project_status.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"

namespace qlm::web_article {

std::string source_link_note(const std::string& address) {
  return address +
         "\n\nImported from this link for personal listening. The writing belongs to its author; this project cannot "
         "be published.\n";
}

Result<Project> store_web_article(AppState& state, const std::string& project_id, const ExtractedArticle& article) {
  // A folder made for a project that does not exist would only be left behind.
  QLM_TRY(load_project(state, project_id));
  auto dir = project_dir(state, project_id);
  if (!dir) return fail("project folder name refused");
  QLM_TRY(create_dir_all(*dir));
  QLM_TRY(write_file_atomic(*dir / "manuscript.txt", article.text));
  QLM_TRY(write_file_atomic(*dir / "source-link.txt", source_link_note(article.url)));
  // The site's name stands in when the article has no author, and an empty string when both are
  // absent.
  const std::string author = article.author ? *article.author : article.site_name.value_or("");
  {
    // The inner block limits the lock to the database write, so it is not held while get_project
    // runs.
    DbLock lk(state);
    QLM_TRY(record_project_source(state.db, project_id, {article.url, "web", article.title, author}));
  }
  return get_project(state, project_id);
}

}  // namespace qlm::web_article

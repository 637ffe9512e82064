#pragma once
// Projects: the record with its JSON form, and the operations behind the project commands.
// The status changes (import, split, narration, export) are db/project_status's.
// Every function here takes the database lock itself: the caller must not hold it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/record_fields.hpp"
#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

struct Project {
  std::string id;
  std::string title;
  std::string author;
  std::optional<std::string> source_path;
  std::optional<std::string> source_format;  // "web" for a web article
  std::string status;                        // the stored text of a ProjectStatus (db/project_status)
  std::optional<std::string> output_dir;
  std::string project_type;                  // "book" when the column is NULL
  std::optional<std::string> source_book_id;
  std::string created_at;
  std::string updated_at;
};

// The record's one field list, in declaration order (db/record_fields.hpp).
inline constexpr auto kProjectFields = std::tuple{
    fields::field("id", &Project::id),
    fields::field("title", &Project::title),
    fields::field("author", &Project::author),
    fields::field("source_path", &Project::source_path),
    fields::field("source_format", &Project::source_format),
    fields::field("status", &Project::status),
    fields::field("output_dir", &Project::output_dir),
    fields::field("project_type", "COALESCE(project_type,'book')", &Project::project_type),
    fields::field("source_book_id", &Project::source_book_id),
    fields::field("created_at", &Project::created_at),
    fields::field("updated_at", &Project::updated_at),
};

// The column list every read of a project selects: the table's columns, the two added by
// later versions last (so a column error names the same index as it always has). The
// build checks it against kProjectFields.
inline constexpr const char* kProjectColumns =
    "id, title, author, source_path, source_format, status, output_dir, created_at, updated_at, "
    "COALESCE(project_type,'book'), source_book_id";

// The refusal every publishing path answers for a project made from a web article.
inline constexpr const char* kWebLinkRefusal =
    "This project was imported from a web link. The writing belongs to its author, so the app will not pack it "
    "for a store, a podcast feed or any other publishing. You can listen to it and save the audio for your own "
    "listening with Save audio.";

// The object with the eleven keys in field order; absent optionals are null.
Json project_to_json(const Project& p);
Json projects_to_json(const std::vector<Project>& list);

// Reads a row selected with kProjectColumns; a NULL required text is a Db error.
Result<Project> row_to_project(const db::Row& row);

// `projects/<id>` in the data folder; nullopt for an id that is not a single folder name.
std::optional<std::filesystem::path> project_dir(const AppState& state, const std::string& project_id);

// One project; no such row is the Db error "Query returned no rows".
Result<Project> load_project(AppState& state, const std::string& project_id);

// Loads the project and, only when it loads, remembers it as `last_project_id`
// (settings lock, then database lock; a failed save is dropped).
Result<Project> get_project(AppState& state, const std::string& project_id);

// Every project, newest `updated_at` first; one unreadable row fails the whole list.
Result<std::vector<Project>> list_projects(AppState& state);

// The folders the studio writes its files into: the data folder, the settings' output
// folder and each project's last export folder (as stored; some may no longer exist).
Result<std::vector<std::filesystem::path>> studio_output_folders(AppState& state);

// Creates the project with its folders (audio, masters, episodes, feed) and a copy of the
// studio cast, and answers it (it becomes the last opened project). `project_type` absent
// means "book". A `source_book_id` is checked with ensure_publishable first: its refusal or
// no-row error is answered and nothing is created.
Result<Project> create_project(AppState& state, const std::string& title, const std::string& author,
                               const std::optional<std::string>& project_type,
                               const std::optional<std::string>& source_book_id);

// Deletes the row (its chapters, spans, cast, audio files, QC and episode rows go by the
// cascades; studio history, jobs and QC reports stay) and then the project's folder,
// whose removal may fail silently. An unknown id is not an error.
Status delete_project(AppState& state, const std::string& project_id);

// Nothing when the project may be published; the kWebLinkRefusal Message when it, or its
// source book (one level only), came from a web link: its manuscript is a web page, or its
// chapters were split from one (they stay until a split of another manuscript replaces
// them, whatever was imported since); load_project's error when it does not exist. A
// source book that no longer exists does not refuse.
Status ensure_publishable(AppState& state, const std::string& project_id);

// Links a project (a conversation or a show) to the book it is drawn from, or unlinks it
// with none; answers the project as load_project does. The book must be another project of
// type "book" that may be published (ensure_publishable); an unknown project or book is
// load_project's error.
Result<Project> set_source_book(AppState& state, const std::string& project_id,
                                const std::optional<std::string>& source_book_id);

// The new row: status 'draft', `created_at` in both times, NULL for no source book.
Status insert_project(AppState& state, const std::string& id, const std::string& title, const std::string& author,
                      const std::string& created_at, const std::string& project_type,
                      const std::optional<std::string>& source_book_id);

// Copies each studio cast entry whose speaker (without regard to case) the project has not
// cast yet; answers the rows added. Rows added before a failure stay.
Result<int64_t> apply_studio_cast(AppState& state, const std::string& project_id);

}  // namespace qlm

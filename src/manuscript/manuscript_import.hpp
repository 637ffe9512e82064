#pragma once
// Bringing a manuscript file into a project: the file read to text, a copy of it and the text
// kept in the project's folder, and the project's source, title, author and status recorded.
#include <filesystem>
#include <string>

#include "db/project.hpp"
#include "db/state.hpp"

namespace qlm::manuscript {

// Reads the file (read_manuscript_file), then writes `manuscript.<format>` (a byte copy,
// replacing an earlier copy of that format; copies of other formats stay) and
// `manuscript.txt` (the text) in projects/<id>/, and sets source_path (the chosen file,
// absolute: what the user knows the book by, not the copy), source_format,
// status 'imported' and updated_at; the title only when the project's is empty or
// "Untitled", the author only when empty. Chapters are left alone. Answers the project as
// get_project does (it becomes the last opened one). A path that is not a regular file
// (a FIFO, a device) is refused before it is opened for reading. Any failure (the reader's,
// a full disk's, the row's) leaves the copy, the text and the row as they were.
Result<Project> import_manuscript(AppState& state, const std::string& project_id, const std::filesystem::path& path);

}  // namespace qlm::manuscript

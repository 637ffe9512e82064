#pragma once
// The diagnostic bundle a user saves for support: one zip archive with a README, a summary
// of the application, the engines and the machine (about.json), the tails of the two
// engine logs and, for a selected book, only that book's numbers (book.json). No
// manuscript text, titles, transcripts or audio enter it; every entry passes through the
// redaction (diagnostics/redaction.hpp), so secrets and home folders never do either.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/state.hpp"
#include "diagnostics/redaction.hpp"
#include "util/error.hpp"
#include "util/zip_writer.hpp"

namespace qlm::diagnostics {

namespace fs = std::filesystem;

// How much of the end of each log the bundle carries.
inline constexpr uint64_t kLogTailBytes = 524288;
// The most audio-level rows book.json lists (the newest).
inline constexpr int kMaxAudioLevels = 200;

// The README.txt text: ten lines, each ending in a line feed.
std::string readme_text();

// "quillmere-diagnostic-YYYYmmdd-HHMMSS.zip" from the local time of `when`.
std::string bundle_file_name(std::time_t when);

// The folder bundles go to: <home>/Downloads, or the data folder's `exports` when no home
// folder is known.
fs::path bundle_folder(const fs::path& data_dir, const std::optional<fs::path>& home);

// The last `max_bytes` bytes of a regular file (all of a shorter one), read from where
// they start: a log of any size costs only its tail. nullopt when the file is missing, is
// not a regular file or cannot be read; the caller then leaves its entry out.
std::optional<std::string> read_tail(const fs::path& path, uint64_t max_bytes = kLogTailBytes);

// The book.json object: "chapters" (each chapter's number, state, duration, manuscript-check
// figures and engines, in chapter order) and "audio_levels" (the project's newest QC
// reports, at most 200). No id, title, text or path. An unknown project gives two empty
// lists; a column of the wrong kind (a NULL level, say) is a Db error.
Result<nlohmann::json> book_diagnostics(db::Connection& db, const std::string& project_id) REQUIRES(db);

// The about.json object (keys sorted): app_version, macos (the system's name and version,
// null when unknown), created_at, model_status and machine.
nlohmann::json about_json(const nlohmann::json& model_status, const nlohmann::json& machine);

// Starts the entry `name`, redacts `text` and writes it; the archive writer's error else.
Status zip_add_redacted(ZipWriter& zip, const Redaction& rules, std::string_view name, std::string_view text);

// Writes the archive: README.txt, about.json, logs/voice-engine.log and
// logs/neural-engine-install.log when they can be read (never through a link), and
// book.json when a project is given. Every entry DEFLATE level 6, mode 0644, stamped with
// the current UTC time. The archive is written under a working name beside `archive`,
// flushed, and renamed to `archive` only when finished; when that name is taken (a bundle
// of the same second) it becomes "NAME_2.zip", "NAME_3.zip", ..., never replacing a file.
// Answers the path it took. A failure leaves nothing.
Result<fs::path> export_diagnostic_bundle(db::Connection& db, const nlohmann::json& model_status,
                                          const nlohmann::json& machine, const fs::path& data_dir,
                                          const std::optional<std::string>& project_id, const fs::path& archive,
                                          const Redaction& rules) REQUIRES(db);

// The export_diagnostics command: gathers the engine status and the machine facts first,
// makes the folder, then writes the bundle under the database lock. Answers the archive.
Result<fs::path> export_diagnostics(AppState& state, const std::optional<std::string>& project_id);

}  // namespace qlm::diagnostics

#pragma once
// Whole-file reads and writes: the one reader that refuses what is not a regular file or is
// larger than its caller can use, and the one writer that replaces a file atomically.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/config.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"

namespace qlm {

// Refuses the store's own files (studio.db and the journal, WAL and shared-memory files
// SQLite keeps beside it), judged on the path with its links resolved, without opening it:
// a descriptor this process opens and closes on one of them drops every lock SQLite holds
// on it, and the next program to open the store then throws committed writes away. Every
// road that opens a path from outside passes here (read_file, the writers below, the zip
// reader, the local-file route). Fails with "Access to PATH is refused: it is the studio's
// own store".
Status refuse_store_file(const std::filesystem::path& path);

// Reads the whole regular file at `path`, at most `max_bytes` of it. Never blocks on a FIFO.
// The store's own files are refused (refuse_store_file).
// Fails (Io) with the system's text when it cannot be opened or read ("No such file or
// directory", "Is a directory"); with "PATH is not a regular file" for a FIFO, device or
// socket; with "PATH is too large: N bytes (limit M)" before reading a file over the cap
// (also when it grows past the cap while being read, as files under /proc can).
Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes);

// Writes `data` over `path` in place (created or truncated), for scratch files nobody
// reads while they are written. Io error with the system's text; the store's own files
// are refused.
Status write_file(const std::filesystem::path& path, std::string_view data);

// Opens `path` for writing a stream into it (created or truncated), for a caller that
// writes as the bytes come and renames the finished file into place. Io error with the
// system's text; the store's own files are refused.
Result<UniqueFd> open_for_writing(const std::filesystem::path& path);

// Replaces `path` with `data` so that readers see the old file or the new one, never a
// part: writes a temporary file in the same folder, flushes it to disk and renames it over
// `path` (never over one of the store's own files). On any failure the temporary file is removed, `path` is left as it was, and the
// system's text is answered (Io).
Status write_file_atomic(const std::filesystem::path& path, std::string_view data);

// Renames `from` (a finished file another program wrote, in the same file system) over
// `to`, after flushing it to disk. On failure `from` is removed, `to` is left as it was and
// the system's text is answered (Io).
Status rename_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the file at `path` to disk (fsync). Io error with the system's text.
Status flush_file(const std::filesystem::path& path);

// Flushes every file written on the file system that holds `path` (syncfs): one call makes
// a whole folder of freshly written files durable, for writers that publish the folder
// afterwards. Io error with the system's text (a write-back failure, such as a full disk,
// included).
Status sync_file_system(const std::filesystem::path& path);

// Copies the regular file `from` into a new file `to` (which must not exist yet), by the
// file system's copy call where it has one, without flushing it: for a file inside a folder
// that is made durable at once (sync_file_system) before it is published. On failure `to`
// is removed and the system's text is answered (Io); the store's own files are refused.
Status copy_file_unflushed(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` (a finished file or folder) to `name_for(1)`, never over anything: while
// that name is taken, to `name_for(2)`, `name_for(3)`, ... Answers the name it took. A
// failure other than a taken name is answered (Io, the system's text) and leaves `from`.
Result<std::filesystem::path> rename_to_free_name(const std::filesystem::path& from,
                                                  const std::function<std::filesystem::path(int)>& name_for);

// Ok when `path` names a regular file (links followed); never blocks on a FIFO. Fails (Io)
// with the system's text when it cannot be opened, or "PATH is not a regular file".
Status require_regular_file(const std::filesystem::path& path);

// write_file_atomic with the bytes of the regular file `from` (streamed, never read whole):
// `to` holds the old bytes or all the new ones. A FIFO, device or folder as `from` is
// refused at once (require_regular_file's texts); so are the store's own files.
Status copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to);

// Several files replaced together: each is staged in a temporary file beside its target
// (written whole and flushed), then commit() renames them all into place keeping the files
// they replace aside, and undo() puts those back. A staging or commit failure leaves every
// target as it was. Dropped before commit it removes what it staged; dropped after a commit
// that was not undone it removes the kept old files.
class FileSetReplacement {
 public:
  FileSetReplacement() = default;
  FileSetReplacement(const FileSetReplacement&) = delete;
  FileSetReplacement& operator=(const FileSetReplacement&) = delete;
  ~FileSetReplacement();

  Status stage(const std::filesystem::path& target, std::string_view data);
  Status stage_copy(const std::filesystem::path& target, const std::filesystem::path& source);
  // Io with the system's text; on failure the targets are as they were before.
  Status commit();
  // After a successful commit: every target back to what it was (a target that did not
  // exist is removed). Failures are ignored: nothing better can be done.
  void undo();

 private:
  struct Entry {
    std::filesystem::path target, temp, kept;
    bool had_old = false;
    bool placed = false;
  };
  void undo_placed();
  std::vector<Entry> entries_;
  bool committed_ = false;
};

// A temporary file this run is making (a tool's output before it is renamed into place, a
// working file). Registered while the owner lives, so the quit path can remove it
// (remove_working_files); the owner's end removes it too.
class WorkingFile {
 public:
  explicit WorkingFile(std::filesystem::path path);
  ~WorkingFile();
  WorkingFile(const WorkingFile&) = delete;
  WorkingFile& operator=(const WorkingFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A folder built whole under a working name beside the folder it becomes (a hidden
// working_file_path name, so sweep_stale_working_files removes it when a run was stopped
// while building it). Dropped before publish() it is removed with everything in it.
class StagingFolder {
 public:
  // Creates the working folder beside `target` (whose parent must exist). Io error with
  // the system's text.
  static Result<StagingFolder> make(const std::filesystem::path& target);
  StagingFolder(StagingFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder();
  const std::filesystem::path& path() const { return path_; }
  // Makes everything in the folder durable (sync_file_system), then renames it as
  // rename_to_free_name does and flushes the parent folder. Answers the folder's final
  // name; on failure the working folder stays for the destructor to remove.
  Result<std::filesystem::path> publish(const std::function<std::filesystem::path(int)>& name_for);

 private:
  explicit StagingFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// The quit path's clean-up, after the children that write them have stopped: removes every
// registered working file.
void remove_working_files();

// A hidden name beside `target` for one run's temporary file: "." + the name + "." + a
// random UUID + "." + this process's id + "." + `suffix`. `suffix` must not end in a file type a scan picks up.
std::filesystem::path working_file_path(const std::filesystem::path& target, const std::string& suffix);

// True for the names working_file_path and write_file_atomic give their temporary files.
bool is_working_file_name(const std::string& name);

// Removes the working files and staging folders (is_working_file_name) directly inside
// `folder` that were last written before this program started and whose writing process
// (named in the file) is gone: a run that was stopped left them, no living run is still
// making them. A folder goes with everything in it; links are never followed. A missing
// folder and failures to remove are ignored.
void sweep_stale_working_files(const std::filesystem::path& folder);

// The folder TempFolder makes its folders in is the configuration's TMPDIR, handed over
// once at start-up (app/setup hand_out_config); until then, and when it is empty, /tmp.
void set_temp_folder_base(const Config& config);

// A private folder for one run's scratch files, made with mkdtemp (mode 0700, a name no
// other user can guess or plant in advance) in $TMPDIR, else /tmp, as PREFIX followed by
// six random characters. Removed with everything in it when the owner goes.
class TempFolder {
 public:
  // Io error with the system's text when the folder cannot be made.
  static Result<TempFolder> make(std::string_view prefix);
  TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace qlm

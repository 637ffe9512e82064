#pragma once
// File renames that can be taken back. Narration, restore and repair move a chapter's
// recordings and masters in several steps and then write the store; when a later step
// fails, every rename already made is undone in reverse, so the store never names a file
// that was moved away and no recording is lost. Files to be thrown away are first only set
// aside under a working name and deleted once the caller commits.
#include <filesystem>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace qlm {

class FileMoves {
 public:
  FileMoves() = default;
  FileMoves(const FileMoves&) = delete;
  FileMoves& operator=(const FileMoves&) = delete;
  // Undoes whatever was not committed.
  ~FileMoves() { undo(); }

  // Creates the folder of `to` (with parents) and renames `from` there (replacing a file
  // at `to` is not allowed to lose it: a file already there is set aside first). Io error
  // with the system's text; nothing of this step stays done on failure.
  Status move(const std::filesystem::path& from, const std::filesystem::path& to);
  // Renames the file out of the way (beside itself, under a working name) to be deleted at
  // commit; a missing file is nothing to do.
  Status set_aside(const std::filesystem::path& file);
  // Makes the moves final: the files set aside are deleted (failures ignored).
  void commit();
  // Renames everything back, newest first (failures ignored: the rest are still tried).
  void undo();

 private:
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> done_;  // (from, to)
  std::vector<std::filesystem::path> aside_;
};

}  // namespace qlm

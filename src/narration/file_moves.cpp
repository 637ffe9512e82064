/*
 * Renames files while logging each step as a (from, to) pair, so that undo can reverse them all
 * until commit deletes the files set aside.
 */
#include "narration/file_moves.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "util/files.hpp"
#include "util/paths.hpp"

namespace qlm {

namespace fs = std::filesystem;

Status FileMoves::set_aside(const fs::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as a file in the way.
  if (!fs::exists(fs::symlink_status(file, ec))) return {};
  fs::path aside = working_file_path(file, "aside");
  if (std::rename(file.c_str(), aside.c_str()) != 0) return fail(AppError::io(errno));
  done_.emplace_back(file, aside);
  aside_.push_back(aside);
  return {};
}

Status FileMoves::move(const fs::path& from, const fs::path& to) {
  if (to.has_parent_path()) QLM_TRY(create_dir_all(to.parent_path()));
  QLM_TRY(set_aside(to));
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(AppError::io(errno));
  done_.emplace_back(from, to);
  return {};
}

void FileMoves::commit() {
  std::error_code ec;
  for (const auto& p : aside_) fs::remove(p, ec);
  aside_.clear();
  done_.clear();
}

void FileMoves::undo() {
  // Newest first: a moved file must leave its new name before the file set aside from there can
  // return.
  for (auto it = done_.rbegin(); it != done_.rend(); ++it) (void)std::rename(it->second.c_str(), it->first.c_str());
  done_.clear();
  aside_.clear();
}

}  // namespace qlm
